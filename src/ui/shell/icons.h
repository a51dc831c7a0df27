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
// Inspector glyphs.
#define ICON_REBUILD         "\xEF\x80\xA1"  // U+F021
#define ICON_HERO            "\xEF\x98\xA1"  // U+F621
#define ICON_PALETTE         "\xEE\x94\x9E"  // U+E51E
#define ICON_PIN             "\xEF\x89\xB6"  // U+F276
#define ICON_CLOSE           "\xEF\x80\x8D"  // U+F00D

// Timeline glyphs.
#define ICON_ARM_TARGET "\xEE\x84\xB1"  // U+E131
#define ICON_PEN "\xEF\x8C\x83"         // U+F303
#define ICON_ZOOM_OUT "\xEF\x80\x90"    // U+F010
#define ICON_ZOOM_IN "\xEF\x80\x8E"     // U+F00E
#define ICON_EXPAND "\xEF\x81\xA5"      // U+F065
#define ICON_LOCK "\xEF\x80\xA3"        // U+F023
#define ICON_UNLOCK "\xEF\x82\x9C"      // U+F09C
#define ICON_CARET_RIGHT "\xEF\x83\x9A" // U+F0DA
#define ICON_CARET_DOWN "\xEF\x83\x97"  // U+F0D7
#define ICON_SHAPE_SPOT "\xEF\x94\xA5"  // U+F525
#define ICON_SHAPE_BLOOM "\xEE\x94\xAD" // U+E52D
#define ICON_SHAPE_CONTOUR "\xEF\x9E\xAD" // U+F7AD
#define ICON_SHAPE_FILL "\xEF\x9D\xB3"  // U+F773
#define ICON_SHAPE_CLIP "\xEF\x91\xB8"  // U+F478
#define ICON_SHAPE_BED "\xEF\x80\xB9"   // U+F039
#define ICON_SCENE "\xEF\x80\x88"       // U+F008

// Side tab glyphs.
#define ICON_TAB_EVENTS "\xEF\x97\xBD"   // U+F5FD
#define ICON_TAB_TRACE "\xEF\x85\x80"    // U+F140
#define ICON_TAB_LIBRARY ICON_PALETTE    // U+E51E
#define ICON_TAB_MIXER "\xEF\x80\xA8"    // U+F028
#define ICON_SPEAKER "\xEF\x80\xA8"      // U+F028, the test tone
#define ICON_TAB_EXPORT "\xEE\x82\x9A"   // U+E09A
#define ICON_TAB_SETTINGS "\xEF\x87\x9E" // U+F1DE
#define ICON_TAB_PROJECT "\xEF\x80\x8B"  // U+F00B
#define ICON_BELL "\xEF\x83\xB3"         // U+F0F3

// Transport, video area and toolbar glyphs.
#define ICON_PAUSE_CIRCLE  "\xEF\x8A\x8B"  // U+F28B
#define ICON_PLAY_CIRCLE   "\xEF\x85\x84"  // U+F144
#define ICON_STOP_CIRCLE   "\xEF\x8A\x8D"  // U+F28D
#define ICON_STEP_BACK     "\xEF\x81\x88"  // U+F048
#define ICON_STEP_FORWARD  "\xEF\x81\x91"  // U+F051
#define ICON_VOLUME_MUTE   "\xEF\x9A\xA9"  // U+F6A9
#define ICON_VOLUME        "\xEF\x80\xA8"  // U+F028
#define ICON_PLUS          "\xEF\x81\xA7"  // U+F067
#define ICON_PRESETS       "\xEF\x9A\x82"  // U+F682
#define ICON_TV            "\xEF\x89\xAC"  // U+F26C
#define ICON_FILM          "\xEF\x80\x88"  // U+F008
// The event context menu and the scenes lane.
#define ICON_SHUFFLE "\xEF\x81\xB4"        // U+F074
#define ICON_BOUNCE "\xEE\x91\xBA"         // U+E47A
#define ICON_REVERT_SOURCE "\xEE\x91\xB7"  // U+E477
#define ICON_EXPORT_TAKES "\xEE\x93\x80"   // U+E4C0
#define ICON_ELLIPSIS_V "\xEF\x85\x82"     // U+F142
#define ICON_PREV_CIRCLE "\xEF\x84\xB7"    // U+F137
#define ICON_NEXT_CIRCLE "\xEF\x84\xB8"    // U+F138

// The trace tab.
#define ICON_BOOKMARK "\xEF\x80\xAE"     // U+F02E
#define ICON_ARROW_DOWN "\xEF\x81\xA3"   // U+F063
#define ICON_PLAY "\xEF\x81\x8B"         // U+F04B
#define ICON_STOP "\xEF\x81\x8D"         // U+F04D

inline constexpr uint32_t kUsedIconCodepoints[] = {
    kLogoCodepoint, 0xF07B, 0xF15B, 0xF062, 0xF015, 0xE131, 0xF303, 0xF010, 0xF00E, 0xF065, 0xF023,
    0xF09C, 0xF0DA, 0xF0D7, 0xF525, 0xE52D, 0xF7AD, 0xF773, 0xF478, 0xF039, 0xF008, 0xF021,
    0xF621, 0xE51E, 0xF276, 0xF00D, 0xF5FD, 0xF140, 0xF028, 0xE09A, 0xF1DE, 0xF00B, 0xF0F3,
    0xF074, 0xE47A, 0xE477, 0xE4C0, 0xF142, 0xF137, 0xF138,
    0xF28B, 0xF144, 0xF28D, 0xF048, 0xF051, 0xF6A9, 0xF067, 0xF682, 0xF26C,
    0xF02E, 0xF063, 0xF04B, 0xF04D,
};
