// Owner of a compiled formula: the program on the host and its copy in device memory.
#pragma once

#include <string>
#include <vector>

#include "expr_code.hpp"
#include "expr_field.hpp"
#include "../hostrt/device_buffer.hpp"

namespace qelcuda {
namespace fields {

class expr_program {
public:
    // Compiles the formula (see expr_parse.hpp) and drops any device copy. On failure returns
    // false, sets error to one line and keeps the previous program.
    bool parse(const std::string& formula, std::string& error);
    // Copies the program to device memory. On failure returns false and sets error to one line.
    bool upload(std::string& error);
    // The field over the device copy; valid while this owner lives and keeps its upload.
    expr_field field() const;

    const std::vector<expr_instr>& code() const { return code_; }

private:
    std::vector<expr_instr> code_;
    device_buffer<expr_instr> device_;
};

} // namespace fields
} // namespace qelcuda
