// The title bar's unsaved-changes question in the real program, opened by what holds an action
// back (the close button, Ctrl+N) and answered by a click or Escape: cancel and Escape keep the
// work and forget the action, Discard runs it, Save on an untitled project asks for a file, saves
// and then runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <string>

#include <SDL.h>

#include "audio/voice_edit.h"
#include "base/paths.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "platform/file_dialog_hooks.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

std::string savePath;
int saveDialogs = 0;
std::string AnswerSaveDialog(const char*, const char*)
{
    saveDialogs++;
    return savePath;
}

// The prompt's cancel button: its label is a glyph with the id "##cnfx".
bool ClickCancel(zktest::ProgramDriver& program)
{
    for (const zktest::DrawnItem& it : program.Items())
        if (it.label.size() > 6 && it.label.compare(it.label.size() - 6, 6, "##cnfx") == 0)
            return program.ClickAt(it.rect.GetCenter().x, it.rect.GetCenter().y);
    return false;
}

bool Shown(zktest::ProgramDriver& program, const std::string& label, int maxFrames)
{
    zktest::DrawnItem item;
    return zktest::WaitForExactItem(program, label, item, maxFrames);
}

TEST(UnsavedPromptWindow, EachAnswerDoesWhatItSays)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    savePath = (zktest::MakeScratchDir("unsaved_prompt") / "Kept.zkproj").string();
    saveDialogs = 0;

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithoutUpdateCheck(program));
    auto unsavedWork = [&] {
        return program.OnProgram([] {
            NewProject();
            {
                ScopedEventEdit edit;
                AddEvent(activeProject, 1.0f, ShapeType_Spot, 0.3f);
            }
            appState.dirty = true;
            fileDialogHooks.saveFile = AnswerSaveDialog;
        });
    };
    auto state = [&](size_t& events, int& prompt) {
        return program.OnProgram([&] {
            events = activeProject.events.size();
            prompt = appState.unsavedPrompt;
        });
    };

    const struct {
        const char* what;
        std::function<bool()> ask;
        std::function<bool()> answer;
        size_t eventsAfter;
    } cases[] = {
        {"the close button, then cancel: the work stays", [&] { return program.Click("##close"); },
         [&] { return ClickCancel(program); }, 1},
        {"Ctrl+N, then Escape: the work stays", [&] { return program.PressKey(SDLK_n, KMOD_LCTRL); },
         [&] { return program.PressKey(SDLK_ESCAPE); }, 1},
        {"Ctrl+N, then Discard: a new project", [&] { return program.PressKey(SDLK_n, KMOD_LCTRL); },
         [&] { return program.Click("Discard##cnf"); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(unsavedWork());
        ASSERT_TRUE(program.Frames(3));
        ASSERT_TRUE(c.ask());
        EXPECT_TRUE(Shown(program, "Discard##cnf", 30)) << "the question shows";
        ASSERT_TRUE(c.answer());
        ASSERT_TRUE(program.Frames(3));
        size_t events = 0;
        int prompt = -1;
        ASSERT_TRUE(state(events, prompt));
        EXPECT_EQ(prompt, 0) << "the question is gone";
        EXPECT_EQ(events, c.eventsAfter);
        EXPECT_TRUE(program.Running());
    }

    // The close button, then Save on the untitled project: the file is asked for, the work
    // saved, and then the program ends.
    ASSERT_TRUE(unsavedWork());
    ASSERT_TRUE(program.Frames(3));
    ASSERT_TRUE(program.Click("##close"));
    ASSERT_TRUE(Shown(program, "Save##cnf", 30));
    zktest::DrawnItem save;
    ASSERT_TRUE(program.FindItem("Save##cnf", save));
    ASSERT_TRUE(program.MoveMouse(save.rect.GetCenter().x, save.rect.GetCenter().y));
    program.ClickAt(save.rect.GetCenter().x, save.rect.GetCenter().y);  // the program ends under it
    for (int i = 0; i < 300 && program.Running(); i++) program.Frames(1, 1);
    EXPECT_EQ(program.Quit(), 0);
    fileDialogHooks.saveFile = nullptr;
    EXPECT_EQ(saveDialogs, 1);
    EXPECT_TRUE(fs::exists(fs::path(savePath).parent_path()));
    bool saved = false;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(savePath).parent_path()))
        if (entry.path().filename() == "Kept.zkproj") saved = true;
    EXPECT_TRUE(saved) << "the project was saved before the program ended";
}

}  // namespace
