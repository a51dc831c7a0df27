// The inspector's modal moments in the real program, looked at while they last:
// - the program's own file dialog, opened mid-frame by the tool column's file buttons (a Clip's
//   "Replace file", a Bed's "Add bed layer"): around it the window shows as it was, dimmed, and the
//   name typed into it becomes the event's file, one undo step;
// - the jobs the inspector and the layer rows start ("Retuning…" from the scale-tuning button,
//   "Switching layer…" from a layer's Previous sound): the overlay shows the job's label over the
//   dimmed window until the job has ended, and the program is idle again afterwards.
// The pictures are kept in the screenshots folder beside the tests.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imgui.h"
#include "library/event_files.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/busy_work.h"
#include "model/event_edits.h"
#include "model/layer.h"
#include "model/project.h"
#include "model/undo.h"
#include "platform/gl_device.h"
#include "platform/gui_backend.h"
#include "platform/main_window.h"
#include "session/project_commands.h"
#include "stb_image_write.h"
#include "support/every_frame_scope.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/shell/file_dialogs.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

// What the dialog shows after a few of its frames, and the name typed into it once it is ready.
struct DialogLook {
    std::string typed;
    int frames = 0;
    std::vector<uint8_t> shown;
    int w = 0, h = 0;
};
DialogLook look;

void PushText(const std::string& text)
{
    for (size_t at = 0; at < text.size(); at += 31) {
        SDL_Event t{};
        t.type = SDL_TEXTINPUT;
        t.text.windowID = SDL_GetWindowID(mainWindow);
        std::strncpy(t.text.text, text.substr(at, 31).c_str(), sizeof(t.text.text) - 1);
        SDL_PushEvent(&t);
    }
    for (Uint32 type : {Uint32(SDL_KEYDOWN), Uint32(SDL_KEYUP)}) {
        SDL_Event k{};
        k.type = type;
        k.key.windowID = SDL_GetWindowID(mainWindow);
        k.key.keysym.sym = SDLK_RETURN;
        k.key.keysym.scancode = SDL_SCANCODE_RETURN;
        SDL_PushEvent(&k);
    }
}

void LookThenType(FileBrowser& b)
{
    if (++look.frames == 8) {
        // The dialog's last frame drawn again and read back: what the window shows now.
        RenderGuiDrawData();
        ReadBackBuffer(look.shown, look.w, look.h);
        PushText(look.typed);
    }
    if (look.frames > 60) FileBrowserCancel(b);  // the typing was lost
}

// The mean difference, over the rows above and below the centred dialog (at most 520 units
// high), between the picture mid-dialog and the picture at rest dimmed as the dialog dims it.
double OffFromRestDimmed(const std::vector<uint8_t>& rest, const std::vector<uint8_t>& shown, int w, int h)
{
    const float dim = 1.0f - 110.0f / 255.0f;
    double off = 0;
    long n = 0;
    for (int y = 0; y < h; y++) {
        if (y >= h / 2 - 270 && y < h / 2 + 270) continue;
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) {
                const size_t i = (size_t(y) * w + x) * 4 + c;
                off += std::abs(double(shown[i]) - dim * rest[i]);
                n++;
            }
    }
    return n ? off / double(n) : 1e9;
}

double MeanBrightness(const std::vector<uint8_t>& rgba)
{
    double sum = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) sum += rgba[i] + rgba[i + 1] + rgba[i + 2];
    return rgba.empty() ? 0 : sum / (3.0 * double(rgba.size() / 4));
}

