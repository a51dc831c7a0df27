#pragma once

// The steady clock in seconds (frame timing, job timing, measurements).
double MonotonicSeconds();
