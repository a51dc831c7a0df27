// Returned AAF files come from other programs and other machines: the reader must take any
// bytes without crashing, without unbounded allocation or recursion, and what it loads must be
// walkable and its streams readable in pieces.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "interchange/aaf/aaf_document.h"

namespace {

size_t Walk(const AafFile& file, const AafObject* obj, int depth)
{
    if (!obj || depth > kAafMaxDepth + 2) return 0;
    size_t seen = 1;
    for (const AafProperty& p : obj->properties) {
        int64_t i;
        std::string s;
        AafGetInt(obj, p.pid, &i);
        AafGetString(obj, p.pid, &s);
        AafAuid type;
        std::vector<uint8_t> value;
        AafGetIndirect(obj, p.pid, &type, &value, nullptr);
        for (const AafObject* child : p.objects) seen += Walk(file, child, depth + 1);
        if (p.form == AafStoredForm::DataStream) {
            uint8_t buffer[4096];
            uint64_t size = AafStreamSize(file, obj, p.pid);
            for (uint64_t at = 0; at < size && at < (1u << 20);) {
                size_t got = ReadAafStream(file, obj, p.pid, at, buffer, sizeof buffer);
                if (got == 0) break;
                at += got;
            }
        }
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AafFile file;
    std::string error;
    bool ok = OpenAafMemory(data, size, &file, &error);
    // Every stream of the container, whether or not it held an AAF header.
    const auto& entries = file.storage.Entries();
    std::vector<uint8_t> bytes;
    for (uint32_t e = 0; e < entries.size(); ++e) file.storage.ReadStream(e, &bytes, 1u << 20);
    // What a damaged file leaves out is named, but never more than a screenful.
    fuzz::Check(file.doc.dropped.size() <= 64);
    if (!ok) return 0;
    Walk(file, file.doc.metaDictionary, 0);
    Walk(file, file.doc.header, 0);
    for (AafObject* mob : AafMobs(file.doc)) {
        AafMobId id;
        AafGetMobId(mob, aafpid::kMobId, &id);
    }
    return 0;
}
