// Device memory owned by one object, and the finishing of a pass: the two things every host
// pipeline above the seam does with the runtime.
#pragma once

#include "qelcu_gpu.hpp"
#include "run_status.hpp"

#include <cstddef>
#include <string>

namespace qelcuda {

// n elements of T in device memory, freed with their owner. Move-only.
template <class T>
class device_buffer {
public:
    device_buffer() = default;
    device_buffer(const device_buffer&) = delete;
    device_buffer& operator=(const device_buffer&) = delete;
    device_buffer(device_buffer&& o) noexcept : p_(o.p_), n_(o.n_)
    {
        o.p_ = nullptr;
        o.n_ = 0;
    }
    device_buffer& operator=(device_buffer&& o) noexcept
    {
        if (this != &o) {
            release();
            p_ = o.p_;
            n_ = o.n_;
            o.p_ = nullptr;
            o.n_ = 0;
        }
        return *this;
    }
    ~device_buffer() { release(); }

    // Replaces the contents with n elements (none for n = 0). On failure the buffer is empty, the
    // runtime's error is cleared (it must not show up as a later kernel's), and the status says
    // "cannot allocate <what>".
    run_status allocate(std::size_t n, const std::string& what)
    {
        release();
        if (n == 0)
            return run_status::ok();
        void* p = nullptr;
        if (n > static_cast<std::size_t>(-1) / sizeof(T) || cudaMalloc(&p, n * sizeof(T)) != cudaSuccess ||
            p == nullptr) {
            cudaGetLastError();
            return run_status::failed("cannot allocate " + what);
        }
        p_ = static_cast<T*>(p);
        n_ = n;
        return run_status::ok();
    }

    // allocate() for callers that report the failure in their own words: false when it failed.
    bool try_allocate(std::size_t n) { return allocate(n, "").is_ok(); }

    void release()
    {
        if (p_ != nullptr)
            cudaFree(p_);
        p_ = nullptr;
        n_ = 0;
    }

    T* get() const { return p_; }
    std::size_t size() const { return n_; }

private:
    T* p_ = nullptr;
    std::size_t n_ = 0;
};

// Waits for the kernels launched so far and reads the runtime's error: "<stage> failed: <error>".
inline run_status finish_pass(const std::string& stage)
{
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess)
        return run_status::ok();
    return run_status::failed(stage + " failed: " + cudaGetErrorString(err));
}

// Copies bytes between host and device memory (kind as cudaMemcpy's); "cannot copy <what>" on failure.
inline run_status copy_bytes(void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind,
                             const std::string& what)
{
    if (bytes == 0 || cudaMemcpy(dst, src, bytes, kind) == cudaSuccess)
        return run_status::ok();
    cudaGetLastError();
    return run_status::failed("cannot copy " + what);
}

} // namespace qelcuda
