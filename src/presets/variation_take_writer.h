#pragma once

// Writes one variation take: mixes the take's voices offline from the export's private engine,
// adds the reverb with its tail when asked, sets the peak level, trims the silent tail, and writes
// 16-bit (dithered from the audio itself, so a take written twice has identical audio) or 24-bit
// PCM with BEXT and iXML. Busy-work thread, between SetBWFCodingHistory and ResetBWFMetadata.

#include <cstdint>
#include <set>
#include <string>

struct MixEngine;
struct ReverbSettings;

// True when the file was written completely. A file whose write fell short is deleted.
bool WriteVariationFile(const MixEngine& engine, const std::set<int32_t>& events, const std::string& path, int channels,
                        int bitDepth, bool reverb, const ReverbSettings* reverbSettings, float targetDb, bool normalize,
                        const std::string& description, const std::string& ixml);

// The BEXT description: cut at the last ", " starting at 33..255 when 256 characters or longer,
// else after 255 characters.
std::string CutBextDescription(const std::string& description);
