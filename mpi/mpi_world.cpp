/*
 * Wraps the MPI calls of a run in two classes, so that mpi.h is included here and not by users of
 * the header. A world starts MPI, reads the rank numbers once and then offers reductions,
 * broadcasts and gathers over MPI_COMM_WORLD. Its agree joins two reductions and a broadcast,
 * turning one rank's failure into the same status and message on all ranks. A shared_file goes
 * through open, write_at and close without waiting for other ranks, and reports failure by false
 * and an error text that can be handed to agree. It must be closed before the world ends, since
 * that finalises MPI.
 */
#include "mpi_world.hpp"

#include <mpi.h>

#include <climits>

namespace qelcuda {
namespace mpi {

namespace {

std::string mpi_message(int code)
{
    char text[MPI_MAX_ERROR_STRING];
    int n = 0;
    if (MPI_Error_string(code, text, &n) != MPI_SUCCESS)
        return "MPI error " + std::to_string(code);
    return std::string(text, (std::size_t)n);
}

// h must not be null; write_at tests handle_ before calling this.
MPI_File& file_of(void* h)
{
    return *static_cast<MPI_File*>(h);
}

} // namespace

world::world(int& argc, char**& argv)
{
    MPI_Init(&argc, &argv);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    MPI_Comm node;
    // Using rank_ as the key keeps world order within a node: if world ranks 4 to 7 share one,
    // they get local ranks 0 to 3. Without a successful split the members keep their defaults, 0
    // and 1.
    if (MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &node) == MPI_SUCCESS) {
        MPI_Comm_rank(node, &local_rank_);
        MPI_Comm_size(node, &local_size_);
        MPI_Comm_free(&node);
    }
}

world::~world()
{
    MPI_Finalize();
}

// Example with three ranks and statuses 0, 2, 1: worst is 2, mine is 3, 1, 2, so first is 1, and
// all ranks return 2 with "rank 1: " before that rank's message. A failure must be a positive
// status, as the maximum would hide a negative one behind another rank's 0.
int world::agree(int status, std::string& error) const
{
    int worst = 0;
    MPI_Allreduce(&status, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    // worst is the same everywhere, so either all ranks go on to the next reduction or none does;
    // error is left untouched.
    if (worst == 0)
        return 0;
    // size_ is above any rank number, so the minimum passes over ranks that succeeded.
    const int mine = status != 0 ? rank_ : size_;
    int first = size_;
    MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    std::string message = broadcast(status != 0 ? error : std::string(), first);
    if (message.empty())
        message = "failed";
    error = first == 0 ? message : "rank " + std::to_string(first) + ": " + message;
    return worst;
}

// Values 5, 3, 4 on ranks 0 to 2 give 0, 5, 8.
std::uint64_t world::exscan(std::uint64_t v) const
{
    // MPI_UNSIGNED_LONG_LONG describes unsigned long long, which can be a different type from
    // std::uint64_t, hence the copies.
    unsigned long long in = v, out = 0;
    MPI_Exscan(&in, &out, 1, MPI_UNSIGNED_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
    return rank_ == 0 ? 0 : (std::uint64_t)out; // rank 0's result is undefined by MPI
}

std::uint64_t world::sum(std::uint64_t v) const
{
    unsigned long long in = v, out = 0;
    MPI_Allreduce(&in, &out, 1, MPI_UNSIGNED_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
    return (std::uint64_t)out;
}

std::uint64_t world::max(std::uint64_t v) const
{
    unsigned long long in = v, out = 0;
    MPI_Allreduce(&in, &out, 1, MPI_UNSIGNED_LONG_LONG, MPI_MAX, MPI_COMM_WORLD);
    return (std::uint64_t)out;
}

double world::max(double v) const
{
    double out = 0.0;
    MPI_Allreduce(&v, &out, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    return out;
}

double world::min(double v) const
{
    double out = 0.0;
    MPI_Allreduce(&v, &out, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
    return out;
}

std::vector<std::uint64_t> world::sum_each(const std::vector<std::uint64_t>& v) const
{
    std::vector<unsigned long long> in(v.begin(), v.end()), out(v.size());
    // All ranks must pass the same length, so an empty vector skips the call on all of them alike.
    if (!v.empty())
        MPI_Allreduce(in.data(), out.data(), (int)v.size(), MPI_UNSIGNED_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
    return std::vector<std::uint64_t>(out.begin(), out.end());
}

std::vector<std::uint64_t> world::gather_all(std::uint64_t v) const
{
    unsigned long long in = v;
    std::vector<unsigned long long> all((std::size_t)size_);
    // The receive count is per rank, not the total.
    MPI_Allgather(&in, 1, MPI_UNSIGNED_LONG_LONG, all.data(), 1, MPI_UNSIGNED_LONG_LONG, MPI_COMM_WORLD);
    return std::vector<std::uint64_t>(all.begin(), all.end());
}

std::string world::broadcast(const std::string& s, int root) const
{
    // Messages and paths are short; a longer string is cut to what an int counts.
    int n = rank_ == root ? (int)std::min<std::size_t>(s.size(), INT_MAX) : 0;
    // The length travels first because the receivers must size their buffer before the characters
    // arrive.
    MPI_Bcast(&n, 1, MPI_INT, root, MPI_COMM_WORLD);
    std::string out = rank_ == root ? s.substr(0, (std::size_t)n) : std::string((std::size_t)n, '\0');
    if (n > 0)
        MPI_Bcast(&out[0], n, MPI_CHAR, root, MPI_COMM_WORLD);
    return out;
}

std::vector<double> world::gather(const std::vector<double>& mine) const
{
    const int n = (int)mine.size();
    std::vector<int> counts(rank_ == 0 ? (std::size_t)size_ : 0), displs;
    MPI_Gather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::vector<double> all;
    if (rank_ == 0) {
        displs.resize((std::size_t)size_);
        int total = 0;
        // Counts 2, 0, 3 give displacements 0, 2, 2 and a total of 5.
        for (int r = 0; r < size_; ++r) {
            displs[(std::size_t)r] = total;
            total += counts[(std::size_t)r];
        }
        all.resize((std::size_t)total);
    }
    // The receive arguments matter only on rank 0, so the empty vectors elsewhere are fine.
    MPI_Gatherv(mine.data(), n, MPI_DOUBLE, all.data(), counts.data(), displs.data(), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    return all;
}

shared_file::~shared_file()
{
    // A close error is lost here; call close first to see it, after which this does nothing.
    std::string ignored;
    close(ignored);
}

bool shared_file::open(const std::string& path, const std::string& name, std::string& error)
{
    name_ = name;
    // Starting from MPI_FILE_NULL lets close tell a failed open, where only the memory is freed,
    // from an open file. handle_ is overwritten, so close an earlier file first.
    MPI_File* f = new MPI_File(MPI_FILE_NULL);
    handle_ = f;
    // Without a create flag, the file must already exist.
    const int rc = MPI_File_open(MPI_COMM_SELF, path.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, f);
    if (rc != MPI_SUCCESS) {
        *f = MPI_FILE_NULL;
        error = "could not write " + name + ": opening it for MPI-IO: " + mpi_message(rc);
        return false;
    }
    // File operations return their errors (MPI's default for files, stated here).
    MPI_File_set_errhandler(*f, MPI_ERRORS_RETURN);
    return true;
}

bool shared_file::write_at(std::uint64_t offset, const void* data, std::size_t n, std::string& error)
{
    if (handle_ == nullptr || file_of(handle_) == MPI_FILE_NULL) {
        error = "could not write " + name_ + ": the file is not open";
        return false;
    }
    if (n == 0)
        return true;
    // Testing n first keeps the subtraction from wrapping; together the tests make n fit an int
    // and the end of the write fit LLONG_MAX.
    if (n > max_write || offset > (std::uint64_t)LLONG_MAX - n) {
        error = "a write of " + std::to_string(n) + " bytes at " + std::to_string(offset) + " is out of range";
        return false;
    }
    MPI_Status st;
    const int rc = MPI_File_write_at(file_of(handle_), (MPI_Offset)offset, data, (int)n, MPI_BYTE, &st);
    if (rc != MPI_SUCCESS) {
        error = "could not write " + name_ + ": " + mpi_message(rc);
        return false;
    }
    int written = 0;
    // A successful return code alone does not prove that all bytes were written, so the count is
    // checked too.
    if (MPI_Get_count(&st, MPI_BYTE, &written) != MPI_SUCCESS || written != (int)n) {
        error = "could not write " + name_ + ": " + std::to_string(written) + " of " + std::to_string(n) +
                " bytes written at offset " + std::to_string(offset);
        return false;
    }
    return true;
}

bool shared_file::close(std::string& error)
{
    if (handle_ == nullptr)
        return true;
    MPI_File* f = static_cast<MPI_File*>(handle_);
    bool ok = true;
    if (*f != MPI_FILE_NULL) {
        const int rc = MPI_File_close(f);
        if (rc != MPI_SUCCESS) {
            error = "could not close " + name_ + ": " + mpi_message(rc);
            ok = false;
        }
    }
    // Released even when closing failed, so the error is reported once and a second close returns
    // true.
    delete f;
    handle_ = nullptr;
    return ok;
}

} // namespace mpi
} // namespace qelcuda
