// The built-in fields against their definitions, their geometry, the field table's parsing and
// listing, and the meshes the templated passes make of them.
#include "test_support.hpp"

#include "fields/field_table.hpp"
#include "levelset/function.hpp"
#include "levelset/marchingtets.hpp"
#include "levelset/mesh_field.hpp"

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace qelcuda;
using namespace qelcuda::fields;
using qelcu_test::bits_differ;
using qelcu_test::capture_stdout;

// The definitions, written out with the operation order each field promises.
float sphere_def(const sphere_field& f, float x, float y, float z)
{
    const float r2 = (x * x + y * y) + z * z;
    return -(r2 - f.level);
}

float torus_def(const torus_field& f, float x, float y, float z)
{
    const float rho = sqrtf(x * x + y * y);
    const float d = rho - f.R;
    return f.r * f.r - (d * d + z * z);
}

float gyroid_def(const gyroid_field& f, float x, float y, float z)
{
    const float s = f.scale;
    const float g = (sinf(s * x) * cosf(s * y) + sinf(s * y) * cosf(s * z)) + sinf(s * z) * cosf(s * x);
    return f.thickness - fabsf(g);
}

// z -> z^n + p with z^n = r^n (sin(n theta) cos(n phi), sin(n theta) sin(n phi), cos(n theta)),
// d|z|/dp -> n r^(n-1) d|z|/dp + 1.
float mandelbulb_def(const mandelbulb_field& f, float px, float py, float pz)
{
    float x = px, y = py, z = pz, dr = 1.0f;
    float r = sqrtf((x * x + y * y) + z * z);
    for (int i = 0; i < f.iterations; ++i) {
        if (r > f.bailout)
            break;
        if (r == 0.0f) {
            x = px, y = py, z = pz, dr = 1.0f;
        } else {
            const float theta = acosf(z / r), phi = atan2f(y, x);
            const float rn1 = powf(r, f.power - 1.0f);
            dr = rn1 * f.power * dr + 1.0f;
            const float rn = rn1 * r;
            const float nt = theta * f.power, np = phi * f.power;
            x = rn * (sinf(nt) * cosf(np)) + px;
            y = rn * (sinf(nt) * sinf(np)) + py;
            z = rn * cosf(nt) + pz;
        }
        r = sqrtf((x * x + y * y) + z * z);
    }
    if (r > f.bailout)
        return f.offset - fminf(0.5f * logf(r) * r / dr, 1e30f);
    return f.offset;
}

// q -> q^2 + c with q^2 = (a^2 - b^2 - c^2 - d^2, 2ab, 2ac, 2ad), |dq| -> 2 |q| |dq|.
float julia_def(const julia_field& f, float px, float py, float pz)
{
    float q[4] = {px, py, pz, 0.0f};
    const float c[4] = {f.cr, f.ci, f.cj, f.ck};
    float dr = 1.0f;
    auto norm = [](const float* v) { return sqrtf(((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]) + v[3] * v[3]); };
    float r = norm(q);
    for (int i = 0; i < f.iterations && r <= f.bailout; ++i) {
        dr = 2.0f * r * dr;
        const float sq[4] = {((q[0] * q[0] - q[1] * q[1]) - q[2] * q[2]) - q[3] * q[3], 2.0f * q[0] * q[1],
                             2.0f * q[0] * q[2], 2.0f * q[0] * q[3]};
        for (int k = 0; k < 4; ++k)
            q[k] = sq[k] + c[k];
        r = norm(q);
    }
    if (r > f.bailout)
        return f.offset - fminf(0.5f * logf(r) * r / dr, 1e30f);
    return f.offset;
}

struct points {
    std::vector<float> x, y, z;
};

// Uniform points in [-s, s]^3 after a few special ones: the origin and points on the axes, where
// the fields' square roots and angles meet zeros.
points sample_points(int n, float s, unsigned seed)
{
    points p;
    const float special[][3] = {{0, 0, 0}, {0, 0, 0.5f}, {0, 0, -0.7f}, {0.6f, 0, 0}, {0, -0.6f, 0}, {1, 1, 1}};
    for (const auto& q : special) {
        p.x.push_back(q[0]);
        p.y.push_back(q[1]);
        p.z.push_back(q[2]);
    }
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-s, s);
    while ((int)p.x.size() < n) {
        p.x.push_back(u(gen));
        p.y.push_back(u(gen));
        p.z.push_back(u(gen));
    }
    return p;
}

