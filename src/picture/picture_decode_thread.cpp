// Decodes a video on a thread of its own and keeps the frames around the wanted time as textures
// in the shared picture state. StartPictureDecoder launches the thread and StopPictureDecoder
// joins it; in between, the loop compares the store with the target, seeks if decoding on won't
// do, reads a frame and uploads it. A slot goes from 0 (free) to 1 (being filled), 3 (uploaded,
// fence pending) and 2 (ready). The frame-store lock guards the slots.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "picture/picture_colour.h"
#include "picture/picture_decoder.h"
#include "picture/playhead_slack.h"

namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Needs the frame-store lock and the context that made the textures.
void DestroySlots(PictureOutputState& s)
{
    for (auto& slot : s.slots)
        for (GLuint& t : slot.textures)
            if (t) glDeleteTextures(1, &t), t = 0;
    s.slots.clear();
}

GLuint MakePlane(int w, int h, bool wide)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, wide ? GL_R16 : GL_R8, w, h, 0, GL_RED, wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return glGetError() == GL_NO_ERROR ? t : 0;
}

// Called with the frame-store lock held. Planar layout only: the FFmpeg back-end's. A slot's
// textures are made when it is first filled: making the whole store at once (up to 96 frames)
// held back the first picture by a quarter of a second or more under software rendering.
bool AllocatePictureSlots(PictureOutputState& s, const PictureFrameFormat& f, int count)
{
    // Compares with the stored format, so the caller may overwrite frameFormat only after this
    // call. A result of true means that the slots were replaced and pointers to the old ones are
    // dead.
    const PictureFrameFormat& old = s.frameFormat;
    if (!s.slots.empty() && old.layout == f.layout && old.textureWidth == f.textureWidth &&
        old.textureHeight == f.textureHeight && old.bitDepth == f.bitDepth && static_cast<int>(s.slots.size()) == count)
        return false;
    DestroySlots(s);
    s.lastShownPts = -1.0;
    s.slots.resize(count);
    return true;
}

// A frame uploaded into its slot, waiting for the GPU to have the pixels before the output may
// show it. The decoder goes on meanwhile: where the GPU is software, every window's drawing of
// the process runs through one queue, and the fence passes only after the presents queued ahead.
struct PendingUpload
{
    // Points into the slot vector, so an entry must be dropped whenever the vector is rebuilt.
    PictureFrameSlot* slot;
    GLsync fence;
    double pts, decodeMs, startedAt, target;
    bool early;
};

