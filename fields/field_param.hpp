// How a built-in field declares a parameter beside its code: name, default, the values accepted
// and what it means. The field table reads these to parse, list and check a field choice.
#pragma once

#include <cfloat>

namespace qelcuda {
namespace fields {

// Values accepted: [lo, hi], or (lo, hi] when lo_open; integer ranges take whole numbers only.
struct field_range {
    float lo;
    float hi;
    bool lo_open;
    bool integer;
};

constexpr float field_unbounded = FLT_MAX;

constexpr field_range any_number() { return {-field_unbounded, field_unbounded, false, false}; }
constexpr field_range above(float lo) { return {lo, field_unbounded, true, false}; }
constexpr field_range from_to(float lo, float hi) { return {lo, hi, false, false}; }
constexpr field_range whole_from_to(float lo, float hi) { return {lo, hi, false, true}; }

struct field_param {
    constexpr field_param(const char* name_, float default_value_, field_range range, const char* meaning_)
        : name(name_), meaning(meaning_), default_value(default_value_), lo(range.lo), hi(range.hi),
          lo_open(range.lo_open), integer(range.integer)
    {
    }

    const char* name;
    const char* meaning;
    float default_value;
    float lo;
    float hi;
    bool lo_open;
    bool integer;
};

} // namespace fields
} // namespace qelcuda