// operator() and the batch form (with a count that leaves a vector tail) both equal def at every
// point, bit for bit.
template <class F, class Def>
void expect_matches_definition(const F& f, Def def, const points& p, const char* what)
{
    const int n = (int)p.x.size();
    std::vector<float> batch(n);
    field_eval_points(f, p.x.data(), p.y.data(), p.z.data(), batch.data(), n);
    long bad_call = 0, bad_batch = 0;
    for (int i = 0; i < n; ++i) {
        const float want = def(f, p.x[i], p.y[i], p.z[i]);
        bad_call += bits_differ(f(cuvec3f(p.x[i], p.y[i], p.z[i])), want);
        bad_batch += bits_differ(batch[i], want);
    }
    EXPECT_EQ(bad_call, 0) << what << ": operator() differs from the definition";
    EXPECT_EQ(bad_batch, 0) << what << ": the batch differs from the definition";
}

TEST(BuiltinFields, MatchTheirDefinitionsBitForBit)
{
    const points cheap = sample_points(4003, 1.5f, 11);
    const points costly = sample_points(601, 1.5f, 12);
    expect_matches_definition(sphere_field{}, sphere_def, cheap, "sphere");
    expect_matches_definition(sphere_field{1.7f}, sphere_def, cheap, "sphere level 1.7");
    expect_matches_definition(torus_field{}, torus_def, cheap, "torus");
    expect_matches_definition(torus_field{0.3f, 0.5f}, torus_def, cheap, "spindle torus");
    expect_matches_definition(gyroid_field{}, gyroid_def, cheap, "gyroid");
    expect_matches_definition(gyroid_field{11.0f, 0.05f}, gyroid_def, cheap, "fine gyroid");
    expect_matches_definition(mandelbulb_field{}, mandelbulb_def, costly, "mandelbulb");
    expect_matches_definition(mandelbulb_field{3.5f, 12, 4.0f, 0.02f}, mandelbulb_def, costly, "mandelbulb 3.5");
    expect_matches_definition(julia_field{}, julia_def, costly, "julia");
    expect_matches_definition(julia_field{0.1f, -0.7f, 0.0f, 0.3f, 20, 50.0f, 0.001f}, julia_def, costly,
                              "julia other c");
}

TEST(BuiltinFields, SphereGivesTheFloatsOfMainFunction)
{
    const points p = sample_points(20000, 1.3f, 5);
    for (const float level : {0.5f, 0.0f, 2.25f, -0.1f}) {
        fractallevelset::main_functionpars fp{64, level, 10.0f};
        const sphere_field f{level};
        long bad = 0;
        for (size_t i = 0; i < p.x.size(); ++i) {
            const cuvec3f q(p.x[i], p.y[i], p.z[i]);
            bad += bits_differ(f(q), fractallevelset::main_function(q, fp));
        }
        EXPECT_EQ(bad, 0) << "level " << level;
    }
}

