#include "render/group_gains.h"

#include "audio/mix_engine.h"

void NormaliseGroupGains(MixEngine& engine, bool fromBase)
{
    // The gain computation arrives with the render engine; publishing the voices is what the
    // callers rely on now.
    engine.voicesRevision++;
    engine.voicesReady.store(1);
}
