/*
 * Checks the iXML text builders byte for byte: the user block, the recipe placed after it, and the
 * manifest placed last before the closing root tag. Expected documents start from one shared head,
 * and large hosts are padded to exact sizes so the 950000-byte budget can be tested from both
 * sides. The recipe depends on a global switch, which the fixture turns back on after each test.
 */
#include "export/ixml_documents.h"

#include <gtest/gtest.h>

#include "ledger/provenance_switches.h"
#include "model/event.h"
#include "model/layer.h"

namespace {

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n  <IXML_VERSION>1.5</IXML_VERSION>\n  <PROJECT>Zelkora</PROJECT>\n";

struct IxmlDocuments : ::testing::Test {
    // Runs even when an assertion ends the test early, so a switch left off cannot empty the
    // recipes of later tests.
    void TearDown() override { embedProvenanceBlocks = true; }
};

// A host of exactly hostBytes whose recipe line (indentation, element, line feed) takes recipeLineBytes.
std::string HostWithRecipe(size_t hostBytes, size_t recipeLineBytes)
{
    // The fixed text takes 36 bytes: 2 spaces, a 16-byte opening tag, a 17-byte closing tag and
    // the line feed. A smaller recipeLineBytes would wrap the unsigned subtraction.
    const std::string recipe = "  <ZELKORA_RECIPE>" + std::string(recipeLineBytes - 36, 'r') + "</ZELKORA_RECIPE>\n";
    std::string host = kHead + "  <USER>\n    <Description>";
    const std::string tail = "</Description>\n  </USER>\n" + recipe + "</BWFXML>\n";
    host += std::string(hostBytes - host.size() - tail.size(), 'd') + tail;
    return host;
}

}  // namespace

TEST_F(IxmlDocuments, UcsDocumentEscapesAndUpperCases)
{
    // Only Category and SubCategory are upper-cased; CatID keeps its mixed case.
    EXPECT_EQ(BuildUCSIXML("Door & <gate>", "wood, \"creak\"", "DOORWood", "door", "wood"),
              kHead +
                  "  <USER>\n    <Description>Door &amp; &lt;gate&gt;</Description>\n"
                  "    <Keywords>wood, &quot;creak&quot;</Keywords>\n    <CatID>DOORWood</CatID>\n"
                  "    <Category>DOOR</Category>\n    <SubCategory>WOOD</SubCategory>\n"
                  "    <Designer>Zelkora</Designer>\n  </USER>\n</BWFXML>\n");
    // An empty description still gets its element, while the other empty fields are left out.
    EXPECT_EQ(BuildUCSIXML("", "", "", "", ""),
              kHead + "  <USER>\n    <Description></Description>\n    <Designer>Zelkora</Designer>\n  </USER>\n</BWFXML>\n");
}

TEST_F(IxmlDocuments, EventDocumentCarriesItsRecipeOrIsEmpty)
{
    std::vector<Event> events(1);
    const std::string doc = BuildEventIXML(events, "Hit");
    ASSERT_FALSE(doc.empty());
    // Searching backwards from position 0 can match only there, making this a prefix test.
    EXPECT_EQ(doc.rfind(kHead + "  <USER>\n    <Description>Hit</Description>\n    <Designer>Zelkora</Designer>\n  </USER>\n  <ZELKORA_RECIPE>", 0), 0u);
    EXPECT_EQ(doc.substr(doc.size() - 28), "</ZELKORA_RECIPE>\n</BWFXML>\n");
    EXPECT_EQ(BuildEventIXML({}, "Hit"), "");

    const std::string ucs = BuildUCSIXML("Take", "", "", "", "");
    const std::string withRecipe = InsertRecipeBlock(ucs, events);
    EXPECT_NE(withRecipe.find("  </USER>\n  <ZELKORA_RECIPE>"), std::string::npos);
    EXPECT_EQ(withRecipe.substr(withRecipe.size() - 28), "</ZELKORA_RECIPE>\n</BWFXML>\n");

    // Confidential delivery: no recipe, so no event document; the others come back unchanged.
    embedProvenanceBlocks = false;
    EXPECT_EQ(BuildEventIXML(events, "Hit"), "");
    EXPECT_EQ(InsertRecipeBlock(ucs, events), ucs);
    EXPECT_EQ(ComposeDeliveredIXML(ucs, events, std::vector<Layer>(1), {}, 0.0f, std::string(32, 'a'), {0}), ucs);
}

TEST_F(IxmlDocuments, ManifestPlacementAndHostsItCannotEnter)
{
    const std::string m = "<ZELKORA_MANIFEST enc=\"deflate\">QUJD</ZELKORA_MANIFEST>";
    EXPECT_EQ(ComposeIXMLWithManifest("", m), kHead + "  " + m + "\n</BWFXML>\n");
    EXPECT_EQ(ComposeIXMLWithManifest("<a>no close</a>", m), "<a>no close</a>");
    // A closing tag cut short before its bracket does not count as a place to insert.
    EXPECT_EQ(ComposeIXMLWithManifest("</BWFXML", m), "</BWFXML");
    // With two closing tags, the manifest goes before the last.
    EXPECT_EQ(ComposeIXMLWithManifest("x</BWFXML>\ny</BWFXML>\n", m), "x</BWFXML>\ny  " + m + "\n</BWFXML>\n");
    EXPECT_EQ(ComposeIXMLWithManifest("host</BWFXML>", ""), "host</BWFXML>");
}

TEST_F(IxmlDocuments, TheManifestWinsTheBudgetOverTheRecipe)
{
    const std::string manifest = "<ZELKORA_MANIFEST enc=\"raw\">" + std::string(60000 - 47, 'm') + "</ZELKORA_MANIFEST>";
    ASSERT_EQ(manifest.size(), 60000u);

    const std::string host = HostWithRecipe(900000, 20000);
    ASSERT_EQ(host.size(), 900000u);
    testing::internal::CaptureStdout();
    const std::string out = ComposeIXMLWithManifest(host, manifest);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("<ZELKORA_RECIPE>"), std::string::npos);
    // 940003 bytes: the manifest brings two spaces of indentation and a line feed with it.
    EXPECT_EQ(out.size(), 900000u - 20000u + 60000u + 3u);
    EXPECT_EQ(out.substr(out.size() - 60000 - 13), "  " + manifest + "\n</BWFXML>\n");
    EXPECT_NE(log.find("[Manifest] dropping the recipe to fit the manifest (900000 + 60000 > 950000)"), std::string::npos) << log;

    // Dropping this recipe frees only 5000 bytes, and 895000 + 60000 still exceeds 950000, so the
    // host comes back with its recipe.
    const std::string tight = HostWithRecipe(900000, 5000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ComposeIXMLWithManifest(tight, manifest), tight);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[Manifest] will not fit the iXML budget even alone (60000 b64) - skipping; 895000-byte host kept intact"),
              std::string::npos);

    // At the budget exactly the recipe stays.
    const std::string fits = HostWithRecipe(950000 - 60000 - 4, 1000);
    EXPECT_NE(ComposeIXMLWithManifest(fits, manifest).find("<ZELKORA_RECIPE>"), std::string::npos);
}