TEST(BuiltinFields, TorusIsPositiveExactlyInsideItsTube)
{
    const torus_field f{0.6f, 0.25f};
    // (point, inside): on the centre circle, just inside and outside the tube, the hole, the axis.
    const struct {
        float x, y, z;
        bool inside;
    } cases[] = {{0.6f, 0, 0, true},   {0, -0.6f, 0.2f, true}, {0.84f, 0, 0, true},  {0.86f, 0, 0, false},
                 {0.36f, 0, 0, true},  {0.34f, 0, 0, false}, {0.6f, 0, 0.26f, false}, {0, 0, 0, false},
                 {0.2f, 0.2f, 0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(f(cuvec3f(c.x, c.y, c.z)) > 0.0f, c.inside) << c.x << " " << c.y << " " << c.z;
}

TEST(BuiltinFields, GyroidRepeatsUnderItsPeriodShift)
{
    // Rounding of s * (x + P) (|s (x + P)| < 25, so about 1e-6) times a slope of at most 2 per
    // argument, plus the rounding of sinf and cosf: the shifted values agree to well within 2e-5.
    // A half period changes the values by order 1.
    for (const gyroid_field f : {gyroid_field{}, gyroid_field{2.0f, 0.4f}}) {
        const float P = (float)(2.0 * qelcuda::pi / f.scale);
        const points p = sample_points(3000, 1.2f, 21);
        float worst = 0.0f, half_worst = 0.0f;
        for (size_t i = 0; i < p.x.size(); ++i) {
            const float x = p.x[i], y = p.y[i], z = p.z[i];
            const float v = f(cuvec3f(x, y, z));
            const float shifted[] = {f(cuvec3f(x + P, y, z)), f(cuvec3f(x, y - P, z)), f(cuvec3f(x, y, z + P)),
                                     f(cuvec3f(x - P, y + P, z + 2.0f * P))};
            for (const float s : shifted)
                worst = std::fmax(worst, std::fabs(s - v));
            half_worst = std::fmax(half_worst, std::fabs(f(cuvec3f(x + 0.5f * P, y, z)) - v));
        }
        EXPECT_LT(worst, 2e-5f) << "scale " << f.scale;
        EXPECT_GT(half_worst, 0.5f) << "scale " << f.scale;
    }
}

// Three points of the orbit of 0 after it has settled, with the product of their multipliers:
// below 1 the orbit has settled on an attracting cycle of period 1 or 3, whose points and whose
// basin (with 0) are in the set. Complex arithmetic in the plane of 1 and c's vector part.
std::vector<cuvec3f> attracting_cycle(const julia_field& f, double* multiplier)
{
    const double vx = f.ci, vy = f.cj, vz = f.ck;
    const double v = std::sqrt(vx * vx + vy * vy + vz * vz);
    const std::complex<double> c(f.cr, v);
    std::complex<double> z = 0.0;
    for (int i = 0; i < 3000; ++i)
        z = z * z + c;
    std::vector<cuvec3f> cycle;
    *multiplier = 1.0;
    for (int k = 0; k < 3; ++k) {
        cycle.push_back(cuvec3f((float)z.real(), (float)(z.imag() * vx / v), (float)(z.imag() * vy / v)));
        *multiplier *= std::abs(2.0 * z);
        z = z * z + c;
    }
    return cycle;
}

TEST(BuiltinFields, FractalsArePositiveInsideAndNegativeOutside)
{
    const mandelbulb_field bulb{};
    EXPECT_GT(bulb(cuvec3f(0, 0, 0)), 0.0f);
    EXPECT_GT(bulb(cuvec3f(0.1f, -0.2f, 0.05f)), 0.0f); // |p| < 1/4 keeps |z| below 1/2
    // The default c (period-3 bulb) and one with an attracting fixed point whose k part is 0, so
    // that the cycle lies in the slice. The origin, the critical point, is in the set of both.
    const julia_field julias[] = {julia_field{}, julia_field{-0.2f, 0.6f, 0.2f, 0.0f, 64, 10.0f, 0.005f}};
    for (const julia_field& julia : julias) {
        double multiplier = 0.0;
        const std::vector<cuvec3f> cycle = attracting_cycle(julia, &multiplier);
        ASSERT_LT(multiplier, 1.0) << "premise: the cycle attracts";
        EXPECT_GT(julia(cuvec3f(0, 0, 0)), 0.0f) << julia.ci;
        if (julia.ck == 0.0f) {
            for (const cuvec3f& q : cycle)
                EXPECT_GT(julia(q), 0.0f) << q.x << " " << q.y << " " << q.z;
        }
    }
    const julia_field julia{};

    // |p| > 2 escapes for both (and for the Julia set also |p| > |c|).
    const float dirs[][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0.6f, 0.48f, -0.64f}, {-0.48f, -0.64f, 0.6f}};
    for (const float radius : {2.5f, 6.0f, 40.0f, 1e6f})
        for (const auto& d : dirs) {
            const cuvec3f p(radius * d[0], radius * d[1], radius * d[2]);
            EXPECT_LT(bulb(p), 0.0f) << radius;
            EXPECT_LT(julia(p), 0.0f) << radius;
            EXPECT_TRUE(std::isfinite(bulb(p)) && std::isfinite(julia(p))) << radius;
        }
}

// Along rays out of the set the field must cross zero without a jump (as a distance does), or
// the interpolated vertices would all sit at the outer sample points: the first step that leaves
// the solid changes the field by little more than the step.
template <class F>
void expect_no_jump_at_the_surface(const F& f, const char* what)
{
    const float step = 1e-3f;
    const float dirs[][3] = {{1, 0, 0}, {0, 0, 1}, {0, 0.8f, 0.6f}, {-0.6f, 0, 0.8f}, {0.48f, -0.6f, 0.64f}};
    for (const auto& d : dirs) {
        float prev = f(cuvec3f(0, 0, 0));
        ASSERT_GT(prev, 0.0f) << what;
        int k = 1;
        for (; k < 2000; ++k) {
            const float t = k * step;
            const float v = f(cuvec3f(t * d[0], t * d[1], t * d[2]));
            if (v <= 0.0f) {
                EXPECT_LT(prev - v, 3.0f * step) << what << " at t = " << t;
                break;
            }
            prev = v;
        }
        EXPECT_LT(k, 2000) << what << ": no surface along the ray";
    }
}

TEST(BuiltinFields, FractalFieldsCrossTheSurfaceLikeADistance)
{
    expect_no_jump_at_the_surface(mandelbulb_field{}, "mandelbulb");
    expect_no_jump_at_the_surface(julia_field{}, "julia");
    expect_no_jump_at_the_surface(mandelbulb_field{8.0f, 64, 10.0f, 0.0005f}, "mandelbulb, small offset");
}

// Calls with_builtin_field on the parsed text and checks that it passes a field of type F with
// exactly the members of want.
template <class F>
void expect_dispatches(const std::string& text, const F& want)
{
    field_choice choice;
    std::string error;
    ASSERT_TRUE(parse_field_choice(text, choice, error)) << text << ": " << error;
    const int got = with_builtin_field(choice, [&](auto field) {
        if constexpr (std::is_same_v<decltype(field), F>)
            return std::memcmp(&field, &want, sizeof(F)) == 0 ? 1 : 2;
        return 0;
    });
    EXPECT_EQ(got, 1) << text << (got == 0 ? ": another field type" : ": other member values");
}

TEST(FieldTable, SpecsMapToTheirFieldsMemberByMember)
{
    expect_dispatches("sphere", sphere_field{});
    expect_dispatches("sphere:level=0.8", sphere_field{0.8f});
    expect_dispatches("torus", torus_field{});
    expect_dispatches("torus:R=0.6,r=0.25", torus_field{0.6f, 0.25f});
    expect_dispatches("torus:r=0.125,R=0.75", torus_field{0.75f, 0.125f});
    expect_dispatches("gyroid:thickness=0.1,scale=7", gyroid_field{7.0f, 0.1f});
    expect_dispatches("mandelbulb", mandelbulb_field{});
    expect_dispatches("mandelbulb:power=8,iterations=64", mandelbulb_field{});
    expect_dispatches("mandelbulb:offset=0.01,bailout=4,iterations=12,power=3",
                      mandelbulb_field{3.0f, 12, 4.0f, 0.01f});
    expect_dispatches("julia", julia_field{});
    expect_dispatches("julia:ck=0.4,cj=0.3,ci=0.2,cr=0.1,offset=0.02,bailout=30,iterations=9",
                      julia_field{0.1f, 0.2f, 0.3f, 0.4f, 9, 30.0f, 0.02f});
}

// Everything a field declares, checked for each field of the list so that a new one is covered
// too: its place in the table and the dispatch, defaults inside their ranges that the listing
// prints and the parser reads back, and a from() that agrees with the member defaults and gives
// each parameter a member of its own.
template <class F>
void expect_consistent_declaration(std::vector<std::string>& names)
{
    const int index = builtin_field_index<F>;
    int count = 0;
    const field_info& info = builtin_fields(&count)[index];
    ASSERT_TRUE(index >= 0 && index < count);
    const std::string name = F::name;
    EXPECT_EQ(info.name, name);
    EXPECT_EQ(info.nparams, (int)std::size(F::params)) << name;
    for (const std::string& other : names)
        EXPECT_NE(other, name) << "two fields named " << name;
    names.push_back(name);

    const field_choice def = default_field_choice<F>();
    field_choice parsed;
    std::string error;
    ASSERT_TRUE(parse_field_choice(name, parsed, error)) << name << ": " << error;
    EXPECT_TRUE(parsed.is<F>() && parsed.index() == index) << name;
    EXPECT_EQ(with_builtin_field(def, [](auto f) { return std::is_same_v<decltype(f), F>; }), true) << name;

    const F from_defaults = F::from(def.values);
    const F initialised{};
    EXPECT_EQ(std::memcmp(&from_defaults, &initialised, sizeof(F)), 0)
        << name << ": from() and member defaults differ";

    std::vector<bool> member_byte(sizeof(F), false);
    for (int k = 0; k < info.nparams; ++k) {
        const field_param& p = F::params[k];
        EXPECT_TRUE((p.lo_open ? p.default_value > p.lo : p.default_value >= p.lo) && p.default_value <= p.hi)
            << name << ": " << p.name << "'s default is out of its range";
        EXPECT_TRUE(!p.integer || p.default_value == std::floor(p.default_value)) << name << ": " << p.name;
        for (int j = 0; j < k; ++j)
            EXPECT_STRNE(F::params[j].name, p.name) << name;
        EXPECT_TRUE(parsed.values[k] == p.default_value) << name << ": " << p.name;

        // The default as --list-fields prints it parses back to the same float.
        const std::string listed = list_fields_text();
        const std::string shown = "  " + std::string(p.name) + " = ";
        const size_t line = listed.find(shown, listed.find("\n" + name + ": "));
        ASSERT_NE(line, std::string::npos) << name << ": " << p.name << " not listed";
        const size_t start = line + shown.size();
        const std::string text = listed.substr(start, listed.find(' ', start) - start);
        field_choice reread;
        ASSERT_TRUE(parse_field_choice(name + ":" + p.name + "=" + text, reread, error)) << error;
        EXPECT_FALSE(bits_differ(reread.values[k], p.default_value)) << name << ": " << p.name << " = " << text;

        // Another value of parameter k changes bytes of from() that no other parameter changes.
        float values[max_field_params];
        std::memcpy(values, def.values, sizeof values);
        values[k] = p.default_value + 1.0f <= p.hi ? p.default_value + 1.0f : 0.5f * (p.default_value + p.lo);
        const F changed = F::from(values);
        const unsigned char* a = reinterpret_cast<const unsigned char*>(&changed);
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&from_defaults);
        int differing = 0;
        for (size_t i = 0; i < sizeof(F); ++i)
            if (a[i] != b[i]) {
                ++differing;
                EXPECT_FALSE(member_byte[i]) << name << ": " << p.name << " lands on another parameter's member";
                member_byte[i] = true;
            }
        EXPECT_GT(differing, 0) << name << ": from() ignores " << p.name;
    }
}

