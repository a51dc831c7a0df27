#pragma once

// The running version and platform, used by the session log, the project writer ("savedBy"),
// the update check and the ledger records.
inline constexpr const char* AppVersion = "2026.10";
inline constexpr const char* AppPlatform = "linux";
