// Text from files or paths made safe to print in a one-line message: control characters and
// bytes that are not UTF-8 become visible escapes, so a hostile file cannot drive the terminal.
#pragma once

#include <string>

namespace qelcuda {
namespace io {

// s with \t, \n, \r as themselves escaped, other C0 controls, DEL and stray non-UTF-8 bytes as
// \xNN, and the C1 controls (U+0080 to U+009F) as \u00NN; printable text is unchanged.
std::string printable(const std::string& s);

} // namespace io
} // namespace qelcuda
