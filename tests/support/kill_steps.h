#pragma once

// Kill tests of a delivery's commit: the work runs in a child that kills itself at one named step
// ("committed", or a step of the print recording such as "record written" or "index locked").
namespace zktest {

// True when the child running `work` was killed there.
bool KilledAtDeliveryStep(const char* step, void (*work)());

}  // namespace zktest
