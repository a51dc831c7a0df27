/*
 * Hands out one process-wide mutex, built on the first call.
 */
#include "base/sound_file_lock.h"

std::mutex& SoundFileOpenLock()
{
    static std::mutex lock;
    return lock;
}