template <class... Fs>
void expect_consistent_declarations(field_types<Fs...>)
{
    std::vector<std::string> names;
    (expect_consistent_declaration<Fs>(names), ...);
    EXPECT_EQ((int)names.size(), builtin_field_count);
}

TEST(FieldTable, EveryFieldDeclaresItsParametersConsistently)
{
    expect_consistent_declarations(builtin_field_types{});
}

TEST(FieldTable, ParsesNumbersAndLimits)
{
    const struct {
        const char* text;
        int index; // parameter
        float value;
    } cases[] = {
        {"sphere:level=-0.25", 0, -0.25f},      {"sphere:level=+2", 0, 2.0f},
        {"sphere:level=1e-3", 0, 0.001f},       {"sphere:level=.5", 0, 0.5f},
        {"torus:R=0.1", 0, 0.1f},               {"mandelbulb:iterations=1", 1, 1.0f},
        {"mandelbulb:iterations=10000", 1, 10000.0f}, {"mandelbulb:iterations=64.0", 1, 64.0f},
        {"mandelbulb:iterations=2e2", 1, 200.0f}, {"mandelbulb:power=16", 0, 16.0f},
        {"mandelbulb:power=2", 0, 2.0f},       {"julia:bailout=10000", 5, 10000.0f},
        {"gyroid:scale=3.4028234e38", 0, 3.4028234e38f},
    };
    for (const auto& c : cases) {
        field_choice choice;
        std::string error;
        ASSERT_TRUE(parse_field_choice(c.text, choice, error)) << c.text << ": " << error;
        EXPECT_FALSE(bits_differ(choice.values[c.index], c.value)) << c.text << " gave " << choice.values[c.index];
    }
}

