#pragma once

#include <mutex>

// libsndfile keeps the error of an open that failed in globals of its own (for its error text of
// a null handle), written by whichever thread's open failed: opens on several threads at once
// would race there. Every sf_open of the program holds this lock; it is held for the header read
// alone.
std::mutex& SoundFileOpenLock();
