#pragma once
// The iXML texts of delivered files: an exported event's document, a variation take's UCS
// document, the recipe block inserted into a document, and the provenance manifest added within
// the size budget (the manifest wins over the recipe, which carries the same events).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Event;
struct Layer;

constexpr size_t kIxmlBudgetBytes = 950000;

// Empty when the events' recipe block is empty: an event document never exists without it.
std::string BuildEventIXML(const std::vector<Event>& events, const std::string& description);
std::string BuildUCSIXML(const std::string& description, const std::string& keywords, const std::string& catId,
                         const std::string& category, const std::string& subCategory);
std::string InsertRecipeBlock(const std::string& document, const std::vector<Event>& events);
std::string ComposeDeliveredIXML(const std::string& host, const std::vector<Event>& events, const std::vector<Layer>& layers,
                                 const std::vector<std::string>& bannedFileIds, float t0, const std::string& printId,
                                 const std::vector<int32_t>& eventIds);
// The budget step of ComposeDeliveredIXML with a given manifest block.
std::string ComposeIXMLWithManifest(const std::string& host, const std::string& manifestBlock);