TEST(FieldTable, RefusesBadSpecsWithOneClearLine)
{
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "no field name given (see --list-fields)"},
        {":R=1", "no field name given (see --list-fields)"},
        {"cube", "unknown field 'cube' (fields: sphere, torus, gyroid, mandelbulb, julia)"},
        {"Torus", "unknown field 'Torus' (fields: sphere, torus, gyroid, mandelbulb, julia)"},
        {"torus:", "torus: no parameters after ':'"},
        {"torus:q=1", "torus: unknown parameter 'q' (parameters: R, r)"},
        {"torus: R=1", "torus: unknown parameter ' R' (parameters: R, r)"},
        {"torus:R=1,R=2", "torus: parameter 'R' given twice"},
        {"torus:R", "torus: parameter 'R' has no value (write R=VALUE)"},
        {"torus:R=1,,r=2", "torus: empty parameter (two commas in a row, or a comma at the end)"},
        {"torus:R=1,", "torus: empty parameter (two commas in a row, or a comma at the end)"},
        {"torus:=1", "torus: unknown parameter '' (parameters: R, r)"},
        {"torus:R=", "torus: R: '' is not a number"},
        {"torus:R=abc", "torus: R: 'abc' is not a number"},
        {"torus:R=0.5x", "torus: R: '0.5x' is not a number"},
        {"torus:R=0x1p-1", "torus: R: '0x1p-1' is not a number"},
        {"torus:R=+-1", "torus: R: '+-1' is not a number"},
        {"torus:R= 1", "torus: R: ' 1' is not a number"},
        {"torus:R=inf", "torus: R must be finite, not 'inf'"},
        {"sphere:level=nan", "sphere: level must be finite, not 'nan'"},
        {"torus:R=1e39", "torus: R: '1e39' is beyond the range of a float"},
        {"torus:R=0", "torus: R = 0 is out of range: it must be > 0"},
        {"torus:r=-0.1", "torus: r = -0.1 is out of range: it must be > 0"},
        {"mandelbulb:iterations=6.5", "mandelbulb: iterations must be a whole number, not '6.5'"},
        {"mandelbulb:iterations=0", "mandelbulb: iterations = 0 is out of range: it must be a whole number from 1 to 10000"},
        {"mandelbulb:iterations=10001", "mandelbulb: iterations = 10001 is out of range: it must be a whole number from 1 to 10000"},
        {"julia:iterations=1e400", "julia: iterations = 1e400 is out of range: it must be a whole number from 1 to 10000"},
        {"mandelbulb:power=1.5", "mandelbulb: power = 1.5 is out of range: it must be from 2 to 16"},
        {"mandelbulb:bailout=1000", "mandelbulb: bailout = 1000 is out of range: it must be from 2 to 100"},
        {"julia:offset=0", "julia: offset = 0 is out of range: it must be > 0"},
    };
    for (const auto& c : cases) {
        field_choice choice = default_field_choice<gyroid_field>();
        choice.values[0] = 42.0f;
        std::string error;
        EXPECT_FALSE(parse_field_choice(c.text, choice, error)) << c.text;
        EXPECT_EQ(error, c.message) << c.text;
        EXPECT_TRUE(choice.is<gyroid_field>() && choice.values[0] == 42.0f) << c.text << ": choice changed";
    }
}

