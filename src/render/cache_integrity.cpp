#include "render/cache_integrity.h"

bool CheckRenderCacheIntegrity()
{
    return true;  // the check arrives with the render cache
}
