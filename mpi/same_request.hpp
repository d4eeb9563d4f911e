// Whether every rank was asked for the same run. mpirun's MPMD form (-np 1 prog args : -np 2 prog
// other-args) and per-node wrappers can hand ranks different command lines; each rank would then
// mesh or write a different plan. The ranks compare their command lines in a canonical form
// (rank 0's is broadcast) before any work, and later the grids they derived (a volume file read
// on another node may differ).
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace qelcuda {
namespace mpi {

// One option as given: its name and the words after it up to the next option.
struct option_words {
    std::string name;
    std::vector<std::string> values;
    bool operator==(const option_words& o) const { return name == o.name && values == o.values; }
};

// The options of a command line (argv[1..]) in a canonical form: "--name=value" as "--name
// value"; an option is a word starting with "--" (or "-h"), the words after it up to the next
// option its values; sorted by name, repeated options in the order given. --threads is left out:
// it sets how many threads this rank uses, and the output is the same with any count.
inline std::vector<option_words> canonical_options(const std::vector<std::string>& args)
{
    std::vector<option_words> out;
    for (const std::string& a : args) {
        const bool option = (a.size() > 2 && a.compare(0, 2, "--") == 0) || a == "-h" || out.empty();
        if (!option) {
            out.back().values.push_back(a);
            continue;
        }
        const std::size_t eq = a.compare(0, 2, "--") == 0 ? a.find('=') : std::string::npos;
        out.push_back(option_words{a.substr(0, eq), {}});
        if (eq != std::string::npos)
            out.back().values.push_back(a.substr(eq + 1));
    }
    out.erase(std::remove_if(out.begin(), out.end(), [](const option_words& o) { return o.name == "--threads"; }),
              out.end());
    std::stable_sort(out.begin(), out.end(),
                     [](const option_words& a, const option_words& b) { return a.name < b.name; });
    return out;
}

namespace detail {

// An option's values as a message shows them: cut short, with control characters escaped.
inline std::string shown_values(const option_words& o)
{
    std::string s;
    for (const std::string& v : o.values) {
        s += s.empty() ? "'" : " '";
        for (unsigned char c : v.substr(0, 80))
            if (c < 0x20 || c == 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                s += hex;
            } else
                s += (char)c;
        s += v.size() > 80 ? "...'" : "'";
    }
    return s.empty() ? "given" : s;
}

} // namespace detail

// The first option (in canonical order) in which mine differs from rank 0's, as one line; empty
// when the two command lines ask for the same run.
inline std::string first_difference(const std::vector<option_words>& root, const std::vector<option_words>& mine)
{
    std::size_t i = 0;
    while (i < root.size() && i < mine.size() && root[i] == mine[i])
        ++i;
    if (i == root.size() && i == mine.size())
        return "";
    const option_words* here = i < mine.size() ? &mine[i] : nullptr;
    const option_words* there = i < root.size() ? &root[i] : nullptr;
    // Name the option that sorts first; the other side then lacks it.
    if (here != nullptr && there != nullptr && here->name != there->name) {
        if (here->name < there->name)
            there = nullptr;
        else
            here = nullptr;
    }
    const std::string& name = here != nullptr ? here->name : there->name;
    return "the ranks were given different options: " + name + " " +
           (here != nullptr ? detail::shown_values(*here) : "not given") + " here, " +
           (there != nullptr ? detail::shown_values(*there) : "not given") + " on rank 0";
}

// A command line's words as one string for a broadcast (argv words hold no NUL), and back.
inline std::string joined_words(const std::vector<std::string>& words)
{
    std::string s;
    for (const std::string& w : words) {
        s += w;
        s += '\0';
    }
    return s;
}

inline std::vector<std::string> split_words(const std::string& s)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t end; (end = s.find('\0', start)) != std::string::npos; start = end + 1)
        words.push_back(s.substr(start, end - start));
    return words;
}

} // namespace mpi
} // namespace qelcuda
