/*
 * Builds a second Project for a job by assigning members one by one, so that changes to the
 * original after the call do not reach the job. Only the layers are copied under the source's
 * layersLock. A member that is not assigned here keeps the value a new Project starts with.
 */
#include "model/project_copy.h"

#include <mutex>

std::unique_ptr<Project> CopyProjectForJob(const Project& from)
{
    auto to = std::make_unique<Project>();
    to->totalDuration = from.totalDuration;
    to->fps = from.fps;
    to->startTC = from.startTC;
    to->dropFrame = from.dropFrame;
    to->maxEventDuration = from.maxEventDuration;
    to->scaleType = from.scaleType;
    to->scaleRoot = from.scaleRoot;
    to->pitchShiftProb = from.pitchShiftProb;
    to->freqShiftIntensity = from.freqShiftIntensity;
    to->reverseProb = from.reverseProb;
    to->normalizeLUFS = from.normalizeLUFS;
    to->finePassEnabled = from.finePassEnabled;
    to->heroClearanceEnabled = from.heroClearanceEnabled;
    to->heroClearanceDepth = from.heroClearanceDepth;
    to->heroClearanceSpan = from.heroClearanceSpan;
    to->alloyAlgorithm = from.alloyAlgorithm;
    to->alloyTransferDepth = from.alloyTransferDepth;
    to->alloyAttackGraft = from.alloyAttackGraft;
    to->alloyMicroPitch = from.alloyMicroPitch;
    to->alloyFilterBands = from.alloyFilterBands;
    to->events = from.events;
    {
        // A streaming build may still append on its worker.
        std::lock_guard<std::recursive_mutex> lock(const_cast<Project&>(from).layersLock);
        // The lock is recursive, so a caller that already holds it on this thread does not block
        // itself.
        to->layers = from.layers;
    }
    // Counted from the copy, since from.layers may grow again once the lock is released.
    to->stableLayerCount.store((int32_t)to->layers.size());
    to->muteGeneration = from.muteGeneration;
    to->userShapes = from.userShapes;
    to->trackLayout = from.trackLayout;
    to->bannedFiles = from.bannedFiles;
    to->bannedFileIds = from.bannedFileIds;
    to->scenes = from.scenes;
    return to;
}
