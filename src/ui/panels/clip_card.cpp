/*
 * Gathers what is known about a clip's file and draws it as a name, a summary line and a scrolling
 * text block. DrawClipCard asks ClipInfoFor, which takes the library's record or falls back to
 * ReadClipFileInfo behind a cache that lasts for the run. The formatting helpers are pure
 * functions of their arguments. The valid flag decides how much is drawn: without it the card ends
 * after the name.
 */
#include "ui/panels/clip_card.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "imgui.h"
#include "library/ixml_chunk.h"
#include "library/library_manager.h"
#include "library/sound_file_handle.h"
#include "library/sound_file_reader.h"
#include "library/ucs_categories.h"
#include "model/app_state.h"
#include "model/event.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/style_scopes.h"

namespace {

// UTF-8 continuation bytes have the top bits 10, so any other byte begins a character. The end of
// the text counts as a boundary too.
bool StartsCharacter(const std::string& s, size_t pos)
{
    return pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

}  // namespace

std::string FileNameAfterSlash(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The valid flag is set only at the end, so each early return hands back an invalid record. Once
// the file is open, every way out must close it.
ClipFileInfo ReadClipFileInfo(const std::string& path)
{
    ClipFileInfo info;
    SF_INFO sfInfo{};
    SNDFILE* file = OpenSoundFileForReading(path, sfInfo);
    if (!file) return info;
    if (sfInfo.frames <= 0 || sfInfo.samplerate <= 0 || sfInfo.channels <= 0) {
        sf_close(file);
        return info;
    }
    // Divided in double, since a float cannot hold frame counts above 2^24 exactly: that is under
    // six minutes at 48 kHz.
    info.duration = float(double(sfInfo.frames) / double(sfInfo.samplerate));
    info.sampleRate = float(sfInfo.samplerate);
    info.channels = sfInfo.channels;
    // The mask drops the container and byte order bits and keeps the sample encoding.
    info.bitsPerSample = BitsPerSample(sfInfo.format & SF_FORMAT_SUBMASK);

    SF_BROADCAST_INFO bext{};
    // The description is a fixed field of 256 bytes that need not end in a zero, hence the bounded
    // length.
    if (sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE)
        AppendUniqueText(info.description, std::string_view(bext.description, strnlen(bext.description, 256)));

    const std::string ixml = ReadIxmlChunk(file);
    if (!ixml.empty()) {
        for (const char* name : {"Description", "Notes"}) AppendUniqueText(info.description, ReadXmlElementText(ixml, name));
        for (const char* name : {"Keywords", "Category", "SubCategory", "CatID"})
            AppendUniqueText(info.keywords, ReadXmlElementText(ixml, name));
    }

    // A UCS file name starts with its CatID ("DOORWood_Slam_01.wav").
    const std::string fileName = FileNameAfterSlash(path);
    // Without a separator the whole name is tried as the id, as substr accepts npos for the
    // length.
    const std::string catId = fileName.substr(0, fileName.find_first_of("_ -."));
    if (const UcsCategory* row = FindUcsCategory(catId); row && std::string_view(row->catShort) != "DSGN") {
        AppendUniqueText(info.keywords, row->category);
        AppendUniqueText(info.keywords, row->subCategory);
        std::string synonyms = row->synonyms;
        for (char& c : synonyms)
            if (c == '|') c = ' ';
        // An empty or blank list makes the search return npos; the min turns that into the size,
        // so substr gives an empty view instead of throwing. "|slam|shut" becomes "slam shut".
        AppendUniqueText(info.keywords, std::string_view(synonyms).substr(std::min(synonyms.find_first_not_of(' '), synonyms.size())));
    }
    info.valid = true;
    sf_close(file);
    return info;
}

ClipFileInfo ClipInfoFor(const std::string& path)
{
    // A library record without a sample rate is passed over and the file itself is read.
    if (const LibraryFile* f = FindLibraryFile(libraryManager, path); f && f->sampleRate > 0) {
        ClipFileInfo info;
        info.duration = f->duration;
        info.sampleRate = f->sampleRate;
        info.channels = f->channels;
        info.bitsPerSample = f->bitsPerSample;
        info.description = f->description;
        info.keywords = f->keywords;
        info.valid = true;
        return info;
    }
    static std::mutex mutex;
    static std::map<std::string, ClipFileInfo> cache;
    // Held during the read as well, so two threads asking for one path cannot both open it.
    // Invalid results are cached like good ones: a file that failed, or that changes later, is not
    // read again in this run. The caller gets a copy, which stays usable after the lock is
    // released.
    std::lock_guard<std::mutex> lock(mutex);
    auto found = cache.find(path);
    if (found == cache.end()) found = cache.emplace(path, ReadClipFileInfo(path)).first;
    return found->second;
}

// The two longer forms cut off instead of rounding. 75.38 s gives 1, 75 % 60 = 15 and 753 % 10 =
// 3, so "1:15.3"; 3725 s gives "1:02:05".
std::string FormatClipLength(float d)
{
    char text[32];
    if (d >= 3600.0f) {
        std::snprintf(text, sizeof text, "%d:%02d:%02d", int(std::floor(d / 3600.0f)), int(std::floor(d / 60.0f)) % 60,
                      int(std::floor(d)) % 60);
    } else if (d >= 60.0f) {
        std::snprintf(text, sizeof text, "%d:%02d.%d", int(std::floor(d / 60.0f)), int(std::floor(d)) % 60,
                      int(std::floor(d * 10.0f)) % 10);
    } else {
        std::snprintf(text, sizeof text, "%.2fs", d);
    }
    return text;
}

std::string FormatChannelCount(int channels)
{
    switch (channels) {
    case 2: return "stereo";
    case 4: return "quad";
    case 6: return "5.1";
    case 8: return "7.1";
    default: break;
    }
    // Three, five and other larger counts get the number; one channel, and also zero or less,
    // reads as mono.
    if (channels > 2) {
        char text[16];
        std::snprintf(text, sizeof text, "%dch", channels);
        return text;
    }
    return "mono";
}

std::string FormatSampleRate(float rate)
{
    char text[16];
    if (rate < 1000.0f) {
        std::snprintf(text, sizeof text, "%.0f", rate);
    } else {
        const float k = rate / 1000.0f;
        // Whole kilohertz lose the decimal: 48000 gives "48k", 44100 gives "44.1k".
        if (k == std::floor(k)) std::snprintf(text, sizeof text, "%dk", int(k));
        else std::snprintf(text, sizeof text, "%.1fk", k);
    }
    return text;
}

std::string ClipSummaryText(const ClipFileInfo& info)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s  %s  %s  %d-bit", FormatClipLength(info.duration).c_str(),
                  FormatChannelCount(info.channels).c_str(), FormatSampleRate(info.sampleRate).c_str(),
                  info.bitsPerSample);
    return text;
}

