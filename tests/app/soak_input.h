#pragma once

// The soak's random user: a seeded stream of steps — clicks, right clicks, double clicks and drags
// anywhere and on the items the last frame laid out, the wheel, keys and shortcuts, typed text,
// drops of good and bad files, and the session's commands (Build, play/stop, seek, undo/redo,
// save/open/close, export, cancel). The stream depends on the seed alone, so a failing seed walks
// the same steps again (which item a step picks depends on what the frame shows).
#include <SDL.h>

#include <cstdint>
#include <random>
#include <string>

namespace zktest {

enum class SoakKind {
    Click,
    RightClick,
    DoubleClick,
    ClickItem,
    Drag,
    Wheel,
    Key,
    Text,
    Drop,
    Build,
    PlayStop,
    Seek,
    Undo,
    Redo,
    Save,
    Open,
    Close,
    Export,
    Escape,
    Tab,
    Count
};

struct SoakStep {
    SoakKind kind = SoakKind::Click;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // fractions of the window, 0..1
    uint32_t pick = 0;                     // which item, file set or tab: taken modulo what there is
    int key = 0, mods = 0;                 // SDL key code and KMOD_ flags
    int notches = 0;
    std::string text;
};

// The keys a person reaches for: the shortcuts with and without Ctrl and Shift, and the keys that
// move through lists and fields.
struct SoakKey {
    int key, mods;
};
inline constexpr SoakKey kSoakKeys[] = {
    {SDLK_SPACE, 0}, {SDLK_ESCAPE, 0}, {SDLK_RETURN, 0}, {SDLK_TAB, 0}, {SDLK_DELETE, 0}, {SDLK_BACKSPACE, 0},
    {SDLK_HOME, 0}, {SDLK_END, 0}, {SDLK_LEFT, 0}, {SDLK_RIGHT, 0}, {SDLK_UP, 0}, {SDLK_DOWN, 0},
    {SDLK_COMMA, 0}, {SDLK_PERIOD, 0}, {SDLK_1, 0}, {SDLK_2, 0}, {SDLK_3, 0}, {SDLK_4, 0}, {SDLK_a, 0},
    {SDLK_b, 0}, {SDLK_d, 0}, {SDLK_e, 0}, {SDLK_i, 0}, {SDLK_o, 0}, {SDLK_x, 0}, {SDLK_m, 0}, {SDLK_p, 0},
    {SDLK_r, 0}, {SDLK_t, 0}, {SDLK_s, 0}, {SDLK_v, 0}, {SDLK_UP, KMOD_LSHIFT}, {SDLK_DOWN, KMOD_LSHIFT},
    {SDLK_a, KMOD_LCTRL}, {SDLK_c, KMOD_LCTRL}, {SDLK_x, KMOD_LCTRL}, {SDLK_v, KMOD_LCTRL}, {SDLK_g, KMOD_LCTRL},
    {SDLK_g, KMOD_LCTRL | KMOD_LSHIFT}, {SDLK_l, KMOD_LCTRL}, {SDLK_n, KMOD_LCTRL}, {SDLK_1, KMOD_LCTRL},
    {SDLK_4, KMOD_LCTRL}, {SDLK_6, KMOD_LCTRL}, {SDLK_MINUS, KMOD_LCTRL}, {SDLK_EQUALS, KMOD_LCTRL},
    {SDLK_SEMICOLON, KMOD_LCTRL},
};
inline constexpr const char* kSoakWords[] = {"door slam", "whoosh", "glass", "metal hit", "", "x", "rain heavy ",
                                             "-12", "0.5", "Ünïcødé ✓", "%s%n", "a very long keyword list that "
                                             "keeps going well past the field's width"};

class SoakInput {
public:
    explicit SoakInput(uint32_t seed) : rng_(seed) {}

    SoakStep Next()
    {
        // Weights: most steps are plain pointer input; the session's commands come every few steps.
        static constexpr int kWeights[int(SoakKind::Count)] = {10, 3, 2, 14, 6, 3, 8, 3, 3, 2, 3, 3, 3, 2, 1, 1, 1, 2, 3, 4};
        int total = 0;
        for (int w : kWeights) total += w;
        int r = int(rng_() % uint32_t(total));
        int k = 0;
        while (r >= kWeights[k]) r -= kWeights[k++];
        SoakStep s;
        s.kind = SoakKind(k);
        s.x0 = Unit();
        s.y0 = Unit();
        s.x1 = Unit();
        s.y1 = Unit();
        s.pick = rng_();
        s.notches = int(rng_() % 7) - 3;
        const SoakKey& key = kSoakKeys[rng_() % (sizeof kSoakKeys / sizeof kSoakKeys[0])];
        s.key = key.key;
        s.mods = key.mods;
        s.text = kSoakWords[rng_() % (sizeof kSoakWords / sizeof kSoakWords[0])];
        return s;
    }

private:
    float Unit() { return float(rng_() >> 8) / 16777216.0f; }
    std::mt19937 rng_;
};

}  // namespace zktest
