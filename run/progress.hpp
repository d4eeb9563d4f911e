// A progress bar on standard error: stage, percent, rate and time left, redrawn a few times a
// second; never on standard output, never in the mesh file.
#pragma once

#include <chrono>
#include <string>

namespace qelcuda {
namespace run {

class progress_bar {
public:
    explicit progress_bar(bool enabled) : enabled_(enabled) {}
    ~progress_bar() { clear(); }

    // Starts a stage of total units (cells, triangles, bytes, samples), named unit in the rate.
    void stage(const char* name, double total, const char* unit);
    // done units of the stage are finished; redraws at most every 0.25 s.
    void update(double done);
    // Removes the bar from the line.
    void clear();

private:
    void draw(double done);

    bool enabled_;
    bool drawn_ = false;
    std::string name_;
    std::string unit_;
    double total_ = 0.0;
    std::chrono::steady_clock::time_point start_, last_;
};

} // namespace run
} // namespace qelcuda
