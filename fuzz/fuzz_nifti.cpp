// Feeds arbitrary bytes to the NIfTI-1 reader (plain or gzip) as a file held in memory.
#include "fuzz_volume_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_volume_reader(data, size, qelcuda::io::volume_format::nifti);
}
