// The Pro Tools session text readers on any text: the returned session (clips in every time
// format), the marker import and the track list import read the same bytes from a file. Nothing
// may crash, loop or overflow; every clip keeps a length of 0 or more and every name stays UTF-8.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "interchange/marker_import.h"
#include "interchange/session_text.h"
#include "interchange/track_list_import.h"

namespace {

bool ValidUtf8(const std::string& s) { return SessionTextLineToUtf8(s) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::ProcessFolder("zk_session_text_fuzz") + "/session.txt";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    AafImportSession session;
    ReadSessionInfoText(path, session);
    for (const ImportedClip& clip : session.clips) {
        fuzz::Check(clip.length >= 0);
        fuzz::Check(clip.trackIndex >= 0 && size_t(clip.trackIndex) < session.trackNames.size());
        fuzz::Check(ValidUtf8(clip.clipName));
    }
    std::vector<ImportedMarker> markers;
    std::vector<ImportedScene> scenes;
    ImportSessionTextMarkers(path, 25.0f, markers, &scenes, {"Rain"});
    for (const ImportedMarker& m : markers) fuzz::Check(ValidUtf8(m.name));
    bool found = false;
    const std::vector<TrackListBus> busses = ImportTrackListAsBusLayout(path, found);
    fuzz::Check(found == !busses.empty());
    return 0;
}
