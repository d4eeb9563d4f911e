// Standard output of the programs: refused up front when closed, checked for lost output at exit.
#pragma once

namespace qelcuda {
namespace util {

// Call before any work. False, with one line on standard error, when standard output is closed:
// nothing printed could arrive, and a file opened later would take its descriptor.
bool stdout_usable(const char* program);

// Call at exit with the program's status. Flushes standard output; when anything written to it
// was lost, says so in one line on standard error and returns 1 (or status when that is already
// a failure); otherwise returns status.
int stdout_finish(const char* program, int status);

} // namespace util
} // namespace qelcuda