TEST(InspectorModalsWindow, TheRealFileDialogAndTheJobOverlaysShowOverTheWindow)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path scratch = zktest::MakeScratchDir("inspector_modals_window");
    const fs::path shots = zktest::ExeDir() / "screenshots";
    const fs::path knock = zktest::WriteToneFile(scratch / "knock.wav", 220.0);
    const fs::path earlier = zktest::WriteToneFile(scratch / "earlier.wav", 330.0);
    const fs::path chosen = zktest::WriteToneFile(scratch / "chosen.wav", 440.0);

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(zktest::OpenPlacedSounds(program, scratch / "Modals.zkproj", {{knock, "knock", 0, 1.0f, 1.0f}}, 10.0f));
    ASSERT_TRUE(program.OnProgram([] { fileDialogBuiltin = true; }));

    // The file buttons of the tool column open the real dialog in the middle of the inspector's frame.
    const struct {
        const char* what;
        int32_t shape;
        const char* button;
    } dialogs[] = {
        {"a Clip's Replace file", ShapeType_Clip, "##clipreplace"},
        {"a Bed's Add bed layer", ShapeType_Bed, "##bedaddcol"},
    };
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.what);
        int32_t index = -1;
        size_t undo = 0;
        ASSERT_TRUE(program.OnProgram([&] {
            Project& p = activeProject;
            index = AddEvent(p, 5.0f, d.shape, 0.5f);
            if (d.shape == ShapeType_Bed) SetBedFiles(p, index, {earlier.string()}, &libraryManager);
            appState.activeTab = SideTab_Events;
            appState.pannerOpen = false;
            appState.selection = {index};
            appState.selectedEvent = index;
            appState.expandedEvent = -1;
        }));
        ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy.load() && !appState.deferredRebuild.load(); }, 100000, kWait));
        zktest::DrawnItem button;
        ASSERT_TRUE(zktest::FindItemById(program, d.button, button));
        ASSERT_TRUE(program.Frames(3));
        std::vector<uint8_t> rest;
        int w = 0, h = 0;
        ASSERT_TRUE(program.SaveWindowPng((shots / (std::string("inspector_dialog_rest") + d.button + ".png")).string(), &rest, &w, &h));
        ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));

        look = DialogLook();
        look.typed = chosen.string();
        ASSERT_TRUE(program.OnProgram([] { fileBrowserFrameHook = LookThenType; }));
        ASSERT_TRUE(program.ClickAt(button.rect.GetCenter().x, button.rect.GetCenter().y));
        ASSERT_TRUE(program.Frames(3));
        ASSERT_TRUE(program.OnProgram([] { fileBrowserFrameHook = nullptr; }));
        ASSERT_FALSE(look.shown.empty()) << "the dialog did not open";
        for (size_t i = 3; i < look.shown.size(); i += 4) look.shown[i] = 255;
        stbi_write_png((shots / (std::string("inspector_dialog") + d.button + ".png")).string().c_str(), look.w, look.h, 4,
                       look.shown.data(), look.w * 4);
        ASSERT_EQ(look.w, w);
        ASSERT_EQ(look.h, h);
        EXPECT_LT(OffFromRestDimmed(rest, look.shown, w, h), 4) << "around the dialog the window as it was, dimmed";
        EXPECT_LE(look.frames, 60) << "the typed name did not reach the dialog";

        ASSERT_TRUE(program.OnProgram([&] {
            const Event& e = activeProject.events[size_t(index)];
            if (d.shape == ShapeType_Clip)
                EXPECT_EQ(std::string(e.pinnedFile), chosen.string());
            else
                EXPECT_EQ(e.pinnedFiles, (std::vector<std::string>{earlier.string(), chosen.string()}));
            EXPECT_EQ(UndoStackSize(), undo + 1);
            EXPECT_EQ(appState.selectedEvent, index) << "the click went on to something below";
        }));
    }
    ASSERT_TRUE(program.OnProgram([] { fileDialogBuiltin = false; }));

    // The jobs: the overlay names each over the dimmed window, fully shown (half a second after
    // the job began), and the program is idle again once it has gone.
    const struct {
        const char* what;
        const char* button;
        const char* label;
    } jobs[] = {
        {"scale tuning", "##scaletune", "Retuning\xE2\x80\xA6"},
        {"a layer's Previous sound", "##bk0", "Switching layer\xE2\x80\xA6"},
    };
    for (const auto& j : jobs) {
        SCOPED_TRACE(j.what);
        ASSERT_TRUE(program.OnProgram([&] {
            Layer& l = activeProject.layers[0];
            l.candidates.clear();
            LayerCandidate c;
            c.name = earlier.stem().string();
            c.filepath = earlier.string();
            c.sourceDuration = 1.0f;
            l.candidates.push_back(c);  // an earlier sound to step back to
            l.candidateIdx = -1;
            appState.activeTab = SideTab_Events;
            appState.selection = {0};
            appState.selectedEvent = 0;
            appState.expandedEvent = 0;
        }));
        ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy.load() && !appState.deferredRebuild.load(); }, 100000, kWait));
        zktest::DrawnItem button;
        ASSERT_TRUE(zktest::FindItemById(program, j.button, button));
        ASSERT_TRUE(program.Frames(3));
        std::vector<uint8_t> rest, busy;
        int w = 0, h = 0, bw = 0, bh = 0;
        ASSERT_TRUE(program.SaveWindowPng((shots / (std::string("job_rest") + j.button + ".png")).string(), &rest, &w, &h));

        bool labelled = false;
        zktest::EveryFrameScope watching(program, [&] { labelled = labelled || std::string(appState.busyWork.label) == j.label; });
        ASSERT_TRUE(program.ClickAt(button.rect.GetCenter().x, button.rect.GetCenter().y));
        ASSERT_TRUE(program.WaitUntil(
            [] { return appState.busyWork.busy.load() && appState.busyWork.backdropTexture && ImGui::GetTime() - appState.busyWork.startTime >= 0.5; },
            600, kWait))
            << "the overlay was never fully shown";
        // The overlay lingers 0.8 s after a short job: the next frames still show it.
        EXPECT_TRUE(zktest::ShowsText(program, j.label)) << "the overlay does not name the job";
        ASSERT_TRUE(program.SaveWindowPng((shots / (std::string("job_overlay") + j.button + ".png")).string(), &busy, &bw, &bh));
        ASSERT_EQ(bw, w);
        ASSERT_EQ(bh, h);
        EXPECT_LT(MeanBrightness(busy), MeanBrightness(rest)) << "the window behind the overlay is not dimmed";
        ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy.load(); }, 100000, kWait));
        program.EveryFrame(nullptr);
        EXPECT_TRUE(labelled);
    }
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_EQ(activeProject.events[0].scaleTuneOverride, 2) << "scale tuning turned off";
        EXPECT_EQ(activeProject.layers[0].candidateIdx, 0) << "the layer stepped back";
    }));

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
