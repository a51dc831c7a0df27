#pragma once

// The card the inspector shows for a Clip event: the file's name, a one-line technical summary
// and its descriptive metadata, from the library index or, for a file outside the libraries,
// read once from the file itself (broadcast extension, iXML, UCS category of the name).
#include <functional>
#include <string>

struct Event;

struct ClipFileInfo {
    float duration = 0;
    float sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    std::string description;
    std::string keywords;
    bool valid = false;
};

// The part of a path after its last "/" (the whole text when there is none).
std::string FileNameAfterSlash(const std::string& path);

// Reads a file outside the libraries; invalid when it does not open or has no audio.
ClipFileInfo ReadClipFileInfo(const std::string& path);
// The library's record when a library knows the file, else the file read once per run.
ClipFileInfo ClipInfoFor(const std::string& path);

// "1:02:05", "1:15.3", "9.50s".
std::string FormatClipLength(float seconds);
// "mono", "stereo", "quad", "5.1", "7.1", "3ch".
std::string FormatChannelCount(int channels);
// "44.1k", "48k", "800".
std::string FormatSampleRate(float rate);
// "<length>  <channels>  <rate>  <bits>-bit".
std::string ClipSummaryText(const ClipFileInfo& info);

// The name shortened in the middle ("head…tail", at most 12 tail bytes) to fit the width as the
// measure says; "…tail" when no head fits. Cuts fall on whole UTF-8 characters.
std::string MiddleEllipsis(const std::string& name, float maxWidth, const std::function<float(const std::string&)>& measure);

// Inspector metrics shared by the rows (padding p, content width w, row spacing s, button side b).
struct InspectorMetrics {
    float p = 0, w = 0, s = 0, b = 0;
    float panelHeight = 0;
};

void DrawClipCard(const Event& event, const InspectorMetrics& m);
