#pragma once
// The three short texts the library panel shows under a library's name, computed from its file
// records alone: a one-line summary ("1,234 files, low-end and bright, mostly transient, medium,
// Door, Impact, Metal"), the topics alone, and the channel-format breakdown ("12 mono, 40 stereo,
// 3 5.1, 2 multi"). Safe on the scan thread and the UI thread at once (the shared word sets are
// read-only after their one-time set-up).

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct SoundLibrary;

using WordCountTable = std::unordered_map<std::string, int>;

// Word counts of one summary run: words of the UCS vocabulary and all other words.
struct NameWordCounts {
    WordCountTable vocabulary;
    WordCountTable other;
};

// Recomputes summary, topics and formats. An empty library gets an empty summary and formats and
// keeps its topics.
void SummarizeLibrary(SoundLibrary& library);
// Recomputes formats only.
void SummarizeChannelFormats(SoundLibrary& library);

// Adds the topic words of a text (ASCII letter-and-digit runs, split again at a lower-to-upper case
// change, lower-cased; at least 3 characters, no digit, no stop word) to the counts.
void CountNameWords(NameWordCounts& counts, std::string_view text);
// The entries sorted by count, highest first (equal counts by word), at most maxCount.
std::vector<std::pair<std::string, int>> CollectWordCounts(const WordCountTable& table, int maxCount);

// The count text with thousands separators: "999", "1,000", "1,234,567".
std::string FormatFileCount(int count);
