// The mixer panel in a real window: three busses with fake published peaks.
#include <gtest/gtest.h>

#include "ui/shell/theme.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "ui/panels/panel_window_capture.h"
#include "picture/video_player.h"
#include "ui/panels/mixer_fader.h"
#include "ui/panels/mixer_tab.h"

namespace {

using zktest::B;
using zktest::G;
using zktest::R;

UILayout MixerLayout()
{
    UILayout layout;
    layout.fontSize = 15;
    layout.panelHeight = 400;
    layout.sidePanelWidth = 900;
    return layout;
}

void DrawMixer(ImDrawList* draw, const UILayout& layout) { DrawMixerTab(draw, layout); }

// The default three busses at unity, unmuted and silent, in the default theme.
void ThreeQuietBusses()
{
    ResetThemePalette();
    activeProject.trackLayout = TrackLayout();
    InitDefaultBuses(activeProject.trackLayout);
    mixerPanel = MixerPanelState();
    for (int i = 0; i < 3; ++i) {
        liveMixEngine.busGain[i] = 1.0f;
        liveMixEngine.busMute[i] = 0;
        liveMixEngine.busPeakLeft[i] = 0.0f;
        liveMixEngine.busPeakRight[i] = 0.0f;
    }
}

TEST(MixerWindow, LoudBusMeterIsHotQuietBusShowsOnlyItsTrackAndCap)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    ThreeQuietBusses();
    liveMixEngine.busPeakLeft[0] = 0.95f;
    liveMixEngine.busPeakRight[0] = 0.95f;
    liveMixEngine.playing.store(1);
    appState.fonts = UiFonts{};
    zktest::CapturedImage img;
    std::string error;
    const bool ok = zktest::RenderSidePanel("mixer", MixerLayout(), 30, DrawMixer, img, error);
    liveMixEngine.playing.store(0);
    liveMixEngine.busPeakLeft[0] = 0.0f;
    liveMixEngine.busPeakRight[0] = 0.0f;
    ASSERT_TRUE(ok) << error;

    // Strips: left 36, top 48, width (0.58 x 868 - 15) / 4, pitch + 3; faders 74..340.
    const float w = (0.58f * 868.0f - 15.0f) / 4.0f;
    const int cx0 = (int)(36 + w / 2), cx2 = (int)(36 + 2 * (w + 3) + w / 2);
    const uint32_t loud = img.Pixel(cx0, 300), quiet = img.Pixel(cx2, 300);
    EXPECT_GT(R(loud), G(loud) + 60) << std::hex << loud;  // meterHot
    EXPECT_LT(std::abs(R(quiet) - G(quiet)), 30) << std::hex << quiet;
    // Unity cap at 80 % of the travel: grey, brighter than the track beside it.
    const int capY = (int)(340 - 266 * 0.8f);
    const uint32_t cap = img.Pixel(cx2, capY - 7);
    EXPECT_LT(std::abs(R(cap) - B(cap)), 20);
    EXPECT_GT(R(cap), R(quiet) + 20) << std::hex << cap << " " << quiet;
}

TEST(MixerWindow, ReferenceStripSitsBeforeMasterWithoutMeterAndShowsItsMute)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    ThreeQuietBusses();
    liveMixEngine.masterPeak[0] = 0.95f;
    liveMixEngine.masterPeak[1] = 0.95f;
    liveMixEngine.referenceGain.store(0.5f);
    liveMixEngine.referenceMute.store(1);
    liveMixEngine.playing.store(1);
    videoPlayer.loaded = videoPlayer.pictureOpen = true;  // a reference is there
    appState.fonts = UiFonts{};
    zktest::CapturedImage img;
    std::string error;
    const bool ok = zktest::RenderSidePanel("mixer-ref", MixerLayout(), 30, DrawMixer, img, error);
    videoPlayer.loaded = videoPlayer.pictureOpen = false;
    liveMixEngine.playing.store(0);
    liveMixEngine.masterPeak[0] = 0.0f;
    liveMixEngine.masterPeak[1] = 0.0f;
    liveMixEngine.referenceGain.store(1.0f);
    liveMixEngine.referenceMute.store(0);
    ASSERT_TRUE(ok) << error;

    // Five strips: three busses, the reference, then master 6 px further.
    const float w = (0.58f * 868.0f - 18.0f) / 5.0f, pitch = w + 3;
    const float refX = 36 + 3 * pitch, masterX = refX + pitch + 6;
    const int refCx = (int)(refX + w / 2), masterCx = (int)(masterX + w / 2);
    const uint32_t refTrack = img.Pixel(refCx, 320), masterMeter = img.Pixel(masterCx, 320);
    EXPECT_GT(R(masterMeter), G(masterMeter) + 60) << std::hex << masterMeter;  // the master meters hot
    EXPECT_LT(std::abs(R(refTrack) - G(refTrack)), 30) << std::hex << refTrack;  // the reference has no meter
    // Its muted cap at the reference law's place for 0.5 is in the mute colour, unlike a bus cap.
    const float refPos = FaderPositionForGain(0.5f, FaderScaleForMaxGain(1.0f));
    const uint32_t refCap = img.Pixel(refCx + 6, (int)(340 - 266 * refPos) - 7);
    const uint32_t busCap = img.Pixel((int)(36 + w / 2) + 6, (int)(340 - 266 * 0.8f) - 7);
    EXPECT_GT(std::abs(R(refCap) - R(busCap)) + std::abs(G(refCap) - G(busCap)) + std::abs(B(refCap) - B(busCap)), 60)
        << std::hex << refCap << " " << busCap;
    const uint32_t mute = themePalette[37];
    EXPECT_LT(std::abs(R(refCap) - int(mute & 0xFF)), 40) << std::hex << refCap;
}

TEST(MixerWindow, SendBarsAreVioletWhileTheReverbIsOnAndEmptyWhileItIsOff)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    ThreeQuietBusses();
    appState.fonts = UiFonts{};
    ReverbSettings& rv = liveMixEngine.reverbSettings;
    const uint8_t wasOn = rv.enabled.load();
    const float wasSend = rv.sends[0].load();
    rv.sends[0].store(1.0f);
    // The filled send bar: the reverb accent (170, 115, 220) at alpha 0xB4 over frameBg.
    const ImU32 violet = IM_COL32(170, 115, 220, 255), frameBg = themePalette[Theme::frameBg];
    int filled[2] = {0, 0};
    for (int on = 0; on < 2; on++) {
        rv.enabled.store(uint8_t(on));
        zktest::CapturedImage img;
        std::string error;
        ASSERT_TRUE(zktest::RenderSidePanel(on ? "mixer-rev-on" : "mixer-rev-off", MixerLayout(), 20, DrawMixer, img,
                                            error))
            << error;
        filled[on] = zktest::CountOver(img, violet, 0xB4, frameBg, 6);
    }
    rv.enabled.store(wasOn);
    rv.sends[0].store(wasSend);
    EXPECT_GT(filled[1], 40);  // a whole strip's bar, 5 px high
    EXPECT_EQ(filled[0], 0);
}

}  // namespace
