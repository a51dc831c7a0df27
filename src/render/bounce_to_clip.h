#pragma once

// Bounce to clip: the selected events become one sound file and one locked Clip event that
// plays it. A bounce that cannot be made leaves the project untouched.
void BounceSelectedEvents();
