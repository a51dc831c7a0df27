/*
 * Turns a library's file records into short descriptive texts. SummarizeLibrary first has
 * SummarizeChannelFormats fill the formats, then starts the summary with the file count and lets
 * two helpers append words for the averaged spectrum and the spread of durations. One pass over
 * the files counts category prefixes and name words; the words of the descriptions are added after
 * it, and topics are picked from both counts, categories first. The thresholds are shares of the
 * file count, so a word must recur to become a topic. The two appending helpers expect at least
 * one file, which the early return in SummarizeLibrary ensures.
 */
#include "library/library_summary.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "base/text_utils.h"
#include "audio/channel_map.h"
#include "library/library_manager.h"
#include "library/multi_mono.h"
#include "library/sound_file_reader.h"
#include "library/ucs_categories.h"

//-----------------------------------------------------------------------------
// Word sets (built once, read-only afterwards)
//-----------------------------------------------------------------------------

static const char* const kSummaryStopWords[] = {
    "the", "and",   "for",   "with", "from",  "out",  "off", "this", "that", "designed", "misc", "wav", "aiff",
    "aif", "flac",  "mono",  "stereo", "mix", "final", "take", "master", "edit", "pse",    "boom", "sfx", "fx",
};

static const std::unordered_set<std::string>& SummaryStopWords()
{
    static const std::unordered_set<std::string> words(std::begin(kSummaryStopWords), std::end(kSummaryStopWords));
    return words;
}

// Every word of 3 or more characters in the synonym texts of the UCS table.
static const std::unordered_set<std::string>& UcsVocabulary()
{
    static const std::unordered_set<std::string> words = [] {
        std::unordered_set<std::string> set;
        for (size_t i = 0; i < kUcsTableSize; ++i) {
            std::string_view synonyms = kUcsTable[i].synonyms;
            size_t start = 0;
            // The bound is inclusive so that the end of the text also ends a piece: a text ending
            // in a bar gives one last empty piece, which the length test drops, and start then
            // passes the size.
            while (start <= synonyms.size()) {
                size_t bar = synonyms.find('|', start);
                if (bar == std::string_view::npos) bar = synonyms.size();
                if (bar - start >= 3) set.emplace(synonyms.substr(start, bar - start));
                start = bar + 1;
            }
        }
        return set;
    }();
    return words;
}

//-----------------------------------------------------------------------------
// Words
//-----------------------------------------------------------------------------

static bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
static bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
static bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
static bool IsAsciiAlnum(char c) { return IsAsciiLower(c) || IsAsciiUpper(c) || IsAsciiDigit(c); }

// Counts the word `times` times.
static void CountWord(NameWordCounts& counts, const std::string& word, int times)
{
    if (word.size() < 3) return;
    // A word counted before is in one of the tables already (a stop word never is): most words of
    // a large library are.
    if (auto it = counts.vocabulary.find(word); it != counts.vocabulary.end()) {
        it->second += times;
        return;
    }
    if (auto it = counts.other.find(word); it != counts.other.end()) {
        it->second += times;
        return;
    }
    // One digit rejects the whole word: Door_Slam01 counts door, but not slam01.
    for (char c : word)
        if (IsAsciiDigit(c)) return;
    // Tested before the vocabulary, so a stop word that is also a UCS synonym stays out.
    if (SummaryStopWords().count(word)) return;
    if (UcsVocabulary().count(word))
        counts.vocabulary[word] += times;
    else
        counts.other[word] += times;
}

// The topic words of the text, each counted `times` times.
static void CountTextWords(NameWordCounts& counts, std::string_view text, int times)
{
    std::string word;
    char previous = 0;
    for (char c : text) {
        if (!IsAsciiAlnum(c)) {
            CountWord(counts, word, times);
            word.clear();
            previous = 0;
            continue;
        }
        // DoorSlam gives door and slam. A run of capitals is not split, so UFOLand stays one word,
        // ufoland.
        if (IsAsciiUpper(c) && IsAsciiLower(previous)) {
            CountWord(counts, word, times);
            word.clear();
        }
        word.push_back(IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c);
        // Keeps the letter as spelled, not as lower-cased; otherwise each capital after the first
        // would look like the start of a new word.
        previous = c;
    }
    CountWord(counts, word, times);
}

void CountNameWords(NameWordCounts& counts, std::string_view text)
{
    CountTextWords(counts, text, 1);
}

