#pragma once
// The audio of a fold comp: the cached voices of its member layers mixed into one new voice that
// spans them all, in the comp's track format, with the comp clip's fades and, when every member
// carries the same volume automation, that automation as the clip's 256-point envelope.

#include <cstdint>
#include <vector>

struct MixEngine;
struct MixVoice;

// One fold comp: the session layers it carries, in member order.
struct FoldComp {
    std::vector<int32_t> members;
};

// compFormat 0 mono, 1 stereo, 2 5.1, 3 7.1. The voice has no frames when nothing could be mixed.
void RenderFoldComp(const FoldComp& comp, const MixEngine& engine, int sampleRate, int compFormat, float lfeSend,
                    MixVoice& voice, float& fadeIn, float& fadeOut, bool volumeAutomation, bool* hasEnvelope,
                    float* envelope, std::vector<int32_t>* missingMembers);
