/*
 * Checks the words drawn from an event's keywords, pinned files or layers, and how a selection's
 * words are merged. The tests fill the global activeProject directly; the index passed beside an
 * event picks which layers belong to it. SelectionNameWords looks events up in activeProject by
 * index and fills two lists: the words found and those shared by the events asked.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "model/document_fixture.h"
#include "presets/event_name_words.h"

namespace {

using zktest::MakeEvent;
using zktest::MakeLayer;
using Words = std::vector<std::string>;

struct NameWords : zktest::DocumentTest {};

TEST_F(NameWords, KeywordsFilesOrLayers)
{
    Event e = MakeEvent(0, 1, ShapeType_Bloom);
    // The plus sign and capitals go, the minus word is an exclusion and is dropped, and the
    // underscore splits: "heavy_drops" gives two words.
    std::strcpy(e.keywords, "+Rain -Thunder heavy_drops");
    EXPECT_EQ(EventNameWords(e, -1), (Words{"rain", "heavy", "drops"}));

    Event bed = MakeEvent(0, 1, ShapeType_Bed);
    EXPECT_TRUE(EventNameWords(bed, 0).empty());  // no keywords, no files: nothing, layers unasked
    activeProject.events = {bed};
    activeProject.layers = {MakeLayer(0, 0, 1)};
    activeProject.layers[0].name = "Wind Loop.wav";
    EXPECT_TRUE(EventNameWords(bed, 0).empty());
    bed.pinnedFiles = {"/lib/Creek Flow.v2.wav", "/lib/birds.wav"};
    EXPECT_EQ(EventNameWords(bed, 0), (Words{"creek", "flow", "v2", "birds"}));

    Event clip = MakeEvent(0, 1, ShapeType_Clip);
    // Keywords made only of exclusions yield no words, so the pinned file names the Clip.
    std::strcpy(clip.keywords, "-only -excluded");
    std::strcpy(clip.pinnedFile, "/x/Glass Break.wav");
    EXPECT_EQ(EventNameWords(clip, 0), (Words{"glass", "break"}));
}

TEST_F(NameWords, FirstFourUnmutedLayers)
{
    Project& p = activeProject;
    p.events = {MakeEvent(0, 1, ShapeType_Bloom), MakeEvent(0, 1)};
    const char* names[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
    for (int i = 0; i < 6; i++) {
        Layer l = MakeLayer(0, 0, 1);
        l.name = names[i];
        p.layers.push_back(l);
        // The muted "bravo" uses up none of the four places, so "echo" still gets in and "foxtrot"
        // is the one cut.
        if (i == 1)
            p.layers.back().muted = 1;
    }
    p.layers.push_back(MakeLayer(1, 0, 1));
    p.layers.back().filepath = "/snd/other.wav";
    EXPECT_EQ(EventNameWords(p.events[0], 0), (Words{"alpha", "charlie", "delta", "echo"}));
    EXPECT_EQ(EventNameWords(p.events[1], 1), (Words{"other"}));  // the path when the name is empty
    EXPECT_TRUE(EventNameWords(p.events[0], -1).empty());
}

TEST_F(NameWords, SelectionWordsAndCommonWords)
{
    Project& p = activeProject;
    p.events = {MakeEvent(0, 1), MakeEvent(1, 1), MakeEvent(2, 1)};
    std::strcpy(p.events[0].keywords, "door slam");
    std::strcpy(p.events[1].keywords, "door wood");
    std::strcpy(p.events[2].keywords, "glass");
    Words all, common;
    // Index 9 is past the three events and is skipped; "door" occurs in both others, so it is
    // listed once in all and alone in common.
    SelectionNameWords({0, 1, 9}, all, common);
    EXPECT_EQ(all, (Words{"door", "slam", "wood"}));
    EXPECT_EQ(common, (Words{"door"}));

    SelectionNameWords({0}, all, common);
    EXPECT_EQ(common, (Words{"door", "slam"}));

    p.events[2].hero = 1;
    SelectionNameWords({0, 1, 2}, all, common);  // only the hero is asked
    EXPECT_EQ(all, (Words{"glass"}));
    EXPECT_EQ(common, (Words{"glass"}));

    // Both lists still hold "glass", so this shows they are cleared even for an empty selection.
    SelectionNameWords({}, all, common);
    EXPECT_TRUE(all.empty());
    EXPECT_TRUE(common.empty());
}

}  // namespace
