#include "qelcurarray.hpp"

#include "qelcu_cudafunctions.hpp"

#include <cstdio>
#include <memory>
#include <new>

namespace qelcuda {

namespace {

// Selects a device for the lifetime of the object, then restores the caller's current device,
// on every way out of the operation.
class device_switch {
public:
    explicit device_switch(int device)
    {
        cudaGetDevice(&saved_);
        cudaSetDevice(device);
    }
    ~device_switch() { cudaSetDevice(saved_); }
    device_switch(const device_switch&) = delete;
    device_switch& operator=(const device_switch&) = delete;

private:
    int saved_ = 0;
};

// A host copy of a mirror's record. It names device memory that it does not own, so it is
// emptied before the record's destructor runs.
template <typename T>
struct record_copy {
    curarray<T> r;
    ~record_copy()
    {
        r.device = -1;
        r.devptr = nullptr;
        r.N = 0;
        r.lengths = nullptr;
        r.hostarrays = nullptr;
        r.devarrays = nullptr;
    }
};

// Push and pull work only on an array with a mirror.
template <typename T>
bool has_mirror(const curarray<T>* q, const char* op)
{
    if (q->devptr != nullptr)
        return true;
    std::printf("%s: the array has no device mirror\n", op);
    return false;
}

// Push and pull assume the mirror has the host's number of sub-arrays.
template <typename T>
bool same_count(const curarray<T>* q, const curarray<T>& rec, const char* op)
{
    if (rec.N == q->N)
        return true;
    std::printf("%s: the device record has N=%d, the host has N=%d\n", op, rec.N, q->N);
    return false;
}

} // namespace

template <typename T>
curarray<T>::~curarray()
{
    // Without a mirror there is no device to switch to.
    const bool switched = device != -1;
    int saved = 0;
    if (switched) {
        cudaGetDevice(&saved);
        cudaSetDevice(device);
    }
    if (devptr != nullptr)
        curarray_device_delete(this);
    device = -1;
    if (hostarrays != nullptr)
        for (int j = 0; j < N; ++j)
            delete[] hostarrays[j];
    delete[] lengths;
    delete[] hostarrays;
    delete[] devarrays;
    lengths = nullptr;
    hostarrays = nullptr;
    devarrays = nullptr;
    N = 0;
    if (switched)
        cudaSetDevice(saved);
}

template <typename T>
void curarray<T>::resize_array(int j, int n)
{
    if (j < 0 || j >= N || n < 0 || n == lengths[j])
        return;
    if (n == 0) {
        delete[] hostarrays[j];
        hostarrays[j] = nullptr;
        lengths[j] = 0;
        return;
    }
    T* fresh = qelcu_host_new<T>(static_cast<size_t>(n));
    if (fresh == nullptr)
        return;
    T* old = hostarrays[j];
    const int keep = old == nullptr ? 0 : (lengths[j] < n ? lengths[j] : n);
    for (int i = 0; i < keep; ++i)
        fresh[i] = old[i];
    for (int i = keep; i < n; ++i)
        fresh[i] = T();
    delete[] old;
    hostarrays[j] = fresh;
    lengths[j] = n;
}

template <typename T>
void curarray_new(curarray<T>** q, int N)
{
    if (q == nullptr)
        return;
    *q = nullptr;
    int device = 0;
    cudaGetDevice(&device);
    // Everything is held here until the record is complete, so a failed allocation leaves
    // nothing behind and never writes through a missing record.
    std::unique_ptr<curarray<T>> r(new curarray<T>());
    std::unique_ptr<int[]> lengths(new int[N]());
    std::unique_ptr<T*[]> hostarrays(new T*[N]());
    std::unique_ptr<T*[]> devarrays(new T*[N]());
    r->device = device;
    r->N = N;
    r->lengths = lengths.release();
    r->hostarrays = hostarrays.release();
    r->devarrays = devarrays.release();
    curarray_device_new(r.get());
    *q = r.release();
}

template <typename T>
void curarray_device_new(curarray<T>* q)
{
    if (q == nullptr)
        return;
    if (q->devptr != nullptr)
        curarray_device_delete(q);
    int device = 0;
    cudaGetDevice(&device);
    q->device = device;

    record_copy<T> rec;
    rec.r.device = q->device;
    rec.r.N = q->N;
    const size_t n = static_cast<size_t>(q->N);
    bool ok = cudaMalloc(&rec.r.lengths, n * sizeof(int)) == cudaSuccess;
    if (ok)
        cudaMemcpy(rec.r.lengths, q->lengths, n * sizeof(int), cudaMemcpyHostToDevice);
    for (int j = 0; ok && j < q->N; ++j) {
        cudaFree(q->devarrays[j]);
        q->devarrays[j] = nullptr;
        const int len = q->lengths[j];
        if (len > 0) {
            const size_t bytes = static_cast<size_t>(len) * sizeof(T);
            ok = cudaMalloc(&q->devarrays[j], bytes) == cudaSuccess;
            if (ok)
                cudaMemcpy(q->devarrays[j], q->hostarrays[j], bytes, cudaMemcpyHostToDevice);
        }
    }
    if (ok) {
        ok = cudaMalloc(&rec.r.devarrays, n * sizeof(T*)) == cudaSuccess;
        if (ok)
            cudaMemcpy(rec.r.devarrays, q->devarrays, n * sizeof(T*), cudaMemcpyHostToDevice);
    }
    if (ok) {
        q->devptr = nullptr;
        ok = cudaMalloc(&q->devptr, sizeof(curarray<T>)) == cudaSuccess;
        if (ok)
            cudaMemcpy(q->devptr, &rec.r, sizeof(curarray<T>), cudaMemcpyHostToDevice);
    }
    if (!ok) {
        // A partial mirror would send kernels through missing buffers: release it and leave
        // the array without one. The failed allocation stays pending for cudaGetLastError.
        for (int j = 0; j < q->N; ++j) {
            cudaFree(q->devarrays[j]);
            q->devarrays[j] = nullptr;
        }
        cudaFree(rec.r.devarrays);
        cudaFree(rec.r.lengths);
        q->devptr = nullptr;
        q->device = -1;
    }
}

template <typename T>
int curarray_push(curarray<T>* q)
{
    if (q == nullptr || !has_mirror(q, "curarray_push"))
        return qelcu_failure;
    device_switch on(q->device);
    record_copy<T> rec;
    bool ok = cudaMemcpy(&rec.r, q->devptr, sizeof(curarray<T>), cudaMemcpyDeviceToHost) == cudaSuccess;
    if (ok && !same_count(q, rec.r, "curarray_push"))
        return qelcu_failure;
    const int n = q->N;
    std::unique_ptr<T*[]> dptrs(qelcu_host_new<T*>(static_cast<size_t>(n)));
    std::unique_ptr<int[]> dlens(qelcu_host_new<int>(static_cast<size_t>(n)));
    if (!dptrs || !dlens) {
        std::printf("curarray_push: out of host memory\n");
        // The mirror no longer matches the host; a pull must not copy it over the host's data.
        curarray_device_delete(q);
        return qelcu_failure;
    }
    // A mirror that cannot be read is left alone (a pull cannot read it either); the runtime
    // error is reported below.
    ok = ok && cudaMemcpy(dptrs.get(), rec.r.devarrays, n * sizeof(T*), cudaMemcpyDeviceToHost) == cudaSuccess;
    ok = ok && cudaMemcpy(dlens.get(), rec.r.lengths, n * sizeof(int), cudaMemcpyDeviceToHost) == cudaSuccess;
    bool complete = ok;
    for (int j = 0; ok && j < n; ++j) {
        const int len = q->lengths[j];
        const size_t bytes = static_cast<size_t>(len > 0 ? len : 0) * sizeof(T);
        if (len != dlens[j] || q->devarrays[j] != dptrs[j]) {
            cudaFree(dptrs[j]);
            dptrs[j] = nullptr;
            q->devarrays[j] = nullptr;
            dlens[j] = 0;
            if (len > 0) {
                if (cudaMalloc(&q->devarrays[j], bytes) != cudaSuccess) {
                    // The release below frees what the host lists: for the sub-arrays not
                    // reached, that is the device's entry, as the loop would have freed it.
                    for (int k = j + 1; k < n; ++k)
                        q->devarrays[k] = dptrs[k];
                    complete = false;
                    break;
                }
                dptrs[j] = q->devarrays[j];
                dlens[j] = len;
            }
        }
        if (len > 0)
            cudaMemcpy(q->devarrays[j], q->hostarrays[j], bytes, cudaMemcpyHostToDevice);
    }
    if (ok && !complete) {
        // A partial mirror holds neither the host's data nor the device's: release it, so that
        // no kernel walks it and no pull copies it over the host. curarray_device_new rebuilds it.
        curarray_device_delete(q);
    } else if (ok) {
        rec.r.device = q->device;
        rec.r.N = q->N;
        rec.r.devptr = nullptr;
        rec.r.hostarrays = nullptr;
        cudaMemcpy(rec.r.lengths, dlens.get(), n * sizeof(int), cudaMemcpyHostToDevice);
        cudaMemcpy(rec.r.devarrays, q->devarrays, n * sizeof(T*), cudaMemcpyHostToDevice);
        cudaMemcpy(q->devptr, &rec.r, sizeof(curarray<T>), cudaMemcpyHostToDevice);
    }
    cuda_errortrap("curarray_push cuda error:");
    return complete ? qelcu_success : qelcu_failure;
}

template <typename T>
int curarray_pull(curarray<T>* q)
{
    if (q == nullptr || !has_mirror(q, "curarray_pull"))
        return qelcu_failure;
    device_switch on(q->device);
    cuda_errortrap("dbg1");
    record_copy<T> rec;
    const bool read = cudaMemcpy(&rec.r, q->devptr, sizeof(curarray<T>), cudaMemcpyDeviceToHost) == cudaSuccess;
    const int n = q->N;
    std::unique_ptr<T*[]> dptrs(qelcu_host_new<T*>(static_cast<size_t>(n)));
    std::unique_ptr<int[]> dlens(qelcu_host_new<int>(static_cast<size_t>(n)));
    cuda_errortrap("dbg2");
    if (!read || !same_count(q, rec.r, "curarray_pull"))
        return qelcu_failure;
    if (!dptrs || !dlens) {
        std::printf("curarray_pull: out of host memory\n");
        return qelcu_failure;
    }
    bool ok = cudaMemcpy(dptrs.get(), rec.r.devarrays, n * sizeof(T*), cudaMemcpyDeviceToHost) == cudaSuccess;
    ok = ok && cudaMemcpy(dlens.get(), rec.r.lengths, n * sizeof(int), cudaMemcpyDeviceToHost) == cudaSuccess;
    cuda_errortrap("dbg3");
    if (!ok)
        return qelcu_failure; // the host keeps what it has
    bool complete = true;
    for (int j = 0; j < n; ++j) {
        if (q->devarrays[j] != dptrs[j])
            q->devarrays[j] = dptrs[j];
        const int len = dlens[j];
        if (len != q->lengths[j]) {
            // Allocated before the old one is released, so a failure leaves sub-array j intact.
            T* fresh = nullptr;
            if (len > 0 && (fresh = qelcu_host_new<T>(static_cast<size_t>(len))) == nullptr) {
                complete = false;
                continue;
            }
            delete[] q->hostarrays[j];
            q->hostarrays[j] = fresh;
            q->lengths[j] = len > 0 ? len : 0;
        }
        if (q->hostarrays[j] != nullptr && q->devarrays[j] != nullptr) {
            cudaMemcpy(q->hostarrays[j], q->devarrays[j], static_cast<size_t>(q->lengths[j]) * sizeof(T),
                       cudaMemcpyDeviceToHost);
            char msg[50];
            std::snprintf(msg, sizeof msg, "%d dbg %d", j, q->lengths[j]);
            cuda_errortrap(msg);
        }
    }
    if (!complete) {
        std::printf("curarray_pull: out of host memory, some sub-arrays kept their host data\n");
        return qelcu_failure;
    }
    return qelcu_success;
}

template <typename T>
int curarray_device_delete(curarray<T>* q)
{
    if (q == nullptr || q->devptr == nullptr)
        return qelcu_success;
    device_switch on(q->device);
    record_copy<T> rec;
    cudaMemcpy(&rec.r, q->devptr, sizeof(curarray<T>), cudaMemcpyDeviceToHost);
    for (int j = 0; j < q->N; ++j) {
        if (q->devarrays[j] != nullptr) {
            cudaFree(q->devarrays[j]);
            q->devarrays[j] = nullptr;
        }
    }
    cudaFree(rec.r.devarrays);
    cudaFree(rec.r.lengths);
    cudaFree(q->devptr);
    q->device = -1;
    q->devptr = nullptr;
    return qelcu_success;
}

__global__ void test_qelcurarray1_kf1(curarray<int>* dq)
{
    const int I = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int S = static_cast<int>(gridDim.x * blockDim.x);
    for (int i = I; i < dq->N; i += S)
        for (int k = 0; k < dq->lengths[i]; ++k)
            dq->devarrays[i][k] = k;
}

int test_qelcurarray1()
{
    std::printf("test_qelcurarray1:\n");
    curarray<int>* q = nullptr;
    curarray_new(&q, 100);
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess)
        std::printf("debug error trap 1: %s\n", cudaGetErrorString(err));