std::string MiddleEllipsis(const std::string& name, float maxWidth, const std::function<float(const std::string&)>& measure)
{
    if (measure(name) <= maxWidth) return name;
    const size_t len = name.size();
    // The tail is half the name or 12 bytes, whichever is less: a 30-byte name starts its tail at
    // byte 18, a 10-byte one at 5. A start inside a character moves forward, so the tail can only
    // get shorter.
    size_t tailStart = len - std::min<size_t>(len / 2, 12);
    while (tailStart < len && !StartsCharacter(name, tailStart)) tailStart++;
    const std::string tail = name.substr(tailStart);
    // The result when no head fits; it is returned even if it is wider than the limit itself.
    std::string best = kEllipsis + tail;
    if (tailStart < 2) return best;
    // Tries ever longer heads and keeps the last that fits. Heads ending inside a character are
    // skipped, and candidates stop short of 256 bytes.
    for (size_t n = 1; n < tailStart; n++) {
        if (!StartsCharacter(name, n)) continue;
        std::string candidate = name.substr(0, n) + kEllipsis + tail;
        if (candidate.size() >= 256) break;
        if (measure(candidate) <= maxWidth) best = std::move(candidate);
    }
    return best;
}

void DrawClipCard(const Event& event, const InspectorMetrics& m)
{
    const std::string path = event.pinnedFile;
    if (path.empty()) {
        ImGui::TextColored(PaletteColor(Theme::textDisabled), "No file assigned");
        return;
    }
    // Leaves a column of one button and one gap free at the right.
    const float available = m.w - m.b - m.s;
    {
        // The name in the emphasis font in place of the panel's base font.
        const bool basePopped = PopupFont() != nullptr;
        // The font stack must end as it began, so both flags record what was really popped or
        // pushed. The name is shortened only after the swap, with the emphasis font current.
        if (basePopped) ImGui::PopFont();
        const bool emphasis = PushFontIfLoaded(EmphasisFont());
        const std::string shown = MiddleEllipsis(FileNameAfterSlash(path), available,
                                                 [](const std::string& t) { return MeasureTextWidth(t); });
        ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(Theme::textMuted));
        ImGui::Text("%s", shown.c_str());
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", path.c_str());
        if (emphasis) ImGui::PopFont();
        if (basePopped) PushFontIfLoaded(PopupFont());
    }

    const ClipFileInfo info = ClipInfoFor(path);
    if (!info.valid) return;
    // ImGui has already added its item spacing below the last item; taking it off and adding s
    // gives the panel's own row distance.
    ImGui::SetCursorPos(ImVec2(m.p, ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + m.s));
    ImGui::TextColored(PaletteColor(Theme::textDisabled), "%s", ClipSummaryText(info).c_str());

    if (info.description.empty() && info.keywords.empty()) return;
    ImGui::SetCursorPos(ImVec2(m.p, ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + m.s));
    const float top = ImGui::GetCursorPosY();
    // Fills the panel down to the bottom button row, but never less than two and a half lines,
    // after which the child scrolls. With panelHeight 300, p 10, b 24, s 6 and top 120 it is 140.
    const float height = std::max(2.5f * ImGui::GetFontSize(), m.panelHeight - m.p - m.b - m.s - top);
    ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(Theme::textDisabled));
    if (ImGui::BeginChild("##clipmeta", ImVec2(available, height), ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground)) {
        ImGui::PushTextWrapPos(ImGui::GetContentRegionAvail().x);
        if (!info.description.empty()) ImGui::TextWrapped("%s", info.description.c_str());
        if (!info.keywords.empty()) {
            if (!info.description.empty()) ImGui::Spacing();
            ImGui::TextWrapped("%s", info.keywords.c_str());
        }
        ImGui::PopTextWrapPos();
    }
    // Needed even when BeginChild returned false, as ImGui requires the pair.
    ImGui::EndChild();
    ImGui::PopStyleColor();
}
