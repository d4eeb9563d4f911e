#include "expr_program.hpp"

#include <utility>

#include "expr_parse.hpp"

namespace qelcuda {
namespace fields {

expr_program::~expr_program()
{
    release();
}

expr_program::expr_program(expr_program&& other) noexcept
    : code_(std::move(other.code_)), device_(other.device_)
{
    other.device_ = nullptr;
}

expr_program& expr_program::operator=(expr_program&& other) noexcept
{
    if (this != &other) {
        release();
        code_ = std::move(other.code_);
        device_ = other.device_;
        other.device_ = nullptr;
    }
    return *this;
}

void expr_program::release()
{
    if (device_ != nullptr)
        cudaFree(device_);
    device_ = nullptr;
}

bool expr_program::parse(const std::string& formula, std::string& error)
{
    std::vector<expr_instr> code;
    if (!expr_parse(formula, code, error))
        return false;
    release();
    code_ = std::move(code);
    return true;
}

bool expr_program::upload(std::string& error)
{
    release();
    if (code_.empty()) {
        error = "no formula to upload";
        return false;
    }
    const size_t bytes = code_.size() * sizeof(expr_instr);
    cudaError_t e = cudaMalloc(&device_, bytes);
    if (e != cudaSuccess) {
        device_ = nullptr;
        cudaGetLastError(); // reported here, not to the next launch check
        error = "cannot allocate " + std::to_string(bytes) + " bytes of device memory for the formula: " +
                cudaGetErrorString(e);
        return false;
    }
    e = cudaMemcpy(device_, code_.data(), bytes, cudaMemcpyHostToDevice);
    if (e != cudaSuccess) {
        release();
        cudaGetLastError();
        error = std::string("cannot copy the formula to device memory: ") + cudaGetErrorString(e);
        return false;
    }
    return true;
}

expr_field expr_program::field() const
{
    return expr_field{device_, device_ != nullptr ? static_cast<int>(code_.size()) : 0};
}

} // namespace fields
} // namespace qelcuda