    for (int j = 0; j < 100; ++j)
        q->resize_array(j, 5);
    curarray_push(q);
    curarray_pull(q);
    cuda_errortrap("debug: error trap 2");
    for (int j = 0; j < 5; ++j)
        std::printf("array[%d], size %d\n", j, q->lengths[j]);

    for (int j = 0; j < 100; ++j) {
        q->resize_array(j, j % 5);
        cuda_errortrap("debug: error trap resize2");
    }
    curarray_push(q);
    curarray_pull(q);

    // The kernel never runs without a mirror; push and pull have reported its absence.
    if (q->devptr != nullptr)
        qelcu_launch(test_qelcurarray1_kf1, 128, 1, q->devptr);
    cudaDeviceSynchronize();
    cuda_errortrap("debug: error trap kf1");
    curarray_pull(q);
    cuda_errortrap("debug: error trap pull2");
    for (int j = 0; j < 5; ++j)
        std::printf("array[%d], size %d\n", j, q->lengths[j]);

    delete q;
    return cuda_errortrap("debug: error trap 3");
}

template class curarray<int>;
template void curarray_new<int>(curarray<int>** q, int N);
template void curarray_device_new<int>(curarray<int>* q);
template int curarray_push<int>(curarray<int>* q);
template int curarray_pull<int>(curarray<int>* q);
template int curarray_device_delete<int>(curarray<int>* q);

} // namespace qelcuda
