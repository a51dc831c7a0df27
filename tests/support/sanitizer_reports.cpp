#include "support/sanitizer_reports.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace zktest {

void SendSanitizerReportsToTheLogPath()
{
    // GCC links UBSan as a library of its own beside AddressSanitizer's, with its own report file.
    // It reads its options' log_path, but hands it to AddressSanitizer's copy of the setter (the
    // name resolves there first) and keeps writing to the error output: its own setter is called
    // here. Each process writes to "<log_path>.<pid>", a forked child too.
    void* ubsan = dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!ubsan) return;
    std::string path;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* options = std::getenv(name);
        const std::string text = options ? options : "";
        const size_t at = text.rfind("log_path=");
        if (at == std::string::npos) continue;
        const size_t from = at + 9;
        path = text.substr(from, text.find_first_of(" :,", from) - from);
    }
    using SetReportPath = void (*)(const char*);
    if (!path.empty())
        if (auto set = reinterpret_cast<SetReportPath>(dlsym(ubsan, "__sanitizer_set_report_path"))) set(path.c_str());
    dlclose(ubsan);
}

}  // namespace zktest
