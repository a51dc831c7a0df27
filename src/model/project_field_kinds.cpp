/*
 * Compares the kind of each JSON member with a sample that this program's own writer produced, so
 * no separate schema has to be kept. WrittenProject builds and indexes that sample on first use,
 * and a Checker then walks the read value and the sample side by side. CheckProjectFieldKinds goes
 * through the top-level members and separates damage in the content from settings that fall back,
 * while CheckFieldKinds treats every mismatch as a fallback.
 */
#include "model/project_field_kinds.h"

#include <cstring>
#include <set>
#include <string_view>
#include <unordered_map>

#include "model/layer.h"
#include "model/path_remap.h"
#include "model/project.h"
#include "model/project_file.h"
#include "picture/trace_analysis.h"

namespace {

// Where the document's content lives: a member of another kind in these is damage.
const char* const kContentMembers[] = {"events", "results", "userShapes", "fileRefs", "trackLayout",
                                       "scenes", "optical", "linkedGroups"};

// A project as this program writes it, with one of every record.
const WrittenFieldKinds& WrittenProject()
{
    // Built in place on the first call, because the index holds addresses into its own root and
    // the type cannot be copied.
    static const WrittenFieldKinds kinds([] {
        Project project;
        // Each list gets one record, because Checker does not look into a list whose sample is
        // empty.
        project.events.emplace_back();
        project.layers.emplace_back();
        project.layers.back().filepath = "a.wav";
        project.layers.back().fileId = "a";
        project.userShapes.emplace_back();
        project.trackLayout.busCount = kMaxBusses;  // every "group<n>" a file can hold, each with a labelled slot
        for (Bus& bus : project.trackLayout.busses) {
            bus.trackGroupCount = 1;
            bus.trackGroups[0].n = 1;
            bus.trackGroups[0].label[0] = 'a';
        }
        project.bannedFiles = {"b.wav"};
        project.bannedFileIds = {"b"};
        const std::vector<std::string> libraries = {"library"};
        const std::vector<Scene> scenes(1);
        const std::set<std::string> groups = {"group"};
        TraceAnalysis trace;
        // BuildProjectText leaves "optical" out unless the trace is valid and has a frame, so both
        // are set.
        trace.valid = 1;
        trace.frames.emplace_back();
        trace.events.emplace_back();
        ProjectSaveArgs args;
        args.project = &project;
        args.libraryPaths = &libraries;
        args.scenes = &scenes;
        args.linkedGroups = &groups;
        args.traceAnalysis = &trace;
        std::string text = BuildProjectText(args, std::string(), PathRemapTable());
        // A file reference carries its fingerprint and size once the registry knows them.
        const size_t refs = text.find("\"fileRefs\"");
        const std::string id = "\"id\": \"a\"";
        // The search starts at the fileRefs section, so the same id text further up is not taken;
        // without that section npos is carried on and the text stays as it is.
        const size_t at = refs == std::string::npos ? refs : text.find(id, refs);
        // Inserted right behind the id's value, so the two members land in the same object: "id":
        // "a", "hash": "1", "size": "1".
        if (at != std::string::npos) text.insert(at + id.size(), ", \"hash\": \"1\", \"size\": \"1\"");
        return text;
    }());
    return kinds;
}

// Where a value sits, put into words only when it is reported.
struct PathPart {
    // Parts live on the stack of the Check calls that made them, each pointing at its caller's
    // part, so a path costs no allocation until something is reported.
    const PathPart* parent;
    std::string_view name;  // empty for an element
    size_t index;
};

// Recurses to the outermost part first and appends on the way back. Only the first name gets
// quotes: events, element 2, member gain gives "events"[2].gain.
std::string PathText(const PathPart* part)
{
    if (!part) return std::string();
    std::string text = PathText(part->parent);
    if (part->name.empty()) return text + "[" + std::to_string(part->index) + "]";
    return text + (text.empty() ? "\"" : ".") + std::string(part->name) + (text.empty() ? "\"" : "");
}

const char* KindName(JsonKind kind)
{
    switch (kind) {
    case JsonKind::Null: return "null";  // never written by this program
    case JsonKind::Bool: return "true or false";
    case JsonKind::Number: return "a number";
    case JsonKind::String: return "a text";
    case JsonKind::Array: return "a list";
    case JsonKind::Object: return "an object";
    }
    return "?";
}

bool KindsAgree(JsonKind found, JsonKind written)
{
    const auto scalarFlag = [](JsonKind k) { return k == JsonKind::Bool || k == JsonKind::Number; };
    return found == written || (scalarFlag(found) && scalarFlag(written));
}

// Walks a value against its sample and files each mismatch in out. The caller sets content before
// each walk, and it holds for the whole subtree.
struct Checker {
    const WrittenFieldKinds& written;
    ProjectFieldKinds& out;
    bool content = false;

