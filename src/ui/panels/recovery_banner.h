#pragma once

// The strip across the bottom of the window that offers work a crashed session left unsaved:
// how old it is, Restore and Dismiss. Drawn above everything while an offer is pending.
#include <cstdint>
#include <string>

// "just now", "12 min ago", "3 h ago", "2 days ago" for an age in whole seconds.
std::string RecoveryAgeText(int64_t ageSeconds);
// The banner's sentence for the offer, with its age (or "autosave" when the age is unknown).
std::string RecoveryBannerMessage(bool untitled, const std::string& age);
// The two actions, as the buttons run them.
void DismissRecoveryOffer();
void RestoreRecoveryOffer();
// Once per frame from the UI root, as its last item.
void DrawRecoveryBanner();
// Tests: forget the cached age.
void ResetRecoveryBannerCache();
