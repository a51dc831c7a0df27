/*
 * Lets an environment variable lower a walk's step count but not raise it; zero or unreadable text
 * changes nothing.
 */
#include "support/walk_steps.h"

#include <cstdlib>

#include "support/test_env.h"

namespace zktest {

int WalkSteps(int steps)
{
    const char* wanted = std::getenv("ZK_WALK_STEPS");
    if (!wanted || LongWalksWanted()) return steps;
    const int n = std::atoi(wanted);
    return n > 0 && n < steps ? n : steps;
}

}  // namespace zktest