std::vector<std::pair<std::string, int>> CollectWordCounts(const WordCountTable& table, int maxCount)
{
    std::vector<std::pair<std::string, int>> entries(table.begin(), table.end());
    // The word decides between equal counts; without it the order would follow the hash table, and
    // with it which entries survive the cut to maxCount.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    if (maxCount >= 0 && entries.size() > static_cast<size_t>(maxCount)) entries.resize(maxCount);
    return entries;
}

//-----------------------------------------------------------------------------
// Summary
//-----------------------------------------------------------------------------

std::string FormatFileCount(int n)
{
    char text[32];
    if (n < 1000)
        std::snprintf(text, sizeof(text), "%d", n);
    else if (n < 1000000)
        std::snprintf(text, sizeof(text), "%d,%03d", n / 1000, n % 1000);
    else
        std::snprintf(text, sizeof(text), "%d,%03d,%03d", n / 1000000, n / 1000 % 1000, n % 1000);
    return text;
}

// Indexed like the bands of a file record. If kSpectralBandCount grows, a name must be added,
// since the unfilled entry would be a null pointer.
static const char* const kBandNames[kSpectralBandCount] = {"sub-heavy", "low-end", "mid-range", "bright", "airy"};
static const char* const kDurationNames[3] = {"transient", "medium", "sustained"};

// Averages each band over the files, scales by the largest average and names the bands that stand
// out. Averages of 0.2, 0.5, 0.4, 0.1 and 0.35 become 0.4, 1, 0.8, 0.2 and 0.7, which appends
// "low-end and airy": mid-range is higher than airy, but adjoins the dominant band.
static void AppendTonalCharacter(const SoundLibrary& library, std::string& summary)
{
    const double n = static_cast<double>(library.files.size());
    std::array<double, kSpectralBandCount> average{};
    for (const LibraryFile& file : library.files)
        for (int b = 0; b < kSpectralBandCount; ++b) average[b] += file.bands[b];
    double m = 0.0;
    for (double& a : average) {
        a /= n;
        m = std::max(m, a);
    }
    if (!(m > 0.000001)) return;
    double smallest = 1.0;
    int dominant = 0;
    for (int b = 0; b < kSpectralBandCount; ++b) {
        average[b] /= m;
        smallest = std::min(smallest, average[b]);
        if (average[b] > average[dominant]) dominant = b;
    }
    if (smallest > 0.7) {
        summary += ", balanced";
        return;
    }
    summary += ", ";
    summary += kBandNames[dominant];
    // Takes the first band that qualifies, going up from the lowest, not the strongest one.
    for (int b = 0; b < kSpectralBandCount; ++b) {
        if (b != dominant && average[b] > 0.6 && std::abs(b - dominant) > 1) {
            summary += " and ";
            summary += kBandNames[b];
            break;
        }
    }
}

// Sorts the files into under 0.5 s, 0.5 up to 3 s, and 3 s or more. With 70, 30 and 0 of 100 files
// it appends "mostly transient, medium", as 0.7 is over 0.65 and 0.3 over 0.25.
static void AppendDurationCharacter(const SoundLibrary& library, std::string& summary)
{
    const int n = static_cast<int>(library.files.size());
    std::array<int, 3> counts{};
    for (const LibraryFile& file : library.files) {
        if (file.duration < 0.5f)
            ++counts[0];
        else if (file.duration >= 3.0f)
            ++counts[2];
        else
            ++counts[1];
    }
    std::array<int, 3> order = {0, 1, 2};
    // Stable, so that of equal counts the shorter class comes first.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return counts[a] > counts[b]; });
    if (counts[order[0]] <= 0) return;
    summary += ", ";
    if (static_cast<double>(counts[order[0]]) / n > 0.65) summary += "mostly ";
    summary += kDurationNames[order[0]];
    if (static_cast<double>(counts[order[1]]) / n > 0.25) {
        summary += ", ";
        summary += kDurationNames[order[1]];
    }
}

// The name up to its first "_", " ", "-" or ".".
static std::string_view NamePrefix(std::string_view name)
{
    size_t end = name.find_first_of("_ -.");
    return end == std::string_view::npos ? name : name.substr(0, end);
}

