#pragma once

// Structured storage ("compound file"): a tree of named storages and streams inside one file,
// the container of AAF files. The writer builds the tree in memory and lays it out as a
// version 3 file with 512-byte sectors; the reader takes version 3 and version 4 (4096-byte
// sector) files from a file on disk or from bytes in memory, checks every chain against the
// file's size and never follows a loop, and reads streams in pieces so that large streams need
// not be held in memory.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interchange/aaf/aaf_ids.h"

//-----------------------------------------------------------------------------
// Writing
//-----------------------------------------------------------------------------

struct CfbWriteNode {
    std::u16string name;
    bool isStorage = false;
    AafAuid clsid;                                  // storages only
    std::vector<uint8_t> data;                      // streams only
    std::vector<std::unique_ptr<CfbWriteNode>> children;

    CfbWriteNode* AddStorage(std::u16string childName, const AafAuid& childClsid);
    CfbWriteNode* AddStream(std::u16string childName, std::vector<uint8_t> bytes);
};

// The root storage (named "Root Entry") with the class given; headerClsid goes into bytes 8-23
// of the file header. Returns the whole file's bytes: version 3 with 512-byte sectors, or
// version 4 with 4096-byte sectors for sectorShift 12.
std::vector<uint8_t> CfbBuildFile(const CfbWriteNode& root, const AafAuid& headerClsid, int sectorShift = 9);

//-----------------------------------------------------------------------------
// Reading
//-----------------------------------------------------------------------------

struct CfbEntry {
    std::u16string name;
    bool isStorage = false;   // the root counts as a storage
    AafAuid clsid;
    uint64_t size = 0;        // streams
    uint32_t startSector = 0;
    std::vector<uint32_t> children;  // indices into the entry list, storages only
};

class CfbReader {
public:
    ~CfbReader();
    // Opens a file; false with a reason when it is not a readable compound file.
    bool OpenFile(const std::string& path, std::string* error);
    // Reads from bytes held by the caller for the reader's lifetime.
    bool OpenMemory(const uint8_t* bytes, size_t size, std::string* error);

    const std::vector<CfbEntry>& Entries() const { return entries_; }
    uint32_t RootIndex() const { return 0; }
    // The child of a storage with this exact name, or -1.
    int FindChild(uint32_t storage, const std::u16string& name) const;
    // A whole stream, when it is at most maxBytes long; false otherwise or when unreadable.
    bool ReadStream(uint32_t entry, std::vector<uint8_t>* out, uint64_t maxBytes) const;
    // Up to `count` bytes of a stream from `offset`; returns the bytes read (0 at the end or on
    // a broken chain).
    size_t ReadStreamAt(uint32_t entry, uint64_t offset, uint8_t* buffer, size_t count) const;

private:
    bool Load(std::string* error);
    bool ReadAt(uint64_t offset, void* buffer, size_t count) const;
    bool ChainOf(uint32_t start, const std::vector<uint32_t>& table, uint64_t maxLength,
                 std::vector<uint32_t>* chain) const;
    const std::vector<uint32_t>* StreamChain(uint32_t entry) const;

    FILE* file_ = nullptr;
    const uint8_t* memory_ = nullptr;
    uint64_t fileSize_ = 0;
    uint32_t sectorSize_ = 512;
    uint32_t miniSectorSize_ = 64;
    uint32_t miniCutoff_ = 4096;
    std::vector<uint32_t> fat_, miniFat_, miniStreamChain_;
    std::vector<CfbEntry> entries_;
    mutable std::vector<std::vector<uint32_t>> chains_;  // per entry, filled on first read
    mutable std::vector<uint8_t> chainBuilt_;
    std::vector<uint8_t> miniData_;  // the mini stream (all small streams), read once at open
    // Name lookup of storages with many children, made on first use.
    mutable std::vector<std::unique_ptr<std::vector<std::pair<std::u16string, uint32_t>>>> sortedChildren_;
};
