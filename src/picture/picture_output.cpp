#include "picture/picture_output.h"

PictureOutputState pictureOutputState;

namespace {

// Until the picture output is built it only remembers what it would follow.
SDL_Window* pictureMainWindow = nullptr;
const Relaxed<int64_t>* pictureAudioClock = nullptr;

}  // namespace

void SetPictureMainWindow(SDL_Window* window) { pictureMainWindow = window; }

void SetPictureAudioClock(const Relaxed<int64_t>* samplePosition) { pictureAudioClock = samplePosition; }

void ShutdownPictureOutput()
{
    pictureMainWindow = nullptr;
    pictureAudioClock = nullptr;
}
