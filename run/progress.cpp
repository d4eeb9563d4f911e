/*
 * Draws a one-line bar on standard error that overwrites itself in place. stage resets the clock
 * and total, update limits how often draw runs, and clear erases the line. A disabled bar ignores
 * every call.
 */
#include "progress.hpp"

#include <cstdio>

namespace qelcuda {
namespace run {

namespace {

// 1234567 -> "1.23 M"
std::string scaled(double v)
{
    const char* prefix[] = {"", "k", "M", "G", "T"};
    int p = 0;
    while (v >= 1000.0 && p < 4) {
        v /= 1000.0;
        ++p;
    }
    char s[32];
    std::snprintf(s, sizeof s, "%.3g %s", v, prefix[p]);
    return s;
}

} // namespace

void progress_bar::stage(const char* name, double total, const char* unit)
{
    if (!enabled_)
        return;
    name_ = name;
    unit_ = unit;
    total_ = total;
    start_ = std::chrono::steady_clock::now();
    // Backdated past the 250 ms limit so that the update below draws at once.
    last_ = start_ - std::chrono::seconds(1);
    update(0.0);
}

void progress_bar::update(double done)
{
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // A finished stage skips the time limit, so its last update shows 100%.
    if (now - last_ < std::chrono::milliseconds(250) && done < total_)
        return;
    last_ = now;
    draw(done);
}

void progress_bar::draw(double done)
{
    // A total of zero counts as complete, which avoids dividing by it.
    const double fraction = total_ > 0.0 ? (done < total_ ? done / total_ : 1.0) : 1.0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const int width = 24;
    const int filled = (int)(fraction * width);
    char bar[width + 1];
    for (int i = 0; i < width; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[width] = '\0';
    std::string tail;
    if (seconds > 0.0 && done > 0.0) {
        tail = "  " + scaled(done / seconds) + unit_ + "/s";
        if (fraction < 1.0) {
            char left[32];
            // Assumes the average rate so far continues: 30 s at a quarter done leaves 30 * 0.75 /
            // 0.25 = 90 s, shown as 1:30.
            const double remaining = seconds * (1.0 - fraction) / fraction;
            std::snprintf(left, sizeof left, "  %d:%02d left", (int)(remaining / 60.0), (int)remaining % 60);
            tail += left;
        }
    }
    // The carriage return restarts the line, and the closing escape erases what a longer previous
    // bar left.
    std::fprintf(stderr, "\r%-8s [%s] %3d%%%s\033[K", name_.c_str(), bar, (int)(fraction * 100.0), tail.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void progress_bar::clear()
{
    if (enabled_ && drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
}

} // namespace run
} // namespace qelcuda
