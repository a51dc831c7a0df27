#pragma once

// Icon glyphs the program draws, as code points and as UTF-8 text. The icon font
// ("fa-solid-900") and the logo font ("zk_logo") are merged into every text font; every code
// point listed in kUsedIconCodepoints must have a glyph in the loaded fonts (a test checks).
#include <cstdint>

inline constexpr uint32_t kLogoCodepoint = 0xE400;  // the Zelkora mark, from "zk_logo"
#define ICON_ZK_LOGO "\xEE\x90\x80"

#define ICON_FOLDER "\xEF\x81\xBB"       // U+F07B
#define ICON_FILE "\xEF\x85\x9B"         // U+F15B
#define ICON_ARROW_UP "\xEF\x81\xA2"     // U+F062
#define ICON_HOUSE "\xEF\x80\x95"        // U+F015

inline constexpr uint32_t kUsedIconCodepoints[] = {
    kLogoCodepoint, 0xF07B, 0xF15B, 0xF062, 0xF015,
};
