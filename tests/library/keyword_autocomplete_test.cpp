/*
 * Builds the keyword index from library texts and completes prefixes from it. Text is split into
 * lower-case keys with a count and the written forms seen; TokenizeLibraryNames gathers these over
 * the enabled libraries into a sorted index, and CompleteKeyword picks from that index by prefix
 * and count. The index has to be built before anything can be completed. The last test compares it
 * with a plain recount over generated libraries.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "library/keyword_autocomplete.h"
#include "library/library_manager.h"

namespace {

std::vector<std::string> Keys(const std::string& text)
{
    KeywordCountTable counts;
    KeywordFormTable forms;
    AddIndexTokens(counts, forms, text.data(), text.size());
    std::vector<std::string> keys;
    for (const auto& [key, count] : counts) keys.push_back(key);
    // The count table promises no useful order, so the keys are sorted to compare with the lists
    // in the cases.
    std::sort(keys.begin(), keys.end());
    return keys;
}

LibraryFile FileAt(const std::string& path, const std::string& description = "", const std::string& keywords = "")
{
    LibraryFile f;
    f.path = path;
    size_t slash = path.rfind('/');
    // The name runs from the last "/" to the last "." of the path. For "/" alone it is empty,
    // which the generated libraries rely on before they set their own path and name.
    f.name = path.substr(slash + 1, path.rfind('.') - slash - 1);
    f.description = description;
    f.keywords = keywords;
    return f;
}

std::vector<std::string> Complete(const LibraryManager& manager, const char* prefix, int maxCount = 8)
{
    std::vector<const char*> out;
    CompleteKeyword(manager.keywordIndex, prefix, out, maxCount);
    // Copies the results into strings, so that the checks compare text and not pointers.
    return std::vector<std::string>(out.begin(), out.end());
}

}  // namespace

TEST(KeywordAutocomplete, Tokens)
{
    struct Case {
        const char* text;
        std::vector<std::string> keys;
    };
    // Keys of one letter or of digits only are dropped, while "2x" stays. 30 characters still make
    // a key and 31 do not. A lower-case letter before a capital splits "SciFi", but "HTTPServer"
    // has no such place, and a TAB or a UTF-8 letter does not split at all.
    const Case cases[] = {
        {"Impact_Metal-01.wav", {"impact", "metal", "wav"}},
        {"SciFi", {"fi", "sci"}},
        {"(Rock)[Hit];a/b\\c,d", {"hit", "rock"}},
        {"R&B tab\there caf\xc3\xa9 it's", {"caf\xc3\xa9", "it's", "r&b", "tab\there"}},
        {"1234 x 2x", {"2x"}},
        {"abcdefghijklmnopqrstuvwxyz1234 abcdefghijklmnopqrstuvwxyz12345", {"abcdefghijklmnopqrstuvwxyz1234"}},
        {"HTTPServer", {"httpserver"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Keys(c.text), c.keys) << c.text;
}

TEST(KeywordAutocomplete, IndexOfEnabledLibraries)
{
    LibraryManager manager;
    SoundLibrary hits;
    // "Whoosh" is in the description here and in the name and path of the second file, "whoosh" in
    // the keywords. That makes 4 for the key, shown in the form that occurs 3 times.
    hits.files.push_back(FileAt("/sfx/Hits/Impact_Metal-01.wav", "Whoosh then impact", "whoosh"));
    hits.files.push_back(FileAt("/sfx/Hits/Whoosh_Fast.wav"));
    SoundLibrary off;
    off.enabled = false;
    off.files.push_back(FileAt("/sfx/Off/Zebra.wav"));
    manager.libraries = {hits, off};
    TokenizeLibraryNames(manager);
    EXPECT_FALSE(manager.keywordIndexDirty);

    auto find = [&](const std::string& key) -> const KeywordIndexEntry* {
        for (const KeywordIndexEntry& e : manager.keywordIndex)
            if (e.key == key) return &e;
        return nullptr;
    };
    ASSERT_TRUE(find("hits"));
    EXPECT_EQ(find("hits")->count, 2);  // the folder of both files
    EXPECT_EQ(find("sfx")->count, 2);
    EXPECT_EQ(find("impact")->count, 3);  // name, path component, description
    EXPECT_EQ(find("whoosh")->count, 4);
    EXPECT_EQ(find("whoosh")->display, "Whoosh");  // 3 x "Whoosh" against 1 x "whoosh"
    EXPECT_EQ(find("zebra"), nullptr);          // disabled library
    EXPECT_EQ(find("01"), nullptr);
    EXPECT_TRUE(std::is_sorted(manager.keywordIndex.begin(), manager.keywordIndex.end(),
                               [](const KeywordIndexEntry& a, const KeywordIndexEntry& b) { return a.key < b.key; }));
}

TEST(KeywordAutocomplete, Completion)
{
    LibraryManager manager;
    SoundLibrary lib;
    // Over both files wind counts 4, windy 3, windmill 2 and window 1, which is the order expected
    // below. Case makes no difference to the count.
    lib.files.push_back(FileAt("/s/a.wav", "wind wind wind windy windmill window"));
    lib.files.push_back(FileAt("/s/b.wav", "windy windy windmill Wind"));
    manager.libraries = {lib};
    TokenizeLibraryNames(manager);

    EXPECT_EQ(Complete(manager, "WIN"), (std::vector<std::string>{"wind", "windy", "windmill", "window"}));
    EXPECT_EQ(Complete(manager, "wind"), (std::vector<std::string>{"windy", "windmill", "window"}));  // not "wind"
    EXPECT_EQ(Complete(manager, "wind", 1), (std::vector<std::string>{"windy"}));
    EXPECT_EQ(Complete(manager, "w").size(), 5u);  // one byte works when called (with "wav")
    EXPECT_TRUE(Complete(manager, "").empty());
    // Only "windy" itself has this prefix, and a finished word is not offered again.
    EXPECT_TRUE(Complete(manager, "windy").empty());
    EXPECT_TRUE(Complete(manager, std::string(64, 'w').c_str()).empty());
    std::vector<const char*> out = {"stale"};
    // A null prefix must still empty the list, or results of an earlier call would stay in it.
    CompleteKeyword(manager.keywordIndex, nullptr, out, 8);
    EXPECT_TRUE(out.empty());
}

TEST(KeywordAutocomplete, OnlyTheFirst64KeysCompete)
{
    LibraryManager manager;
    SoundLibrary lib;
    std::string text;
    // Makes 70 different keys from kkaa to kkcr, in sorted order. The 64th is kkcl, so kkcr lies
    // six places too far.
    for (int i = 0; i < 70; ++i) text += "kk" + std::string(1, static_cast<char>('a' + i / 26)) + std::string(1, static_cast<char>('a' + i % 26)) + " ";
    // The last key in order is the most frequent, but lies beyond the first 64.
    for (int i = 0; i < 5; ++i) text += "kkcr ";
    // kkaa now counts 3 and kkcr 6. kkaa still comes first, because kkcr is cut off before counts
    // are compared.
    text += "kkaa kkaa";
    lib.files.push_back(FileAt("/s/x.wav", text));
    manager.libraries = {lib};
    TokenizeLibraryNames(manager);
    std::vector<std::string> got = Complete(manager, "kk", 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "kkaa");
    EXPECT_NE(got[1], "kkcr");
}

// The vocabulary counts every file's texts one by one: the name, the last three path components
// (a folder's only when a "/" stands before it) and the description and keywords. Seeded libraries
// with repeated and unique texts, odd paths (relative, at the root, ending in "/", "//", case and
// separators across components, a "\" in a component) give that vocabulary, counts and written
// forms alike, whether a path is one text or its folder's text is shared.
TEST(KeywordAutocomplete, VocabularyCountsEveryFileText)
{
    const char* const parts[] = {"Doors", "doors", "DOORS", "Wood", "CAT12", "SciFi", "x", "", "Caf\xC3\xA9",
                                 "a_b", "Big Collection", "ab.cd", "12", "Hit-Metal", "x(y)z", "C:\\Sounds"};
    // Counts the slow and plain way, every text of every file on its own, to give the result that
    // the index must equal.
    auto reference = [](const LibraryManager& manager) {
        KeywordCountTable counts;
        KeywordFormTable forms;
        for (const SoundLibrary& library : manager.libraries) {
            if (!library.enabled) continue;
            for (const LibraryFile& file : library.files) {
                AddIndexTokens(counts, forms, file.name.data(), file.name.size());
                const std::string path = file.path.str();
                size_t end = path.size();
                for (int k = 0; k < 3; ++k) {
                    // Walks back one component at a time. The test for end == 0 matters for
                    // "/x.wav": after the first step end is 0, and end - 1 would wrap round and
                    // find the same slash again.
                    const size_t slash = end == 0 ? std::string_view::npos : path.rfind('/', end - 1);
                    // A first folder without a "/" before it is not counted: "a_b/Wood/x.wav"
                    // gives x.wav and Wood, but not a_b. A file name without any slash is still
                    // taken, as k is 0 then.
                    if (slash == std::string_view::npos && k > 0) break;
                    const size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
                    AddIndexTokens(counts, forms, path.data() + begin, end - begin);
                    if (slash == std::string_view::npos) break;
                    end = slash;
                }
                AddIndexTokens(counts, forms, file.description.data(), file.description.size());
                AddIndexTokens(counts, forms, file.keywords.data(), file.keywords.size());
            }
        }
        std::map<std::string, std::pair<int32_t, std::map<std::string, int32_t>>> out;
        for (const auto& [key, count] : counts) {
            out[key].first = count;
            for (const auto& [form, formCount] : forms.at(key)) out[key].second[form] = formCount;
        }
        return out;
    };
    for (const uint32_t seed : {1u, 82u, 4096u}) {
        std::mt19937 random(seed);
        auto part = [&] { return std::string(parts[random() % std::size(parts)]); };
        LibraryManager manager;
        SharedTextPool pool;  // half the paths as an index's reading holds them, their folders shared
        for (int l = 0; l < 3; ++l) {
            SoundLibrary library;
            // The third library is disabled, so its texts must appear on neither side.
            library.enabled = l != 2;
            for (int i = 0; i < 400; ++i) {
                // About one path in nine is relative. Up to four folders follow, some ended by
                // "//", and one path in five ends in "/" and so has an empty file name.
                std::string path = random() % 9 == 0 ? "" : "/";
                for (int depth = static_cast<int>(random() % 5); depth > 0; --depth) path += part() + (random() % 7 ? "/" : "//");
                path += part() + (random() % 3 ? "_" + std::to_string(i) : "") + (random() % 5 ? ".wav" : "/");
                LibraryFile f = FileAt("/");
                if (random() % 2) f.path = pool.MakePath(path);
                else f.path = path;
                // Mostly the file name up to a ".", as a scan names files; else any text.
                const std::string fileName = path.substr(path.rfind('/') + 1);
                f.name = random() % 4 ? fileName.substr(0, fileName.find('.') == std::string::npos ? random() % 3 : fileName.find('.'))
                                      : part() + part();
                f.description = random() % 3 ? part() + " " + part() : "";
                f.keywords = random() % 2 ? part() + ", " + part() : "";
                library.files.push_back(f);
            }
            manager.libraries.push_back(library);
        }
        TokenizeLibraryNames(manager);
        const auto expected = reference(manager);
        // With equal sizes, looking up each index entry in the expected map is enough; a key
        // missing from the index would show up here.
        ASSERT_EQ(manager.keywordIndex.size(), expected.size()) << "seed " << seed;
        for (const KeywordIndexEntry& entry : manager.keywordIndex) {
            const auto it = expected.find(entry.key);
            ASSERT_NE(it, expected.end()) << entry.key;
            EXPECT_EQ(entry.count, it->second.first) << entry.key;
            // The most frequent written form, the smallest of equals.
            int32_t best = 0;
            std::string display;
            // The forms come in byte order and only a higher count replaces the best, so of equals
            // the first stays: "DOORS" before "Doors" before "doors".
            for (const auto& [form, count] : it->second.second)
                if (count > best) best = count, display = form;
            EXPECT_EQ(entry.display, display) << entry.key;
        }
    }
}
