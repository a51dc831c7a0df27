#include "library/keyword_autocomplete.h"

#include <algorithm>
#include <cstring>

#include "base/text_utils.h"
#include "library/library_manager.h"

static constexpr size_t kMinTokenBytes = 2;
static constexpr size_t kMaxTokenBytes = 30;
static constexpr size_t kMaxPrefixBytes = 64;     // prefixes this long or longer find nothing
static constexpr size_t kMaxCompletionCandidates = 64;

static bool IsTokenSeparator(char c)
{
    switch (c) {
    case ' ': case '(': case ')': case ',': case '-': case '.': case '/':
    case ';': case '[': case ']': case '_': case '\\': case '\0':
        return true;
    default:
        return false;
    }
}

static bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
static bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

static void CountToken(KeywordCountTable& counts, KeywordFormTable& forms, std::string_view token)
{
    if (token.size() < kMinTokenBytes || token.size() > kMaxTokenBytes) return;
    bool allDigits = true;
    for (char c : token) allDigits = allDigits && c >= '0' && c <= '9';
    if (allDigits) return;
    char lower[kMaxTokenBytes];
    for (size_t i = 0; i < token.size(); ++i) lower[i] = IsUpper(token[i]) ? char(token[i] + ('a' - 'A')) : token[i];
    const std::string_view key(lower, token.size());
    auto count = counts.find(key);
    if (count == counts.end()) count = counts.emplace(std::string(key), 0).first;
    ++count->second;
    auto keyForms = forms.find(key);
    if (keyForms == forms.end()) keyForms = forms.emplace(std::string(key), KeywordFormCounts{}).first;
    auto form = keyForms->second.find(token);
    if (form == keyForms->second.end()) form = keyForms->second.emplace(std::string(token), 0).first;
    ++form->second;
}

void AddIndexTokens(KeywordCountTable& counts, KeywordFormTable& forms, const char* text, size_t length)
{
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        char c = i < length ? text[i] : '\0';
        if (IsTokenSeparator(c)) {
            CountToken(counts, forms, std::string_view(text + start, i - start));
            start = i + 1;
        } else if (i > start && IsUpper(c) && IsLower(text[i - 1])) {
            CountToken(counts, forms, std::string_view(text + start, i - start));
            start = i;
        }
    }
}

static void AddText(KeywordCountTable& counts, KeywordFormTable& forms, std::string_view text)
{
    AddIndexTokens(counts, forms, text.data(), text.size());
}

void TokenizeLibraryNames(LibraryManager& manager)
{
    KeywordCountTable counts;
    KeywordFormTable forms;
    counts.reserve(32768);
    for (const SoundLibrary& library : manager.libraries) {
        if (!library.enabled) continue;
        for (const LibraryFile& file : library.files) {
            AddText(counts, forms, file.name);
            // The last three path components, from the end: the file name (with its extension),
            // its folder and the folder above.
            std::string_view path = file.path;
            size_t end = path.size();
            for (int k = 0; k < 3; ++k) {
                size_t slash = end == 0 ? std::string_view::npos : path.rfind('/', end - 1);
                // The file name may stand alone; a folder name needs the "/" before it.
                if (slash == std::string_view::npos && k > 0) break;
                size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
                if (end > begin) AddIndexTokens(counts, forms, path.data() + begin, end - begin);
                if (slash == std::string_view::npos) break;
                end = slash;
            }
            AddText(counts, forms, file.description);
            AddText(counts, forms, file.keywords);
        }
    }

    manager.keywordIndex.clear();
    manager.keywordIndex.reserve(counts.size());
    for (auto& [key, count] : counts) {
        KeywordIndexEntry entry;
        entry.key = key;
        entry.count = count;
        int32_t best = -1;
        for (const auto& [form, formCount] : forms.find(key)->second) {
            // Equal counts: the smaller byte string, so the choice does not depend on hashing.
            if (formCount > best || (formCount == best && form < entry.display)) {
                best = formCount;
                entry.display = form;
            }
        }
        manager.keywordIndex.push_back(std::move(entry));
    }
    std::sort(manager.keywordIndex.begin(), manager.keywordIndex.end(),
              [](const KeywordIndexEntry& a, const KeywordIndexEntry& b) { return a.key < b.key; });
    manager.keywordIndexDirty = false;
}

void CompleteKeyword(const std::vector<KeywordIndexEntry>& index, const char* prefix, std::vector<const char*>& out,
                     int maxCount)
{
    out.clear();
    if (!prefix || !prefix[0] || index.empty()) return;
    size_t length = std::strlen(prefix);
    if (length >= kMaxPrefixBytes) return;
    const std::string p = ToLowerCopy(std::string(prefix, length));

    auto it = std::lower_bound(index.begin(), index.end(), p,
                               [](const KeywordIndexEntry& e, const std::string& key) { return e.key < key; });
    std::vector<const KeywordIndexEntry*> candidates;
    for (; it != index.end() && it->key.compare(0, p.size(), p) == 0; ++it) {
        if (it->key.size() == p.size()) continue;  // the word already typed
        if (candidates.size() < kMaxCompletionCandidates) candidates.push_back(&*it);
    }
    if (candidates.empty() || maxCount <= 0) return;
    size_t take = std::min(static_cast<size_t>(maxCount), candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + take, candidates.end(),
                      [](const KeywordIndexEntry* a, const KeywordIndexEntry* b) { return a->count > b->count; });
    for (size_t i = 0; i < take; ++i) out.push_back(candidates[i]->display.c_str());
}