void SummarizeLibrary(SoundLibrary& library)
{
    library.summary.clear();
    SummarizeChannelFormats(library);
    if (library.files.empty()) return;

    const int n = static_cast<int>(library.files.size());
    library.summary = FormatFileCount(n) + " files";
    AppendTonalCharacter(library, library.summary);
    AppendDurationCharacter(library, library.summary);

    WordCountTable catShortCounts;
    // The last row seen of each short category; its name is made once, after the count.
    std::unordered_map<std::string, const UcsCategory*> catShortRows;
    NameWordCounts words;
    // Descriptions repeat over many files: each distinct one is counted once, as often as it occurs.
    std::unordered_map<std::string_view, int> descriptions;
    for (const LibraryFile& file : library.files) {
        std::string_view prefix = NamePrefix(file.name);
        if (prefix.size() >= 3) {
            const UcsCategory* row = FindUcsCategory(prefix);
            // DSGN prefixes give no category topic, though the words of such a name are still
            // counted below.
            if (row && std::string_view(row->catShort) != "DSGN") {
                ++catShortCounts[row->catShort];
                catShortRows[row->catShort] = row;
            }
        }
        CountNameWords(words, file.name);
        // The keys are views of the records' texts, not copies, so library.files must stay
        // unchanged until the loop over descriptions is done.
        if (!file.description.empty()) ++descriptions[file.description.view()];
    }
    for (const auto& [description, times] : descriptions) CountTextWords(words, description, times);

    std::vector<std::string> topics;
    std::unordered_set<std::string> usedKeys;
    // A category needs a twentieth of the files, and at least 2: 100 files ask for 5, 30 files for
    // 2.
    const int t1 = std::max(n / 20, 2);
    for (const auto& [catShort, count] : CollectWordCounts(catShortCounts, 3)) {
        if (count < t1) continue;
        const std::string name = TitleCaseWords(catShortRows[catShort]->category, true);
        // The key is lower-cased to match the counted words, so a category Doors keeps the word
        // doors from becoming a second topic, and two short categories with the same category name
        // give one topic.
        if (usedKeys.insert(ToLowerCopy(std::string(name))).second) topics.push_back(name);
    }
    const int t2 = std::max(n / 25, 2);
    // Other words serve only when no vocabulary word was counted at all; vocabulary words that all
    // miss t2 do not bring them in.
    const WordCountTable& wordTable = words.vocabulary.empty() ? words.other : words.vocabulary;
    // The six words are chosen before the tests, so a rejected one is not replaced by the seventh.
    for (const auto& [word, count] : CollectWordCounts(wordTable, 6)) {
        if (topics.size() >= 6) break;
        if (count < t2) continue;
        if (!usedKeys.insert(word).second) continue;
        std::string topic = word;
        if (IsAsciiLower(topic[0])) topic[0] = static_cast<char>(topic[0] - 'a' + 'A');
        topics.push_back(std::move(topic));
    }

    library.topics.clear();
    for (size_t i = 0; i < topics.size(); ++i) {
        if (i) library.topics += ", ";
        library.topics += topics[i];
    }
    if (!library.topics.empty()) library.summary += ", " + library.topics;
}

void SummarizeChannelFormats(SoundLibrary& library)
{
    library.formats.clear();
    std::array<int, 11> counts{};
    int multi = 0;
    // Read once, so that one pass maps every file with the same fallback even if the value changes
    // meanwhile.
    const int fallback = channelOrderFallback.load(std::memory_order_relaxed);
    for (const LibraryFile& file : library.files) {
        int code = file.layoutCode;
        // No stored layout: the code is worked out from the channel count and the fallback, so
        // this text can change with the fallback while the records stay as they are.
        if (code == -1) {
            ChannelMap map = MapSourceChannels(nullptr, file.channels, fallback, 0);
            code = ChannelLayoutCode(file.channels, map);
        }
        if (code >= 1 && code <= 10)
            ++counts[code];
        else if (code == 0)
            ++(file.channels > 2 ? multi : counts[1]);
    }
    for (int code = 1; code <= 10; ++code) {
        if (counts[code] <= 0) continue;
        if (!library.formats.empty()) library.formats += ", ";
        library.formats += std::to_string(counts[code]) + " " + ChannelLayoutName(code, 0);
    }
    if (multi > 0) {
        if (!library.formats.empty()) library.formats += ", ";
        library.formats += std::to_string(multi) + " multi";
    }
}
