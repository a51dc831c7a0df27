#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct Event;

// Words for proposing names of things made from events (recipes, chains, bounces, variations).

// The words of one event: its keywords, else its files, else its first four unmuted layers.
// eventIndex may be negative for an event that is not in the project (then layers are not asked).
std::vector<std::string> EventNameWords(const Event& event, int32_t eventIndex);
// All words of the selected events (only the hero events when any is selected), and the words
// they have in common. Both outputs are emptied first.
void SelectionNameWords(const std::set<int32_t>& selection, std::vector<std::string>& allWords,
                        std::vector<std::string>& commonWords);
