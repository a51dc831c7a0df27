// What the window does with SDL's events before the GUI sees them: accelerators, close requests,
// resizes and drops.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>

#include "platform/drop_target.h"
#include "platform/main_window.h"
#include "imgui.h"
#include "model/app_state.h"
#include "platform/sdl_events.h"
#include "support/test_env.h"

namespace {

// Feeds hand-made SDL events straight to HandleEvent and reads the result from two globals,
// pendingCommand and appState. Both outlive a test, so they are reset before and after each one;
// otherwise a command or drop left by one test would show up in the next.
class WindowEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No GUI context: the events that would go on to the GUI stop here.
        ImGui::SetCurrentContext(nullptr);
        pendingCommand.store(0);
        appState.closeRequested = false;
        appState.dropState = DropState{};
    }
    void TearDown() override
    {
        pendingCommand.store(0);
        appState.closeRequested = false;
        appState.dropState = DropState{};
    }
    static SDL_Event Key(SDL_Keycode sym, SDL_Scancode sc, Uint16 mod)
    {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = sc;
        e.key.keysym.mod = mod;
        return e;
    }
    // Without a path the file pointer is null, which suits the begin and complete events. A path
    // must come from SDL's allocator, because SDL expects event strings to be released with
    // SDL_free.
    static SDL_Event Drop(Uint32 type, const std::string& path = "")
    {
        SDL_Event e{};
        e.type = type;
        e.drop.file = path.empty() ? nullptr : SDL_strdup(path.c_str());  // the handler frees it
        return e;
    }
};

TEST_F(WindowEvents, SdlKeysMapToAcceleratorKeys)
{
    EXPECT_EQ(AccelKeyFromSdl(SDLK_n, SDL_SCANCODE_N), AccelKey::N);
    EXPECT_EQ(AccelKeyFromSdl(SDLK_AMPERSAND, SDL_SCANCODE_1), AccelKey::Digit1) << "digits by position (AZERTY)";
    EXPECT_EQ(AccelKeyFromSdl(SDLK_0, SDL_SCANCODE_0), AccelKey::Digit0);
    EXPECT_EQ(AccelKeyFromSdl(SDLK_n, SDL_SCANCODE_SEMICOLON), AccelKey::N) << "letters by symbol (layout)";
    EXPECT_EQ(AccelKeyFromSdl(SDLK_EQUALS, SDL_SCANCODE_EQUALS), AccelKey::Equals);
    // Plus and equals share one physical key here, so either symbol must give the same
    // accelerator.
    EXPECT_EQ(AccelKeyFromSdl(SDLK_PLUS, SDL_SCANCODE_EQUALS), AccelKey::Equals);
    EXPECT_EQ(AccelKeyFromSdl(SDLK_COMMA, SDL_SCANCODE_COMMA), AccelKey::Comma);
    EXPECT_EQ(AccelKeyFromSdl(SDLK_F1, SDL_SCANCODE_F1), AccelKey::F1);
    EXPECT_EQ(AccelKeyFromSdl(SDLK_z, SDL_SCANCODE_Z), AccelKey::None);
}

TEST_F(WindowEvents, AcceleratorsPostCommandsUnlessADialogHasTheKeys)
{
    // Left Ctrl with right Shift: the sides are mixed on purpose, since either one must count as
    // the modifier.
    HandleEvent(Key(SDLK_s, SDL_SCANCODE_S, KMOD_LCTRL | KMOD_RSHIFT), true);
    // exchange(0) reads the command and clears it in one step, so the next check sees only what
    // its own event posted.
    EXPECT_EQ(pendingCommand.exchange(0), 40);
    HandleEvent(Key(SDLK_s, SDL_SCANCODE_S, KMOD_LCTRL), true);
    EXPECT_EQ(pendingCommand.exchange(0), 0) << "Ctrl+S belongs to the keyboard map";
    HandleEvent(Key(SDLK_F1, SDL_SCANCODE_F1, KMOD_NUM), true);
    EXPECT_EQ(pendingCommand.exchange(0), 45) << "Num Lock does not count as a modifier";
    // The second argument is false here and true in the calls above; with false even Ctrl+N posts
    // nothing.
    HandleEvent(Key(SDLK_n, SDL_SCANCODE_N, KMOD_RCTRL), false);
    EXPECT_EQ(pendingCommand.exchange(0), 0) << "a modal dialog takes every key itself";
}

TEST_F(WindowEvents, CloseRequestsFromTheWindowManagerAndSignals)
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    HandleEvent(e, true);
    EXPECT_TRUE(appState.closeRequested);
    // Cleared so that the second check can pass only through SDL_QUIT, not through the window
    // event before it.
    appState.closeRequested = false;
    e = SDL_Event{};
    e.type = SDL_QUIT;  // what SIGTERM and SIGINT become
    HandleEvent(e, true);
    EXPECT_TRUE(appState.closeRequested);
}

TEST_F(WindowEvents, ADropIsSortedWhenItCompletes)
{
    const auto dir = zktest::MakeScratchDir("sdl-drop");
    // Only the folder is created on disk. The name door.wav has no file behind it and is still
    // sorted as audio.
    std::filesystem::create_directories(dir / "Library");
    const std::string folder = (dir / "Library").string(), audio = (dir / "door.wav").string();
    HandleEvent(Drop(SDL_DROPBEGIN), true);
    HandleEvent(Drop(SDL_DROPFILE, folder), true);
    HandleEvent(Drop(SDL_DROPFILE, audio), true);
    EXPECT_TRUE(appState.dropState.droppedFolders.empty()) << "nothing is decided before the drop ends";
    HandleEvent(Drop(SDL_DROPCOMPLETE), true);
    EXPECT_EQ(appState.dropState.droppedFolders, std::vector<std::string>{folder});
    EXPECT_EQ(appState.dropState.droppedAudioFiles, std::vector<std::string>{audio});
    HandleEvent(Drop(SDL_DROPTEXT, "https://example.org"), true);  // not a file: freed and ignored
    // This completion follows a text item only. The count stays at 1, so door.wav from the first
    // drop is not added a second time and the text does not become a file.
    HandleEvent(Drop(SDL_DROPCOMPLETE), true);
    EXPECT_EQ(appState.dropState.droppedAudioFiles.size(), 1u);
}

}  // namespace
