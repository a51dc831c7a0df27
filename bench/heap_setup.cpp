// The benchmarks run with the program's heap settings (main sets them before anything else).
#include "platform/heap_settings.h"

namespace {

const bool heapConfigured = [] {
    ConfigureAudioHeap();
    return true;
}();

}  // namespace
