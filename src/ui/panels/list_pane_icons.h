#pragma once

// Icon glyphs of the events tab's list pane (icon font code points as UTF-8).
#define LP_ICON_PLUS "\xEF\x81\xA7"          // U+F067
#define LP_ICON_MENU "\xEF\x85\x82"          // U+F142, vertical ellipsis
#define LP_ICON_MUTED "\xEF\x9A\xA9"         // U+F6A9
#define LP_ICON_VOLUME "\xEF\x80\xA8"        // U+F028
#define LP_ICON_PREVIOUS "\xEF\x81\x93"      // U+F053
#define LP_ICON_NEXT "\xEF\x81\x94"          // U+F054
#define LP_ICON_LIKE "\xEF\x85\xA4"          // U+F164
#define LP_ICON_BAN "\xEF\x85\xA5"           // U+F165
#define LP_ICON_LINKED "\xEF\x83\x81"        // U+F0C1
#define LP_ICON_UNLINKED "\xEF\x84\xA7"      // U+F127
#define LP_ICON_SAVE "\xEF\x83\x87"          // U+F0C7
#define LP_ICON_TRASH "\xEF\x87\xB8"         // U+F1F8
#define LP_ICON_APPLY "\xEF\x81\xA0"         // U+F060
#define LP_ICON_PLACE "\xEF\x81\xA3"         // U+F063
