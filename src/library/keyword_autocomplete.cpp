#include "library/keyword_autocomplete.h"

#include <algorithm>
#include <cstring>
#include <deque>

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

// Calls count(key, token) for each token of the text: runs between separators, split again before
// an upper-case letter that follows a lower-case one, of 2 to 30 bytes and not all digits, with the
// key in lower case.
template <typename Count>
static void ForEachToken(const char* text, size_t length, Count&& count)
{
    auto take = [&count](std::string_view token) {
        if (token.size() < kMinTokenBytes || token.size() > kMaxTokenBytes) return;
        bool allDigits = true;
        for (char c : token) allDigits = allDigits && c >= '0' && c <= '9';
        if (allDigits) return;
        char lower[kMaxTokenBytes];
        for (size_t i = 0; i < token.size(); ++i) lower[i] = IsUpper(token[i]) ? char(token[i] + ('a' - 'A')) : token[i];
        count(std::string_view(lower, token.size()), token);
    };
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        char c = i < length ? text[i] : '\0';
        if (IsTokenSeparator(c)) {
            take(std::string_view(text + start, i - start));
            start = i + 1;
        } else if (i > start && IsUpper(c) && IsLower(text[i - 1])) {
            take(std::string_view(text + start, i - start));
            start = i;
        }
    }
}

void AddIndexTokens(KeywordCountTable& counts, KeywordFormTable& forms, const char* text, size_t length)
{
    ForEachToken(text, length, [&](std::string_view key, std::string_view token) {
        auto count = counts.find(key);
        if (count == counts.end()) count = counts.emplace(std::string(key), 0).first;
        ++count->second;
        auto keyForms = forms.find(key);
        if (keyForms == forms.end()) keyForms = forms.emplace(std::string(key), KeywordFormCounts{}).first;
        auto form = keyForms->second.find(token);
        if (form == keyForms->second.end()) form = keyForms->second.emplace(std::string(token), 0).first;
        ++form->second;
    });
}

// The part of a path whose folder names are counted: the folder of the file and the one above,
// each only when a "/" stands before it (with the "/" between them, a separator). Empty when the
// path has no folder. The path's last "/" stands at fileSlash; only the text before it is read.
static std::string_view FoldersBefore(std::string_view path, size_t fileSlash)
{
    if (fileSlash == std::string_view::npos || fileSlash == 0) return {};
    size_t begin = fileSlash;
    for (int k = 0; k < 2 && begin > 0; ++k) {
        const size_t slash = path.rfind('/', begin - 1);
        if (slash == std::string_view::npos) break;
        begin = slash;
    }
    if (begin == fileSlash) return {};
    return path.substr(begin + 1, fileSlash - begin - 1);
}

static std::string_view CountedFolders(std::string_view path) { return FoldersBefore(path, path.rfind('/')); }

void TokenizeLibraryNames(LibraryManager& manager)
{
    // A key's count and its written forms in one entry: one lookup of the key per token.
    struct KeyCounts {
        int32_t count = 0;
        KeywordFormCounts forms;
    };
    std::unordered_map<std::string, KeyCounts, KeywordTokenHash, std::equal_to<>> keys;
    keys.reserve(32768);
    auto addTokens = [&keys](std::string_view text, int32_t times) {
        ForEachToken(text.data(), text.size(), [&](std::string_view key, std::string_view token) {
            auto entry = keys.find(key);
            if (entry == keys.end()) entry = keys.emplace(std::string(key), KeyCounts{}).first;
            entry->second.count += times;
            auto form = entry->second.forms.find(token);
            if (form == entry->second.forms.end()) form = entry->second.forms.emplace(std::string(token), 0).first;
            form->second += times;
        });
    };
    // Folder names, extensions, descriptions and keywords repeat over many files (a library of a
    // million files has a few thousand folders and far fewer distinct texts): each distinct text
    // is counted here and tokenized once, its tokens counted as often as the text occurs.
    std::unordered_map<std::string_view, int32_t> repeated;
    std::deque<std::string> spelled;  // paths spelled whole, where views into them are counted
    for (const SoundLibrary& library : manager.libraries) {
        if (!library.enabled) continue;
        for (const LibraryFile& file : library.files) {
            // The name, and the file name with its extension: a "." separates, so a file name that
            // is the name, a "." and an extension has the name's tokens and the extension's.
            // The views counted must lie in the records' texts. A path whose folder is shared
            // is two: its leaf, from the last separator on, holds the file name when that
            // separator is a "/", and its folder the folders; else it is spelled once and kept.
            const std::string_view name = file.name;
            std::string_view path = file.path.Leaf(), folders;
            if (file.path.Folder().empty()) folders = CountedFolders(path);
            else if (path.front() == '/') folders = FoldersBefore(file.path.Folder(), file.path.Folder().size());
            else folders = CountedFolders(path = spelled.emplace_back(file.path.str()));
            const size_t slash = path.rfind('/');
            const std::string_view fileName = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
            if (fileName.size() > name.size() && fileName[name.size()] == '.' && fileName.compare(0, name.size(), name) == 0) {
                addTokens(name, 2);
                ++repeated[fileName.substr(name.size() + 1)];
            } else {
                addTokens(name, 1);
                addTokens(fileName, 1);
            }
            // The file's folder and the folder above.
            for (std::string_view text : {folders, file.description.view(), file.keywords.view()})
                if (!text.empty()) ++repeated[text];
        }
    }
    for (const auto& [text, times] : repeated) addTokens(text, times);

    manager.keywordIndex.clear();
    manager.keywordIndex.reserve(keys.size());
    for (auto& [key, counts] : keys) {
        KeywordIndexEntry entry;
        entry.key = key;
        entry.count = counts.count;
        int32_t best = -1;
        for (const auto& [form, formCount] : counts.forms) {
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
