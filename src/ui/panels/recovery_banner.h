#pragma once

// The strip across the bottom of the window that offers work a crashed session left unsaved:
// how old it is, Restore and Dismiss. Drawn above everything while an offer is pending.
#include <cstdint>
#include <string>

// "just now", "12 min ago", "3 h ago", "2 days ago" for an age in whole seconds.
std::string RecoveryAgeText(int64_t ageSeconds);
// The banner's sentence for the offer, with its age (or "autosave" when the age is unknown).
std::string RecoveryBannerMessage(bool untitled, const std::string& age);
// The two actions, as the buttons run them. Restore of a project offer over unsaved edits opens
// the title bar's prompt (kUnsavedPromptRestore) and waits for its answer.
void DismissRecoveryOffer();
void RestoreRecoveryOffer();
// The prompt's answers for a held-back Restore: Save (after the save) and Discard open the
// offered work; cancel forgets it and the offer stays.
void RunHeldRecoveryRestore();
void ForgetHeldRecoveryRestore();
// An auto-save moved the offered backup from one path to another (empty: it dropped it). A
// held-back Restore follows it; one whose backup was dropped is forgotten with its prompt.
void FollowHeldRecoveryRestore(const std::string& from, const std::string& to);
// Once per frame from the UI root, as its last item.
void DrawRecoveryBanner();
// Tests: forget the cached age.
void ResetRecoveryBannerCache();
