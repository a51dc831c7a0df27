#pragma once
// What the fuzz targets share: a check that stops the run where it fails, and a folder of the
// process for the files a target writes.
#include <stdlib.h>

#include <string>

namespace fuzz {

inline void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

// A fresh folder under /tmp named from the prefix, made on the first call of the process.
inline const std::string& ProcessFolder(const char* prefix)
{
    static const std::string folder = [prefix] {
        std::string name = std::string("/tmp/") + prefix + "_XXXXXX";
        Check(mkdtemp(name.data()) != nullptr);
        return name;
    }();
    return folder;
}

}  // namespace fuzz