// Marks ready the uploads whose fence has passed.
void PublishUploads(PictureOutputState& s, std::vector<PendingUpload>& pending)
{
    for (size_t i = 0; i < pending.size();) {
        PendingUpload& p = pending[i];
        // A timeout of 0 only polls. Any other result, a failed wait included, publishes the slot,
        // which therefore can't stay stuck in state 3. The lock is taken here, so callers must not
        // hold it.
        const GLenum r = glClientWaitSync(p.fence, 0, 0);
        if (r == GL_TIMEOUT_EXPIRED) {
            ++i;
            continue;
        }
        glDeleteSync(p.fence);
        {
            std::lock_guard<std::mutex> lock(s.frameStoreLock);
            p.slot->state = 2;
        }
        PictureTrace("D,%.4f,up,%.4f,%.2f,%.2f,%d,%.4f", QpcSeconds(), p.pts, p.decodeMs,
                     (QpcSeconds() - p.startedAt) * 1000.0, p.early ? 1 : 0, p.target);
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Fences of uploads whose slots are gone (frame-store lock held).
void DropUploads(std::vector<PendingUpload>& pending)
{
    for (PendingUpload& p : pending) glDeleteSync(p.fence);
    pending.clear();
}

// The slot's three planes for the format, made unless it has them. Frame-store lock held.
bool MakeSlotTextures(PictureFrameSlot& slot, const PictureFrameFormat& f)
{
    if (slot.textures[0] && slot.textures[1] && slot.textures[2]) return true;
    const bool wide = f.bitDepth > 8;
    const int size[3][2] = {{f.textureWidth, f.textureHeight}, {f.chromaWidth, f.chromaHeight}, {f.chromaWidth, f.chromaHeight}};
    for (int i = 0; i < 3; ++i)
        if (!slot.textures[i]) slot.textures[i] = MakePlane(size[i][0], size[i][1], wide);
    return slot.textures[0] && slot.textures[1] && slot.textures[2];
}

void UploadPlane(GLuint texture, const uint8_t* data, int stride, int w, int h, int bytes)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The row length counts samples, not bytes: a stride of 4096 with two-byte samples is 2048.
    // This skips the padding at each row's end.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, stride / bytes);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED, bytes == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

}  // namespace

void PictureDecodeThread(std::string path, int quality)
{
    PictureOutputState& s = GetPictureOutputState();
    SDL_Window* window = s.pictureWindow.load();
    bool haveContext = window && s.decoderContext && SDL_GL_MakeCurrent(window, static_cast<SDL_GLContext>(s.decoderContext)) == 0;
    const bool draft = quality == 1;
    PictureFrameFormat format;
    std::string error;
    PictureDecoderFF* dec = haveContext ? OpenPictureDecoderFF(path, format, error, draft) : nullptr;
    if (!dec) {
        std::string text = "cannot decode this video for the output";
        if (!error.empty()) text += " (" + error + ")";
        SetPictureError(text.c_str());
        if (haveContext) SDL_GL_MakeCurrent(window, nullptr);
        return;
    }
    const double frameDuration = static_cast<double>(format.frameRateDen) / static_cast<double>(format.frameRateNum);
    const double seekAhead = 2.5 * frameDuration;
    PictureTrace("D,%.4f,open,ffmpeg,%dx%d,%.3f,%d", QpcSeconds(), format.cropWidth, format.cropHeight,
                 1.0 / frameDuration, format.bitDepth);
    // -1 stands for none in these times. pendingSeek holds the time a seek is still decoding
    // towards.
    double lastDecoded = -1.0, pendingSeek = -1.0, firstAfterSeekPts = -1.0, lastSeekTime = -1.0;
    bool firstAfterSeek = false, endOfStream = false;
    // After a step backwards while stopped, the frames just before the new target are decoded
    // too (a second seek to a little earlier), so further backward steps find them stored.
    double backfillFrom = -1.0, backfillTo = -1.0, windowFrom = -1.0, windowTo = -1.0;
    bool backfilling = false;
    std::vector<uint8_t> scaled[3];
    std::vector<PendingUpload> pending;

    while (!s.decoderStop.load()) {
        PublishUploads(s, pending);
        double target = s.targetTime.load();
        bool playing = s.targetPlaying.load();
        {
            // Stopped, the transport's position wins over targetTime, moved to the clip's own
            // time: 12 s with the video starting at 10 s is 2 s.
            std::lock_guard<std::mutex> lock(s.transportLock);
            if (s.transportValid && !s.transport.playing) {
                target = s.transport.positionSeconds - s.transport.videoStartSeconds;
                playing = false;
            }
        }
        if (backfilling && (playing || target < windowFrom - frameDuration || target > windowTo + 1.0))
            backfilling = false;
        if (target < 0.0 || (format.durationSeconds > 0.0 && target >= format.durationSeconds)) {
            Sleep(4);
            continue;
        }
        const double lookahead = playing ? (draft ? 0.15 : 0.3) : 0.0;
        bool haveCurrent = false;
        double ahead = -1.0;
        // Stopped, the frame the window picks for the target (the one under it on the frame grid)
        // must be in the store: the frame before, however close, is not it.
        const double grid = (std::floor((target + PlayheadSlack(target)) / frameDuration) + 0.5) * frameDuration;
        {
            // Slack aside, a target of 1.01 at 25 fps has the grid value 1.02, so a stored time
            // above 0.98 and up to 1.02 counts: 1.00 does, 0.96 doesn't. State 3 counts too, or a
            // frame waiting for its fence would be decoded twice.
            std::lock_guard<std::mutex> lock(s.frameStoreLock);
            if (!s.slots.empty()) ahead = ContiguousFramesAhead(s.slots, target, frameDuration);
            // Playing, the frame under the target is current until the stored frame after it
            // starts: a variable-rate clip's longer frames, held for a nominal frame only, sent
            // the decoder back to the key frame again and again in their last milliseconds.
            if (playing) haveCurrent = ahead >= 0.0;
            else
                for (const auto& slot : s.slots)
                    if ((slot.state == 2 || slot.state == 3) && slot.pts <= grid + 0.0001 && slot.pts > grid - frameDuration)
                        haveCurrent = true;
        }
        // Stopped with the decoder already near the target, about 0.12 s beyond it is decoded too,
        // so the next forward steps find their frames stored.
        bool nearLast = !playing && target - frameDuration <= lastDecoded && lastDecoded < target + 0.12;
        bool need = !haveCurrent || (playing && ahead < target + lookahead) || (nearLast && ahead < target + 0.12);
        if (!(backfilling && haveCurrent) && !need) {
            const bool rangeSet = backfillFrom >= 0.0;
            // The backfill starts only once nothing else is needed, and only if the target is
            // still in the range or at most two frames past its end. Clearing the range on success
            // keeps it from starting again.
            if (!playing && rangeSet && backfillFrom <= target && target <= backfillTo + 2 * frameDuration &&
                SeekPictureDecoderFF(dec, backfillFrom)) {
                backfilling = true;
                windowFrom = backfillFrom;
                windowTo = backfillTo;
                pendingSeek = -1.0;
                endOfStream = false;
                PictureTrace("D,%.4f,backfill,%.4f,%.4f", QpcSeconds(), backfillFrom, backfillTo);
                backfillFrom = backfillTo = -1.0;
                continue;
            }
            if (!playing && rangeSet) {
                backfillFrom = backfillTo = -1.0;
                if (backfilling) continue;
            }
            Sleep(2);
            continue;
        }
        // Near the end the lookahead can't be filled, so the loop waits here instead of reading
        // on. A missing frame before lastDecoded still gets past this to the seek choice.
        if (endOfStream && (haveCurrent || target >= lastDecoded)) {
            Sleep(4);
            continue;
        }
        double now = QpcSeconds();
        // No seek is made while a backfill runs with the target's frame stored, and the first read
        // starts with one. After that, decoding on is preferred unless the decoder is past a
        // missing frame or the target is more than 2.5 frames ahead.
        bool seek;
        if (backfilling && haveCurrent) {
            seek = false;
        } else if (lastDecoded < 0.0) {
            seek = true;
        } else if (pendingSeek >= 0.0) {
            // A seek under way is repeated only if it landed past the target, or the target ran
            // more than 2 s ahead or moved back behind the decoder. The 50 ms spacing leaves time
            // to decode between seeks while the target keeps moving.
            bool again = (firstAfterSeekPts >= 0.0 && firstAfterSeekPts - frameDuration / 2 > target) ||
                         target > pendingSeek + 2.0 || (!haveCurrent && lastDecoded - frameDuration / 2 > target);
            seek = again && now - lastSeekTime >= 0.05;
            if (!again) pendingSeek = target;
        } else {
            seek = (!haveCurrent && lastDecoded - frameDuration / 2 > target) || target > lastDecoded + seekAhead;
        }
        if (seek) {
            // Remembers the stretch before a backward step: for a target of 3.00 at 25 fps, 2.60
            // to 2.98.
            if (!playing && lastDecoded >= 0.0 && lastDecoded - frameDuration / 2 > target) {
                backfillFrom = std::max(target - 0.4, 0.0);
                backfillTo = target - frameDuration / 2;
            } else {
                backfillFrom = backfillTo = -1.0;
            }
            backfilling = false;
            if (!SeekPictureDecoderFF(dec, target)) {
                Sleep(10);
                continue;
            }
            pendingSeek = target;
            firstAfterSeekPts = -1.0;
            lastSeekTime = now;
            firstAfterSeek = true;
            endOfStream = false;
            PictureTrace("D,%.4f,seek,%.4f,%d", now, target, haveCurrent ? 1 : 0);
        }
        PictureDecodedFrame fr{};
        double t0 = QpcSeconds();
        int rc = ReadPictureFrameFF(dec, fr);
        if (rc == 0) {
            endOfStream = true;
            pendingSeek = -1.0;
            continue;
        }
        if (rc < 0) {
            SetPictureError("the video decoder stopped");
            // Outside a backfill, lastDecoded at -1 makes the choice above fall to a new seek,
            // which is how reading resumes after an error.
            lastDecoded = pendingSeek = -1.0;
            Sleep(50);
            continue;
        }
        double decodeMs = (QpcSeconds() - t0) * 1000.0;
        double pts = fr.pts;
        lastDecoded = pts;
        // With an end of 2.98 the frame at 2.96 is the last, as it reaches 3.00.
        if (backfilling && pts + frameDuration > windowTo) backfilling = false;
        bool early = false;
        if (pendingSeek >= 0.0) {
            if (firstAfterSeekPts < 0.0) firstAfterSeekPts = pts;
            // The seek has arrived when the frame's end lies past its target. Of the frames before
            // that, playing drops all but the first, which is stored early if nothing current is
            // held; stopped, the first is stored early and the rest face the range test below.
            if (pendingSeek + 1e-6 < pts + frameDuration) {
                pendingSeek = -1.0;
                firstAfterSeek = false;
            } else if (playing) {
                if (!(firstAfterSeek && !haveCurrent)) continue;
                early = true;
                firstAfterSeek = false;
            } else {
                early = firstAfterSeek;
                firstAfterSeek = false;
            }
        }
        if (!early) {
            // Playing at 10 s, 25 fps and outside Draft, this keeps 9.94 to 10.42. Stopped, the
            // 0.4 s of backfill fits within even the draft's 0.5 s, so its frames aren't thrown
            // away.
            double lo = playing ? target - 1.5 * frameDuration : target - (draft ? 0.5 : 1.5);
            double hi = playing ? target + 3 * frameDuration + lookahead : target + 0.5;
            if (pts < lo || pts > hi) continue;
        }
        PictureFrameFormat f = format;
        // Sizes follow the decoded frame, not the opened file, and halves round up: 1919 gives
        // 960.
        f.textureWidth = f.cropWidth = fr.cpuHalf ? (fr.width + 1) / 2 : fr.width;
        f.textureHeight = f.cropHeight = fr.cpuHalf ? (fr.height + 1) / 2 : fr.height;
        f.cropX = f.cropY = 0;
        std::string pixelError;
        if (!CheckPicturePixelFormat(fr.pixelFormat, f, pixelError)) {
            SetPictureError(pixelError.c_str());
            Sleep(100);
            continue;
        }
        // Colour space 2 and range 0 mean unspecified, so the values found at opening stay.
        if (fr.colourSpace != 2) f.matrix = ColourMatrixFor(fr.colourSpace, f.textureHeight);
        if (fr.colourRange != 0) f.fullRange = fr.colourRange == 2;
        const int bytes = f.bitDepth > 8 ? 2 : 1;
        const uint8_t* planes[3] = {fr.planes[0], fr.planes[1], fr.planes[2]};
        int strides[3] = {fr.strides[0], fr.strides[1], fr.strides[2]};
        if (fr.cpuHalf) {
            // Negating around the shift rounds up, so 1919 gives 960 and the last chroma column
            // survives. Chroma as wide as luma isn't halved.
            int inChromaW = -((-fr.width) >> (f.textureWidth == f.chromaWidth ? 0 : 1));
            int inChromaH = -((-fr.height) >> (f.textureHeight == f.chromaHeight ? 0 : 1));
            for (int i = 0; i < 3; ++i) {
                int w = i == 0 ? fr.width : inChromaW, h = i == 0 ? fr.height : inChromaH;
                int ow = i == 0 ? f.textureWidth : f.chromaWidth, oh = i == 0 ? f.textureHeight : f.chromaHeight;
                DownscaleHalf(planes[i], strides[i], w, h, bytes, ow, oh, scaled[i]);
                planes[i] = scaled[i].data();
                strides[i] = ow * bytes;
            }
        }
        PictureFrameSlot* slot = nullptr;
        {
            std::lock_guard<std::mutex> lock(s.frameStoreLock);
            // A rebuild frees the slots the pending uploads point to, so these go in the same
            // locked section.
            if (AllocatePictureSlots(s, f, PictureSlotCount(f))) DropUploads(pending);
            s.frameFormat = f;
            s.slotsReady = true;
            for (auto& c : s.slots)
                if (c.state == 0) { slot = &c; break; }
            // With no free slot, the ready frame farthest from the target gives way, but not the
            // one last shown: at target 10, 8.5 goes before 9.9. States 1 and 3 are left alone,
            // and if nothing qualifies the new frame is dropped.
            if (!slot) {
                double farthest = -1.0;
                for (auto& c : s.slots) {
                    if (c.state != 2 || std::fabs(c.pts - s.lastShownPts) < 1e-6) continue;
                    double d = std::fabs(c.pts - target);
                    if (d > farthest) farthest = d, slot = &c;
                }
            }
            if (!slot) continue;
            if (!MakeSlotTextures(*slot, f)) {
                SetPictureError("could not allocate output frames");  // status lock inside the frame-store lock
                continue;
            }
            // State 1 reserves the slot, so the upload can run without holding the lock.
            slot->state = 1;
            slot->pts = -1.0;
        }
        double u0 = QpcSeconds();
        UploadPlane(slot->textures[0], planes[0], strides[0], f.textureWidth, f.textureHeight, bytes);
        UploadPlane(slot->textures[1], planes[1], strides[1], f.chromaWidth, f.chromaHeight, bytes);
        UploadPlane(slot->textures[2], planes[2], strides[2], f.chromaWidth, f.chromaHeight, bytes);
        // The frame turns ready only once the GPU has the pixels; until then the decoder counts
        // it as held and goes on.
        GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        // Sends the fence to the GPU; the polling doesn't flush, so without this it might never
        // see the fence pass.
        glFlush();
        {
            std::lock_guard<std::mutex> lock(s.frameStoreLock);
            slot->pts = pts;
            slot->state = fence ? 3 : 2;
        }
        if (fence) pending.push_back({slot, fence, pts, decodeMs, u0, target, early});
        PublishUploads(s, pending);
    }
    ClosePictureDecoderFF(dec);
    {
        // The textures go while the context is still current; only then is it released, so that
        // another thread can take it.
        std::lock_guard<std::mutex> lock(s.frameStoreLock);
        DropUploads(pending);
        DestroySlots(s);  // with this thread's context: the textures are its own
        s.slotsReady = false;
        s.lastShownPts = -1.0;
    }
    glFinish();
    SDL_GL_MakeCurrent(window, nullptr);
}

void StartPictureDecoder()
{
    PictureOutputState& s = GetPictureOutputState();
    // A thread that ended on an error stays joinable, so nothing starts until StopPictureDecoder
    // has joined it.
    if (s.decoderThread.joinable() || s.sourcePath.empty() || !s.windowReady.load() || !s.decoderContext) return;
    s.decoderStop = 0;
    int quality;
    {
        std::lock_guard<std::mutex> lock(s.transportLock);
        // Quality is read once, so a change takes a stop and a new start.
        quality = s.transport.quality;
    }
    s.decoderThread = std::thread(PictureDecodeThread, s.sourcePath, quality);
}

// Call it without the frame-store or transport lock, which the thread may need before it can
// finish, and not from the thread itself.
void StopPictureDecoder()
{
    PictureOutputState& s = GetPictureOutputState();
    if (s.decoderThread.joinable()) {
        s.decoderStop = 1;
        s.decoderThread.join();
        s.decoderStop = 0;
    }
    std::lock_guard<std::mutex> lock(s.frameStoreLock);
    s.slots.clear();  // the thread deleted their textures
    s.slotsReady = false;
    s.lastShownPts = -1.0;
}
