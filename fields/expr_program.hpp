// Owner of a compiled formula: the program on the host and its copy in device memory.
#pragma once

#include <string>
#include <vector>

#include "expr_code.hpp"
#include "expr_field.hpp"

namespace qelcuda {
namespace fields {

class expr_program {
public:
    expr_program() = default;
    ~expr_program();
    expr_program(const expr_program&) = delete;
    expr_program& operator=(const expr_program&) = delete;
    expr_program(expr_program&& other) noexcept;
    expr_program& operator=(expr_program&& other) noexcept;

    // Compiles the formula (see expr_parse.hpp) and drops any device copy. On failure returns
    // false, sets error to one line and keeps the previous program.
    bool parse(const std::string& formula, std::string& error);
    // Copies the program to device memory. On failure returns false and sets error to one line.
    bool upload(std::string& error);
    // The field over the device copy; valid while this owner lives and keeps its upload.
    expr_field field() const;

    const std::vector<expr_instr>& code() const { return code_; }

private:
    void release();

    std::vector<expr_instr> code_;
    expr_instr* device_ = nullptr;
};

} // namespace fields
} // namespace qelcuda
