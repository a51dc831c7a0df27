/*
 * Builds and edits the iXML text that goes into delivered files. The two Build functions write a
 * document from a common head, one USER element and a common closing tag. The insert and compose
 * functions instead take a finished document as text and put one more block before its last
 * closing tag. Both the recipe block and the manifest block arrive ready-made from elsewhere and
 * are inserted unescaped, so only the plain element values are escaped here. When an insertion or
 * the size budget fails, the caller gets its host document back unchanged.
 */
#include "export/ixml_documents.h"

#include <cstdio>

#include "base/text_utils.h"
#include "ledger/provenance_blocks.h"
#include "model/event.h"
#include "model/layer.h"
#include "base/session_log.h"

namespace {

// Leaves BWFXML open: whoever starts from this head must end with kClose.
const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<BWFXML>\n"
    "  <IXML_VERSION>1.5</IXML_VERSION>\n"
    "  <PROJECT>Zelkora</PROJECT>\n";
const char kClose[] = "</BWFXML>";

std::string UpperAscii(std::string text)
{
    // Only the bytes a to z change, so the bytes of a multi-byte UTF-8 character pass through
    // untouched.
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

void AddElement(std::string& out, const char* name, const std::string& value)
{
    // The value is escaped but the name is written as it stands, so name must already be a valid
    // tag.
    out += std::string("    <") + name + ">" + EscapeXml(value) + "</" + name + ">\n";
}

// Inserts "  " + line + "\n" before the last closing tag; false when there is none usable.
bool InsertBeforeClose(std::string& document, const std::string& line)
{
    // Nine is the length of kClose; a shorter text cannot contain it.
    if (document.size() < 9) return false;
    const size_t at = document.rfind(kClose);
    if (at == std::string::npos) return false;
    document.insert(at, "  " + line + "\n");
    return true;
}

}  // namespace

std::string BuildEventIXML(const std::vector<Event>& events, const std::string& description)
{
    // Built first, because an empty recipe block means no document at all.
    const std::string block = BuildRecipeBlock(events);
    if (block.empty()) return std::string();
    std::string out = kHead;
    out += "  <USER>\n";
    AddElement(out, "Description", description);
    out += "    <Designer>Zelkora</Designer>\n  </USER>\n";
    out += "  " + block + "\n";
    out += std::string(kClose) + "\n";
    return out;
}

std::string BuildUCSIXML(const std::string& description, const std::string& keywords, const std::string& catId,
                         const std::string& category, const std::string& subCategory)
{
    std::string out = kHead;
    out += "  <USER>\n";
    AddElement(out, "Description", description);
    if (!keywords.empty()) AddElement(out, "Keywords", keywords);
    if (!catId.empty()) AddElement(out, "CatID", catId);
    // Only the two category names are raised to capitals; the CatID keeps its case.
    if (!category.empty()) AddElement(out, "Category", UpperAscii(category));
    if (!subCategory.empty()) AddElement(out, "SubCategory", UpperAscii(subCategory));
    out += "    <Designer>Zelkora</Designer>\n  </USER>\n";
    out += std::string(kClose) + "\n";
    return out;
}

std::string InsertRecipeBlock(const std::string& document, const std::vector<Event>& events)
{
    const std::string block = BuildRecipeBlock(events);
    if (block.empty()) return document;
    std::string out = document;
    // The insertion works on a copy, so a document without a closing tag comes back as it was.
    return InsertBeforeClose(out, block) ? out : document;
}

std::string ComposeIXMLWithManifest(const std::string& host, const std::string& manifestBlock)
{
    const size_t m = manifestBlock.size();
    if (m == 0) return host;
    std::string working = host.empty() ? std::string(kHead) + kClose + "\n" : host;
    if (working.size() < 9 || working.find(kClose) == std::string::npos) return host;
    // The insertion adds three bytes around the block and the test allows four. A 600000-byte host
    // with a 350000-byte manifest makes 950004, over the budget, so the recipe is taken out.
    if (working.size() + m + 4 > kIxmlBudgetBytes) {
        const std::string stripped = RemoveRecipeBlock(working);
        if (stripped.size() + m + 4 > kIxmlBudgetBytes) {
            LogLine("[Manifest] will not fit the iXML budget even alone (%zu b64) - skipping; %zu-byte host kept intact\n", m,
                        stripped.size());
            // Returns the host with its recipe still in it, not the stripped text: the recipe is
            // given up only when that makes room for the manifest.
            return host;
        }
        LogLine("[Manifest] dropping the recipe to fit the manifest (%zu + %zu > %zu) - the manifest carries the same events\n",
                    working.size(), m, kIxmlBudgetBytes);
        working = stripped;
    }
    return InsertBeforeClose(working, manifestBlock) ? working : host;
}

std::string ComposeDeliveredIXML(const std::string& host, const std::vector<Event>& events, const std::vector<Layer>& layers,
                                 const std::vector<std::string>& bannedFileIds, float t0, const std::string& printId,
                                 const std::vector<int32_t>& eventIds)
{
    (void)bannedFileIds;  // kept for callers; the manifest builder takes no banned list
    return ComposeIXMLWithManifest(host, BuildManifestBlock(events, layers, t0, printId, eventIds));
}
