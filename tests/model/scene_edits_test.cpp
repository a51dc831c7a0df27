/*
 * Checks that edits to the scene list leave each event linked to the scene it had before.
 * Event::sceneLink is an index into Project::scenes, so inserting or erasing a scene must renumber
 * the links behind it. The tests start from ThreeScenesWithLinks, edit the list and compare Links
 * with the expected indexes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "model/project.h"
#include "model/scene_edits.h"

namespace {

Scene MakeScene(const char* name, float in, float out)
{
    Scene s;
    std::strncpy(s.name, name, sizeof(s.name) - 1);
    s.inTime = in;
    s.outTime = out;
    return s;
}

// Gives one event without a scene, one in A, one in B and two in C.
void ThreeScenesWithLinks(Project& p)
{
    p.scenes = {MakeScene("A", 0, 10), MakeScene("B", 10, 20), MakeScene("C", 20, 30)};
    for (int32_t link : {-1, 0, 1, 2, 2}) {
        Event e;
        e.sceneLink = link;
        p.events.push_back(e);
    }
}

std::vector<int32_t> Links(const Project& p)
{
    std::vector<int32_t> out;
    for (const Event& e : p.events)
        out.push_back(e.sceneLink);
    return out;
}

// Links at or above the new index go up by one: inserting at 1 turns -1, 0, 1, 2, 2 into -1, 0, 2,
// 3, 3.
TEST(SceneEdits, InsertKeepsTimeOrderAndRepointsLaterLinks)
{
    struct Case { float in; int32_t at; std::vector<int32_t> links; };
    const Case cases[] = {
        {5, 1, {-1, 0, 2, 3, 3}},   // between A and B
        {-1, 0, {-1, 1, 2, 3, 3}},  // before everything
        {40, 3, {-1, 0, 1, 2, 2}},  // after everything: nothing moves
        {10, 2, {-1, 0, 1, 3, 3}},  // equal in time: the older scene keeps its index
    };
    for (const Case& c : cases) {
        Project p;
        ThreeScenesWithLinks(p);
        const int32_t at = InsertScene(p, MakeScene("N", c.in, c.in + 1));
        EXPECT_EQ(at, c.at) << c.in;
        EXPECT_STREQ(p.scenes[at].name, "N");
        EXPECT_EQ(Links(p), c.links) << c.in;
        for (size_t i = 1; i < p.scenes.size(); ++i)
            EXPECT_LE(p.scenes[i - 1].inTime, p.scenes[i].inTime);
    }
}

TEST(SceneEdits, EraseUnlinksItsEventsAndShiftsLaterOnes)
{
    Project p;
    ThreeScenesWithLinks(p);
    EraseScene(p, 0);
    // Link 0 becomes -1, while 1 and 2 move down to 0 and 1.
    EXPECT_EQ(Links(p), (std::vector<int32_t>{-1, -1, 0, 1, 1}));
    ASSERT_EQ(p.scenes.size(), 2u);
    EXPECT_STREQ(p.scenes[0].name, "B");

    EraseScene(p, 7); // out of range: nothing
    EXPECT_EQ(p.scenes.size(), 2u);
}

} // namespace
