#pragma once
// A small tmpfs mounted for one test, for writes that fill the disk; unmounted when it goes. Where
// mounting is not allowed (not root), skip says why.
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace zktest {

struct SmallDisk {
    std::filesystem::path root;
    std::string skip;  // why there is none
    SmallDisk(const std::filesystem::path& at, const char* size)
    {
        std::filesystem::create_directories(at);
        const std::string options = std::string("size=") + size;
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0)
            skip = std::string("cannot mount a small tmpfs here (") + std::strerror(errno) + "); run as root to test full disks";
        else
            root = at;
    }
    ~SmallDisk()
    {
        if (!root.empty()) umount2(root.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    // Fills the disk until bytes are left free.
    void LeaveFree(uint64_t bytes, const std::string& name = "filler") const
    {
        const std::filesystem::space_info room = std::filesystem::space(root);
        if (room.available <= bytes) return;
        std::FILE* f = std::fopen((root / name).c_str(), "wb");
        if (!f) return;
        const std::string block(1 << 20, 'f');
        uint64_t left = room.available - bytes;
        while (left > 0) {
            const size_t n = size_t(std::min<uint64_t>(left, block.size()));
            if (std::fwrite(block.data(), 1, n, f) != n) break;
            left -= n;
        }
        std::fclose(f);
    }
};

}  // namespace zktest
