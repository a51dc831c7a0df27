#include "base/folder_walk.h"

#include <filesystem>

namespace fs = std::filesystem;

void MoveFolderEntry(const std::string& from, const std::string& to, std::error_code& ec)
{
    fs::rename(fs::path(from), fs::path(to), ec);
    if (!ec || ec != std::errc::cross_device_link) return;
    ec.clear();
    fs::copy(fs::path(from), fs::path(to), fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(fs::path(to), ignored);  // a half copy must not block the next attempt
        return;
    }
    fs::remove_all(fs::path(from), ec);
}
