#pragma once

namespace zktest {

// How many steps a seeded walk of inputs takes: `steps`, or fewer where ZK_WALK_STEPS asks for
// fewer (test.sh sets it for CI's time, lower still under a sanitizer); whole by hand
// (ZK_SANITIZE_ALL set).
int WalkSteps(int steps);

}  // namespace zktest
