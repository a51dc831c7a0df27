#pragma once

#include <string>

// A name safe as a file name on every system the delivery may travel to: control characters and
// the reserved characters become underscores, the length is cut to maxLength bytes on a character
// boundary, trailing dots and blanks go, and reserved device names (con, LPT3, ...) get an
// underscore after their stem: con.wav becomes con_.wav.
std::string SanitizeFileName(const std::string& name, size_t maxLength);
