// The MPI operations the parallel mesher uses, behind plain C++ types so that the driver (a .cu
// source, compiled by nvcc in the cuda backend) never includes mpi.h. Every function here is
// collective over all ranks unless it says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qelcuda {
namespace mpi {

class world {
public:
    // MPI_Init; finalised by the destructor.
    world(int& argc, char**& argv);
    ~world();
    world(const world&) = delete;
    world& operator=(const world&) = delete;

    int rank() const { return rank_; }
    int size() const { return size_; }
    // This rank among the ranks of its node, and their number.
    int local_rank() const { return local_rank_; }
    int local_size() const { return local_size_; }

    // Every rank's outcome of a step: returns the largest status of all ranks (0 when every rank
    // succeeded); when it is not 0, error becomes on every rank the message of the lowest failing
    // rank, naming that rank when it is not rank 0.
    int agree(int status, std::string& error) const;

    // Exclusive prefix sum over the ranks (0 on rank 0), and the sum, of 64-bit counts.
    std::uint64_t exscan(std::uint64_t v) const;
    std::uint64_t sum(std::uint64_t v) const;
    std::uint64_t max(std::uint64_t v) const;
    double max(double v) const;
    double min(double v) const;

    // The element-wise sums of every rank's values, on every rank.
    std::vector<std::uint64_t> sum_each(const std::vector<std::uint64_t>& v) const;
    // Every rank's value, in rank order, on every rank.
    std::vector<std::uint64_t> gather_all(std::uint64_t v) const;
    // root's string on every rank.
    std::string broadcast(const std::string& s, int root) const;
    // Every rank's values concatenated in rank order, on rank 0 (empty elsewhere).
    std::vector<double> gather(const std::vector<double>& mine) const;

private:
    int rank_ = 0;
    int size_ = 1;
    int local_rank_ = 0;
    int local_size_ = 1;
};

// A file that all ranks write at byte offsets (MPI-IO). Each rank opens it by itself
// (MPI_COMM_SELF) and writes independently, so that no MPI-IO call waits on another rank: a rank
// whose open or write failed returns at once, and the ranks agree on the outcome with
// world::agree (a collective write that fails on one rank left the others waiting inside it).
class shared_file {
public:
    shared_file() = default;
    ~shared_file();
    shared_file(const shared_file&) = delete;
    shared_file& operator=(const shared_file&) = delete;

    // Opens path (which rank 0 created) for writing on this rank; messages call it name (the
    // target it becomes). False with error set where it failed; the caller agrees.
    bool open(const std::string& path, const std::string& name, std::string& error);
    // Writes n bytes at offset; n is at most max_write. False with error set on failure.
    bool write_at(std::uint64_t offset, const void* data, std::size_t n, std::string& error);
    // Closes the file. False with error set when the close failed.
    bool close(std::string& error);

    static constexpr std::size_t max_write = std::size_t(1) << 30;

private:
    void* handle_ = nullptr; // MPI_File, opaque here
    std::string name_;
};

} // namespace mpi
} // namespace qelcuda
