#include "platform/heap_settings.h"

#include <malloc.h>

void ConfigureAudioHeap()
{
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
}