TEST(FieldTable, ListNamesEveryFieldAndParameterWithItsDefault)
{
    const std::string text = list_fields_text();
    const std::vector<std::string> lines = qelcu_test::split_lines(text);
    auto has_line_starting = [&](const std::string& start) {
        for (const std::string& l : lines)
            if (l.compare(0, start.size(), start) == 0)
                return true;
        return false;
    };
    // The expected names are spelled here, so that a field dropped from the table shows.
    const struct {
        const char* field;
        std::vector<const char*> params;
    } expected[] = {{"sphere", {"level = 0.5"}},
                    {"torus", {"R = 0.6", "r = 0.25"}},
                    {"gyroid", {"scale = 5", "thickness = 0.3"}},
                    {"mandelbulb", {"power = 8", "iterations = 64", "bailout = 10", "offset = 0.005"}},
                    {"julia",
                     {"cr = -0.2", "ci = 0.4", "cj = -0.4", "ck = -0.4", "iterations = 64", "bailout = 10",
                      "offset = 0.005"}}};
    int count = 0;
    builtin_fields(&count);
    EXPECT_EQ(count, (int)(sizeof expected / sizeof expected[0]));
    for (const auto& e : expected) {
        EXPECT_TRUE(has_line_starting(std::string(e.field) + ": ")) << e.field << "\n" << text;
        for (const char* p : e.params)
            EXPECT_TRUE(has_line_starting(std::string("  ") + p + " ")) << p << "\n" << text;
    }
    EXPECT_NE(text.find("(a whole number from 1 to 10000)"), std::string::npos) << text;
}

