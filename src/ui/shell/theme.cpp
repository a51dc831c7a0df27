/*
 * Builds each theme's palette from constant tables and copies the result into the GUI style. Theme
 * 0 is the initial palette with some entries replaced, and themes 1 to 6 start from theme 0, take
 * their own telling colours, and then get matching backgrounds. SetThemeColors works on a local
 * copy and stores it in the shared themePalette at the end. The style sees a new palette only when
 * ApplyTheme runs after it.
 */
#include "ui/shell/theme.h"

#include <algorithm>

namespace {

// Channels stay apart here so that the tables read as plain numbers and SetThemeColors can do
// arithmetic on them; Pack and Unpack convert to and from the GUI's packed form.
struct Rgba {
    unsigned char r, g, b, a;
};

constexpr ImU32 Pack(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// ---------------------------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------------------------

constexpr Rgba kInitial[kThemePaletteSize] = {
    {14, 14, 16, 255},    {24, 24, 27, 255},    {32, 32, 36, 255},    {30, 30, 33, 255},    // 0-3
    {12, 12, 14, 255},    {12, 12, 14, 255},    {24, 24, 27, 255},    {4, 5, 8, 255},       // 4-7
    {20, 20, 26, 242},    {6, 8, 12, 255},      {24, 24, 27, 255},    {14, 14, 16, 255},    // 8-11
    {14, 14, 16, 255},    {32, 32, 36, 255},    {52, 52, 58, 255},    {44, 44, 48, 255},    // 12-15
    {230, 230, 232, 255}, {155, 155, 165, 255}, {95, 95, 105, 255},   {17, 17, 19, 255},    // 16-19
    {200, 207, 218, 255}, {130, 137, 150, 255}, {225, 230, 240, 255}, {165, 172, 185, 255}, // 20-23
    {36, 36, 40, 255},    {42, 42, 47, 255},    {48, 48, 54, 255},    {28, 28, 33, 255},    // 24-27
    {38, 38, 43, 255},    {200, 200, 206, 255}, {13, 13, 15, 128},    {155, 155, 165, 255}, // 28-31
    {168, 168, 178, 255}, {20, 20, 22, 255},    {41, 36, 51, 255},    {56, 48, 71, 255},    // 32-35
    {179, 158, 217, 255}, {155, 85, 8, 200},    {155, 85, 8, 200},    {135, 72, 2, 200},    // 36-39
    {32, 12, 0, 200},     {255, 255, 255, 240}, {200, 180, 50, 200},  {220, 200, 70, 220},  // 40-43
    {180, 162, 45, 200},  {60, 60, 40, 200},    {255, 255, 255, 240}, {255, 100, 100, 220}, // 44-47
    {178, 51, 51, 255},   {204, 64, 64, 255},   {153, 46, 46, 255},   {77, 20, 20, 255},    // 48-51
    {230, 153, 51, 255},  {180, 140, 220, 220}, {255, 200, 50, 200},  {102, 191, 166, 255}, // 52-55
    {255, 255, 255, 200}, {80, 160, 255, 255},  {90, 160, 230, 255},  {140, 210, 255, 255}, // 56-59
    {0, 200, 160, 160},   {220, 180, 40, 180},  {220, 60, 40, 200},   {0, 180, 220, 255},   // 60-63
    {220, 160, 40, 255},  {255, 80, 60, 255},   {255, 200, 80, 255},  {220, 140, 80, 255},  // 64-67
    {100, 160, 220, 255}, {110, 185, 120, 255}, {180, 185, 200, 255}, {80, 120, 180, 50},   // 68-71
    {80, 80, 80, 255},    {170, 115, 220, 160}, {70, 70, 70, 120},    {140, 90, 195, 255},  // 72-75
    {84, 154, 146, 255},  {120, 192, 182, 255}, {96, 162, 232, 255},  {140, 194, 250, 255}, // 76-79
};

// Theme 0 differs from the initial palette in a few background entries only.
struct Override {
    // Index into ThemePalette::entries. It is used unchecked, so it must stay below
    // kThemePaletteSize.
    int entry;
    Rgba color;
};

// Entries missing here keep their initial colour. Entry 4 shows that alpha counts as well: it goes
// from opaque to 150.
constexpr Override kTheme0[] = {
    {0, {17, 17, 19, 255}},  {1, {27, 27, 30, 255}},  {2, {35, 35, 40, 255}},  {3, {33, 33, 36, 255}},
    {4, {17, 17, 19, 150}},  {5, {15, 15, 17, 255}},  {6, {27, 27, 30, 255}},  {8, {23, 23, 29, 242}},
    {9, {8, 10, 14, 255}},   {10, {27, 27, 30, 255}}, {11, {17, 17, 19, 255}}, {12, {17, 17, 19, 255}},
    {13, {35, 35, 40, 255}}, {27, {31, 31, 36, 255}}, {28, {42, 42, 47, 255}}, {30, {15, 15, 17, 128}},
    {34, {45, 40, 56, 255}}, {35, {62, 53, 78, 255}}, {38, {170, 98, 15, 220}},
};

// The telling entries of themes 1 to 6 (entry 10 only in themes 1 and 2).
constexpr int kToldEntries[] = {0, 8, 10, 14, 16, 18, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
// Sets the row width of kTold, whose colours stand in the order of kToldEntries. An index added
// there without a colour in each row leaves that row's last slot zero, which reads as kUnchanged.
constexpr int kToldCount = int(sizeof(kToldEntries) / sizeof(kToldEntries[0]));
// Marks a colour the theme does not name. All four channels must be zero, so opaque black {0, 0,
// 0, 255} can still be named, while fully transparent black cannot.
constexpr Rgba kUnchanged = {0, 0, 0, 0};

// Row theme - 1 belongs to the theme, since theme 0 has its own table.
constexpr Rgba kTold[6][kToldCount] = {
    // theme 1: light, dark text on light grey
    {{172, 170, 166, 255}, {165, 163, 159, 248}, {148, 146, 142, 255}, {130, 128, 124, 255}, {16, 16, 20, 255},
     {95, 93, 89, 255}, {45, 44, 40, 255}, {62, 60, 55, 255}, {32, 31, 28, 255}, {82, 80, 75, 255},
     {185, 183, 179, 255}, {175, 173, 169, 255}, {165, 163, 159, 255}, {140, 138, 134, 255},
     {130, 128, 124, 255}, {38, 37, 33, 255}, {155, 153, 149, 128}},
    // theme 2: dark, blue accent
    {{22, 22, 24, 255}, {28, 28, 32, 242}, {32, 32, 34, 255}, {58, 58, 64, 255}, {230, 230, 235, 255},
     {100, 100, 112, 255}, {75, 140, 220, 255}, {50, 100, 170, 255}, {95, 165, 245, 255}, {65, 120, 190, 255},
     {40, 40, 43, 255}, {46, 46, 50, 255}, {52, 52, 56, 255}, {34, 34, 38, 255}, {46, 46, 52, 255},
     {170, 170, 180, 255}, {18, 18, 20, 128}},
    // theme 3: dark, orange accent
    {{24, 24, 26, 255}, {32, 32, 34, 245}, kUnchanged, {58, 58, 62, 255}, {225, 225, 228, 255},
     {95, 95, 100, 255}, {232, 128, 28, 255}, {185, 100, 18, 255}, {248, 148, 42, 255}, {200, 112, 22, 255},
     {44, 44, 46, 255}, {50, 50, 52, 255}, {56, 56, 58, 255}, {38, 38, 40, 255}, {50, 50, 52, 255},
     {205, 205, 208, 255}, {20, 20, 22, 128}},
    // theme 4: the darkest, teal accent
    {{8, 8, 10, 255}, {14, 14, 20, 245}, kUnchanged, {60, 60, 70, 255}, {235, 235, 240, 255},
     {115, 115, 130, 255}, {0, 225, 185, 255}, {0, 165, 135, 255}, {30, 245, 200, 255}, {0, 200, 160, 255},
     {28, 28, 33, 255}, {34, 34, 40, 255}, {40, 40, 46, 255}, {24, 24, 30, 255}, {36, 36, 44, 255},
     {190, 190, 200, 255}, {8, 8, 10, 128}},
    // theme 5: neutral grey, blue accent
    {{36, 36, 36, 255}, {34, 34, 34, 245}, kUnchanged, {54, 54, 54, 255}, {225, 225, 225, 255},
     {100, 100, 100, 255}, {65, 130, 205, 255}, {48, 100, 168, 255}, {85, 155, 230, 255}, {55, 115, 185, 255},
     {44, 44, 44, 255}, {52, 52, 52, 255}, {58, 58, 58, 255}, {38, 38, 38, 255}, {52, 52, 52, 255},
     {170, 170, 170, 255}, {18, 18, 18, 128}},
    // theme 6: neutral grey, muted blue accent
    {{37, 37, 37, 255}, {40, 40, 40, 245}, kUnchanged, {16, 16, 16, 255}, {210, 210, 210, 255},
     {100, 100, 100, 255}, {55, 109, 149, 255}, {42, 88, 125, 255}, {75, 140, 185, 255}, {55, 115, 165, 255},
     {52, 52, 52, 255}, {58, 58, 58, 255}, {64, 64, 64, 255}, {51, 51, 51, 255}, {62, 62, 62, 255},
     {170, 170, 170, 255}, {25, 25, 25, 128}},
};

// Backgrounds the dark themes do not name follow their window background: theme 0's values moved
// by the difference of entry 0. The light theme names its own.
constexpr int kShiftedBackgrounds[] = {1, 2, 3, 4, 5, 6, 11, 12, 13, 15, 19, 33};

// Holds the twelve entries of kShiftedBackgrounds and also 17, 31 and 32. None of them is in
// kToldEntries, so this table overwrites no colour that kTold has set.
constexpr Override kLightBackgrounds[] = {
    {1, {160, 158, 154, 255}}, {2, {150, 148, 144, 255}}, {3, {156, 154, 150, 255}}, {4, {172, 170, 166, 150}},
    {5, {178, 176, 172, 255}}, {6, {160, 158, 154, 255}}, {11, {168, 166, 162, 255}}, {12, {168, 166, 162, 255}},
    {13, {150, 148, 144, 255}}, {15, {138, 136, 132, 255}}, {17, {62, 60, 56, 255}}, {19, {172, 170, 166, 255}},
    {31, {70, 68, 64, 255}}, {32, {58, 56, 52, 255}}, {33, {182, 180, 176, 255}},
};

// Reverses Pack through the library's shift constants, so it holds for whichever channel order the
// GUI was built with. The casts drop the bits of the higher channels.
Rgba Unpack(ImU32 c)
{
    return Rgba{(unsigned char)(c >> IM_COL32_R_SHIFT), (unsigned char)(c >> IM_COL32_G_SHIFT),
                (unsigned char)(c >> IM_COL32_B_SHIFT), (unsigned char)(c >> IM_COL32_A_SHIFT)};
}

ThemePalette MakeInitial()
{
    ThemePalette p{};
    for (int i = 0; i < kThemePaletteSize; i++) p.entries[i] = Pack(kInitial[i]);
    return p;
}

ThemePalette MakeTheme0()
{
    ThemePalette p = MakeInitial();
    for (const Override& o : kTheme0) p.entries[o.entry] = Pack(o.color);
    return p;
}

}  // namespace

// The tables are compile-time constants, so this call at program start can already read them.
ThemePalette themePalette = MakeInitial();
int themeIndex = 0;

const ThemePalette& InitialThemePalette()
{
    // A copy of its own, made on the first call, which later changes to themePalette do not reach.
    static const ThemePalette initial = MakeInitial();
    return initial;
}

void ResetThemePalette()
{
    // This also resets entry 10, which themes 3 to 6 take over from the palette before them: theme
    // 3 chosen right after a reset keeps {24, 24, 27}.
    themePalette = InitialThemePalette();
    themeIndex = 0;
}

void SetThemeColors(int theme)
{
    themeIndex = theme;
    // As unsigned, a negative number becomes a huge one, so a single comparison rejects both ends.
    // The index is already stored by then, and the palette keeps the colours of the previous
    // theme.
    if (unsigned(theme) >= unsigned(kThemeCount)) return;
    static const ThemePalette theme0 = MakeTheme0();
    if (theme == 0) {
        themePalette = theme0;
        return;
    }
    // Every entry the theme does not name keeps theme 0's value (the semantic colours: kinds,
    // meters, warnings), except entry 10 of themes 3 to 6, which keeps what it held before.
    const ThemePalette before = themePalette;
    // Starting from theme 0 rather than the current palette keeps colours of the previous theme
    // from leaking in; only entries marked kUnchanged are read from before.
    ThemePalette p = theme0;
    const Rgba* told = kTold[theme - 1];
    for (int k = 0; k < kToldCount; k++) {
        const int e = kToldEntries[k];
        const Rgba c = told[k];
        // Going from theme 1 to theme 3 leaves entry 10 at {148, 146, 142}, and going from theme 0
        // leaves it at {27, 27, 30}.
        p.entries[e] = (c.a == 0 && c.r == 0 && c.g == 0 && c.b == 0) ? before.entries[e] : Pack(c);
    }
    if (theme == 1) {
        for (const Override& o : kLightBackgrounds) p.entries[o.entry] = Pack(o.color);
    } else {
        // The window background was set by the loop above, so this must follow it. In theme 2 it
        // is {22, 22, 24} against theme 0's {17, 17, 19}, a move of 5 per channel, which turns
        // entry 1 from {27, 27, 30} into {32, 32, 35}.
        const Rgba bg0 = Unpack(theme0.entries[0]), bg = Unpack(p.entries[0]);
        for (int e : kShiftedBackgrounds) {
            const Rgba c = Unpack(theme0.entries[e]);
            auto move = [](int v, int d) { return (unsigned char)std::clamp(v + d, 0, 255); };
            // Each channel moves by its own difference, and clamping keeps a sum outside 0 to 255
            // from wrapping around in the byte. Alpha is not moved, so entry 4 stays at 150.
            p.entries[e] = Pack(Rgba{move(c.r, bg.r - bg0.r), move(c.g, bg.g - bg0.g), move(c.b, bg.b - bg0.b), c.a});
        }
        if (theme >= 5) {  // neutral greys: secondary texts without the blue cast
            // Entries 17, 31 and 32 are neither told nor shifted, so without these lines they
            // would keep theme 0's bluish values, such as {155, 155, 165} for entry 17.
            p.entries[17] = IM_COL32(158, 158, 158, 255);
            p.entries[31] = IM_COL32(158, 158, 158, 255);
            p.entries[32] = IM_COL32(172, 172, 172, 255);
        }
    }
    themePalette = p;
}

// Needs a current GUI context, because it writes into that context's style. Every value is
// assigned outright rather than scaled or added, so calling it each frame gives the same result.
void ApplyTheme()
{
    ImGuiStyle& s = ImGui::GetStyle();
    s.DisabledAlpha = 0.2f;
    s.WindowPadding = ImVec2(0, 0);
    s.WindowRounding = 0;
    s.WindowBorderSize = 0;
    s.ChildRounding = 0;
    s.ChildBorderSize = 0;
    s.FramePadding = ImVec2(6, 3);
    s.FrameRounding = 3;
    s.FrameBorderSize = 0;
    s.ItemSpacing = ImVec2(8, 4);
    s.ItemInnerSpacing = ImVec2(6, 4);
    s.ScrollbarSize = 10;
    s.ScrollbarRounding = 3;
    s.GrabMinSize = 8;
    s.GrabRounding = 3;

    // Pairs a GUI colour with the palette entry that feeds it. One entry may feed several colours:
    // 14 gives the border, the scrollbar grab and the separator, which therefore change together.
    struct Mapping {
        ImGuiCol col;
        int entry;
    };
    static const Mapping kMap[] = {
        {ImGuiCol_WindowBg, 0},          {ImGuiCol_PopupBg, 8},          {ImGuiCol_Border, 14},
        {ImGuiCol_ScrollbarGrab, 14},    {ImGuiCol_Separator, 14},       {ImGuiCol_Text, 16},
        {ImGuiCol_TextDisabled, 18},     {ImGuiCol_SliderGrab, 20},      {ImGuiCol_HeaderActive, 20},
        {ImGuiCol_TextLink, 20},         {ImGuiCol_SliderGrabActive, 21}, {ImGuiCol_ButtonActive, 21},
        {ImGuiCol_FrameBg, 24},          {ImGuiCol_FrameBgHovered, 25},  {ImGuiCol_FrameBgActive, 26},
        {ImGuiCol_Button, 27},           {ImGuiCol_Header, 27},          {ImGuiCol_ButtonHovered, 28},
        {ImGuiCol_HeaderHovered, 28},    {ImGuiCol_CheckMark, 29},       {ImGuiCol_ScrollbarBg, 30},
    };
    // The style holds float copies, so a later change to the palette shows in the library's
    // widgets only after another call. Colours that are neither mapped here nor cleared below keep
    // what the style already had.
    for (const Mapping& m : kMap) s.Colors[m.col] = ImGui::ColorConvertU32ToFloat4(themePalette[m.entry]);
    // Zero alpha draws nothing: child windows let their parent's background through, and the
    // keyboard navigation highlights stay invisible.
    const ImVec4 clear(0, 0, 0, 0);
    s.Colors[ImGuiCol_ChildBg] = clear;
    s.Colors[ImGuiCol_NavCursor] = clear;
    s.Colors[ImGuiCol_NavWindowingHighlight] = clear;
    s.Colors[ImGuiCol_NavWindowingDimBg] = clear;
}
