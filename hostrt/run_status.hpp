// The outcome of a stage of a run: done, failed (exit status 1) or refused input (exit status 2),
// with one line saying why. Every stage returns one, and its caller checks it.
#pragma once

#include <string>
#include <utility>

namespace qelcuda {

class [[nodiscard]] run_status {
public:
    run_status() = default;

    static run_status ok() { return run_status(); }
    static run_status failed(std::string why) { return run_status(1, std::move(why)); }
    static run_status refused(std::string why) { return run_status(2, std::move(why)); }

    bool is_ok() const { return code_ == 0; }
    // The exit status of a program stopped by this: 0, 1 or 2.
    int code() const { return code_; }
    const std::string& message() const { return message_; }

    // The same outcome with prefix in front of the message.
    run_status prefixed(const std::string& prefix) const
    {
        return is_ok() ? *this : run_status(code_, prefix + message_);
    }

private:
    run_status(int code, std::string why) : code_(code), message_(std::move(why)) {}

    int code_ = 0;
    std::string message_;
};

} // namespace qelcuda

// Returns from the calling function when the stage did not succeed.
#define QELCU_TRY(stage)                                                                                               \
    do {                                                                                                               \
        ::qelcuda::run_status qelcu_try_status_ = (stage);                                                             \
        if (!qelcu_try_status_.is_ok())                                                                                \
            return qelcu_try_status_;                                                                                  \
    } while (0)