// Meshes of the built-in fields through the templated passes.
class BuiltinFieldMesh : public qelcu_test::DeviceMemoryGuard {
protected:
    static fractallevelset::marchingtet_pars grid(int n, float lo, float hi)
    {
        fractallevelset::marchingtet_pars g;
        g.box_min = cuvec3f(lo, lo, lo);
        g.box_max = cuvec3f(hi, hi, hi);
        g.nx = g.ny = g.nz = n;
        g.fpars = fractallevelset::main_functionpars{64, 0.5f, 10.0f};
        return g;
    }
    template <class F>
    static std::vector<float> mesh(const fractallevelset::marchingtet_pars& g, const F& f)
    {
        fractallevelset::bagoftriangles bag;
        long count = -2;
        capture_stdout([&] { count = fractallevelset::mt_mesh_field(g, f, &bag); });
        EXPECT_GE(count, 0);
        return std::vector<float>(bag.trianglebuffer.data, bag.trianglebuffer.data + 9 * (count > 0 ? count : 0));
    }
    template <class F>
    static float area(const fractallevelset::marchingtet_pars& g, const F& f)
    {
        float a = 0.0f;
        capture_stdout([&] { a = fractallevelset::mt_area_field(g, f); });
        return a;
    }
};

TEST_F(BuiltinFieldMesh, TorusAreaApproachesFourPiSquaredRr)
{
    // The area's relative error is second order in the cell size h, about -0.6 h^2 (measured over
    // +-1: -9.8e-4 at 50 cells, -2.3e-4 at 100, -4.6e-5 at 200); the per-thread float sums add up to
    // about 1e-4 more. At 200 cells a bound of 3e-4 holds both.
    const torus_field f{0.6f, 0.25f};
    const double exact = 4.0 * qelcuda::pi * qelcuda::pi * 0.6 * 0.25;
    const float a = area(grid(200, -1.0f, 1.0f), f);
    EXPECT_NEAR(a / exact, 1.0, 3e-4) << a << " against " << exact;
}

TEST_F(BuiltinFieldMesh, GyroidAreaIsTheSameOverTheNextPeriod)
{
    const gyroid_field f{};
    const float P = (float)(2.0 * qelcuda::pi / f.scale);
    // Boxes one period wide hold the same surface: the areas agree to the float rounding of the
    // corners and sums (measured 4e-7).
    const float a0 = area(grid(60, 0.0f, P), f);
    const float a1 = area(grid(60, P, 2.0f * P), f);
    EXPECT_GT(a0, 1.0f);
    EXPECT_NEAR(a1 / a0, 1.0f, 1e-5f) << a0 << " " << a1;
}

TEST_F(BuiltinFieldMesh, MeshesAreNonEmptyAndTheSameOnAnyWorkerCount)
{
    const int workers = qelcu_host::worker_count();
    const auto g = grid(48, -1.2f, 1.2f);
    auto check = [&](const auto& f, const char* what) {
        const std::vector<float> all = mesh(g, f);
        EXPECT_GT(all.size(), 9u * 1000) << what;
        EXPECT_EQ(qelcu_test::count_mismatches(mesh(g, f), all), 0) << what << ": second run";
        qelcu_host::set_worker_count(1);
        const std::vector<float> one = mesh(g, f);
        qelcu_host::set_worker_count(workers);
        EXPECT_EQ(qelcu_test::count_mismatches(one, all), 0) << what << ": one worker";
        for (const float v : all)
            ASSERT_TRUE(std::isfinite(v)) << what;
    };
    check(gyroid_field{}, "gyroid");
    check(mandelbulb_field{8.0f, 24, 10.0f, 0.005f}, "mandelbulb");
    check(julia_field{-0.2f, 0.4f, -0.4f, -0.4f, 24, 10.0f, 0.005f}, "julia");
}

} // namespace
