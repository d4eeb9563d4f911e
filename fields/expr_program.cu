#include "expr_program.hpp"

#include <utility>

#include "expr_parse.hpp"

namespace qelcuda {
namespace fields {

bool expr_program::parse(const std::string& formula, std::string& error)
{
    std::vector<expr_instr> code;
    if (!expr_parse(formula, code, error))
        return false;
    device_.release();
    code_ = std::move(code);
    return true;
}

bool expr_program::upload(std::string& error)
{
    device_.release();
    if (code_.empty()) {
        error = "no formula to upload";
        return false;
    }
    const size_t bytes = code_.size() * sizeof(expr_instr);
    run_status s = device_.allocate(code_.size(), std::to_string(bytes) + " bytes of device memory for the formula");
    if (s.is_ok())
        s = copy_bytes(device_.get(), code_.data(), bytes, cudaMemcpyHostToDevice, "the formula to device memory");
    if (!s.is_ok()) {
        device_.release();
        error = s.message();
        return false;
    }
    return true;
}

expr_field expr_program::field() const
{
    return expr_field{device_.get(), device_.get() != nullptr ? static_cast<int>(code_.size()) : 0};
}

} // namespace fields
} // namespace qelcuda
