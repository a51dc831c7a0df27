/*
 * Opens a sound file, copies its iXML text and searches that for the manifest's opening tag,
 * without decoding anything.
 */
#include "ledger/delivered_manifest_check.h"

#include <sndfile.h>

#include "ledger/ixml_chunk.h"

bool ReadDeliveredManifest(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return false;
    const std::string ixml = ReadIxmlChunk(file);
    sf_close(file);
    return ixml.find("<ZELKORA_MANIFEST") != std::string::npos;
}
