// Removes a file when a terminating signal ends this process. The ranks other than 0 hold rank
// 0's temporary output file this way: when rank 0 dies (even by SIGKILL), mpirun ends the others
// with SIGTERM, and they remove the file that rank 0 could not.
#pragma once

#include <string>

namespace qelcuda {
namespace mpi {

class removal_on_signal {
public:
    removal_on_signal() = default;
    ~removal_on_signal() { disarm(); }
    removal_on_signal(const removal_on_signal&) = delete;
    removal_on_signal& operator=(const removal_on_signal&) = delete;

    // From now on a terminating signal whose disposition is the default removes path, then ends
    // the process as before. One file at a time in a process; false when path cannot be held.
    bool arm(const std::string& path);
    // The file is left alone again and the signals' dispositions put back.
    void disarm();

private:
    bool armed_ = false;
};

} // namespace mpi
} // namespace qelcuda
