#include "picture/picture_decoder.h"

void StartPictureDecoder() {}

void StopPictureDecoder()
{
    PictureOutputState& s = GetPictureOutputState();
    if (s.decoderThread.joinable()) {
        s.decoderStop = 1;
        s.decoderThread.join();
        s.decoderStop = 0;
    }
    std::lock_guard<std::mutex> lock(s.frameStoreLock);
    s.slots.clear();
    s.slotsReady = false;
    s.lastShownPts = -1.0;
}