    // False when damage was found (the check stops there).
    bool Check(const JsonValue& value, const JsonValue& expected, const PathPart* path)
    {
        if (!KindsAgree(value.kind, expected.kind)) {
            // A text in fps, for example, gives: "fps" as a text where a number belongs.
            std::string what = PathText(path) + " as " + KindName(value.kind) + " where " + KindName(expected.kind) + " belongs";
            if (content) {
                out.damage = std::move(what);
                return false;
            }
            // The mismatched value is not entered, but true lets the walk go on to its neighbours.
            out.fallbacks.push_back(std::move(what));
            return true;
        }
        if (value.kind == JsonKind::Object && expected.kind == JsonKind::Object) {
            for (size_t j = 0; j < value.members.size(); ++j) {
                const auto& member = value.members[j];
                // Records are mostly written in the order this program writes them: the member
                // at the same place is tried before the look-up by name.
                const JsonValue* kind = j < expected.members.size() && expected.members[j].first == member.first
                                            ? &expected.members[j].second
                                            : written.Member(expected, member.first.view());
                // A name the sample does not have is skipped together with all below it.
                if (!kind) continue;
                if (member.second.kind == kind->kind && kind->kind != JsonKind::Object && kind->kind != JsonKind::Array)
                    continue;  // a number, text or flag where one belongs: the bulk of every record
                const PathPart part{path, member.first.view(), 0};
                if (!Check(member.second, *kind, &part)) return false;
            }
        }
        else if (value.kind == JsonKind::Array && expected.kind == JsonKind::Array && !expected.items.empty()) {
            // The first sample element stands for all elements of the list, whatever their number.
            const JsonValue& element = expected.items[0];
            const bool scalar = element.kind != JsonKind::Object && element.kind != JsonKind::Array;
            // Flags where numbers belong do not leave here; they go through the loop, where
            // KindsAgree accepts them.
            if (scalar && value.items.Alike() && value.items[0].kind == element.kind)
                return true;  // a curve read as numbers only: judged by its first
            for (size_t i = 0; i < value.items.size(); ++i) {
                if (value.items[i].kind == element.kind && element.kind != JsonKind::Object &&
                    element.kind != JsonKind::Array)
                    continue;  // the common case of long lists of numbers, at no cost
                const PathPart part{path, std::string_view(), i};
                if (!Check(value.items[i], element, &part)) return false;
            }
        }
        return true;
    }
};

}  // namespace

WrittenFieldKinds::WrittenFieldKinds(const std::string& writtenText) : root(ParseJson(writtenText))
{
    // Walks the tree with its own stack instead of recursion and gives each object an entry in
    // members, keyed by its address.
    std::vector<const JsonValue*> pending{&root};
    while (!pending.empty()) {
        const JsonValue& value = *pending.back();
        // The reference leads into root and not into pending, so it survives this pop and the
        // pushes below.
        pending.pop_back();
        if (value.kind == JsonKind::Object) {
            auto& byName = members[&value];
            for (const auto& member : value.members) {
                // The key is a view of the name held in root, which must therefore stay unchanged.
                // Of two members with the same name the first is kept.
                byName.emplace(member.first.view(), &member.second);
                pending.push_back(&member.second);
            }
        }
        for (const JsonValue& item : value.items) pending.push_back(&item);
    }
}

// Finds objects by address, so object has to be a node of this sample; an equal object from
// elsewhere gives nullptr, as an unknown name does.
const JsonValue* WrittenFieldKinds::Member(const JsonValue& object, std::string_view name) const
{
    const auto byName = members.find(&object);
    if (byName == members.end()) return nullptr;
    const auto found = byName->second.find(name);
    return found == byName->second.end() ? nullptr : found->second;
}

std::vector<std::string> CheckFieldKinds(const JsonValue& value, const WrittenFieldKinds& written)
{
    ProjectFieldKinds result;
    // content stays false here, so damage is never set and the walk covers the whole value.
    Checker checker{written, result};
    checker.Check(value, written.root, nullptr);
    return std::move(result.fallbacks);
}

ProjectFieldKinds CheckProjectFieldKinds(const JsonValue& root)
{
    ProjectFieldKinds result;
    const WrittenFieldKinds& written = WrittenProject();
    Checker checker{written, result};
    for (const auto& member : root.members) {
        const JsonValue* expected = written.Member(written.root, member.first.view());
        if (!expected) continue;
        checker.content = false;
        for (const char* key : kContentMembers) checker.content = checker.content || member.first == key;
        const PathPart part{nullptr, member.first.view(), 0};
        // The first damage ends the check, so fallbacks then holds only the settings found before
        // it.
        if (!checker.Check(member.second, *expected, &part)) break;
    }
    return result;
}
