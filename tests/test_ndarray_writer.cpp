// The ndarray record: layout byte for byte, empty shapes, and the two error messages.
#include "test_support.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "arrays/fwrite_ndarray.hpp"

namespace {

using qelcuda::cuarray;
using qelcuda::fwrite_ndarray;

// Sizes the array first, since the copy writes straight into data. The length is an int, hence the
// cast, and an empty vector leaves an array of length 0.
template <typename T>
void fill(cuarray<T>* a, const std::vector<T>& v)
{
    a->resize(static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i)
        a->data[i] = v[i];
}

// Reads back what was written through the same stream, so the file must be open for both writing
// and reading, as std::tmpfile opens it. The flush and the rewind stand between the writes and the
// first read, because C allows no direct switch from one to the other.
std::string contents(FILE* fp)
{
    std::fflush(fp);
    std::rewind(fp);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
        s.append(buf, n);
    return s;
}

// Little-endian bytes of 32-bit words.
std::string le32(std::initializer_list<uint32_t> words)
{
    std::string s;
    // The lowest byte goes first whatever the host's order: 65536 (0x00010000) becomes 00 00 01
    // 00.
    for (uint32_t w : words)
        for (int b = 0; b < 4; ++b)
            s.push_back(static_cast<char>((w >> (8 * b)) & 0xFF));
    return s;
}

class NdarrayWriter : public testing::Test {
protected:
    void SetUp() override
    {
        fp_ = std::tmpfile();
        ASSERT_NE(fp_, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when the assertion in SetUp has failed, and then there is no file to
        // close.
        if (fp_ != nullptr)
            std::fclose(fp_);
    }
    FILE* fp_ = nullptr;
};

TEST_F(NdarrayWriter, RecordsFollowOneAnotherInNativeLayout)
{
    cuarray<int> shape;
    fill(&shape, {2, 3});
    cuarray<float> f;
    fill(&f, {1.0f, -2.0f, 0.5f, 0.0f, 3.0f, 1e-3f});
    cuarray<int> i3;
    cuarray<int> ishape;
    fill(&ishape, {3});
    fill(&i3, {7, -1, 65536});

    std::string out = qelcu_test::capture_stdout([&] {
        EXPECT_EQ(fwrite_ndarray(fp_, &shape, &f), qelcuda::qelcu_success);
        EXPECT_EQ(fwrite_ndarray(fp_, &ishape, &i3), qelcuda::qelcu_success);
    });
    EXPECT_EQ(out, "");
    // Each record is the number of dimensions, the dimensions, then the elements, all as 32-bit
    // words with no padding. The first has 2 dimensions, 2 and 3, and so 6 floats given by their
    // bit patterns (0x3F800000 is 1.0f). The second starts right after it.
    const std::string expect =
        le32({2, 2, 3, 0x3F800000u, 0xC0000000u, 0x3F000000u, 0x00000000u, 0x40400000u, 0x3A83126Fu}) +
        le32({1, 3, 7, 0xFFFFFFFFu, 65536});
    EXPECT_EQ(contents(fp_), expect);
}

TEST_F(NdarrayWriter, EmptyShapes)
{
    struct Case { std::vector<int> shape; int data_length; std::string bytes; std::string message; };
    // No dimensions means a size of 1 (the empty product), so a buffer of 0 is refused there. A
    // zero or negative dimension makes the size 0, yet is itself written unchanged: -2 becomes
    // 0xFFFFFFFE. A refused record leaves no byte in the file.
    const Case cases[] = {
        {{3, 0}, 0, le32({2, 3, 0}), ""},
        {{3, -2}, 0, le32({2, 3, 0xFFFFFFFEu}), ""},
        {{0, 4}, 0, le32({2, 0, 4}), ""},
        {{3, 0}, 5, "", "fwrite_ndarray: buffer is size 5, while shape is size 0\n"},
        {{}, 1, le32({0}), ""},
        {{}, 0, "", "fwrite_ndarray: buffer is size 0, while shape is size 1\n"},
        {{2, 2}, 3, "", "fwrite_ndarray: buffer is size 3, while shape is size 4\n"},
    };
    for (const Case& c : cases) {
        FILE* fp = std::tmpfile();
        ASSERT_NE(fp, nullptr);
        cuarray<int> shape;
        fill(&shape, c.shape);
        cuarray<float> data;
        // The elements are left unset, as no expected record in the table contains any.
        data.resize(c.data_length);
        int result = 0;
        const std::string out = qelcu_test::capture_stdout([&] { result = fwrite_ndarray(fp, &shape, &data); });
        EXPECT_EQ(out, c.message) << c.shape.size() << " dims, data " << c.data_length;
        EXPECT_EQ(result, c.message.empty() ? qelcuda::qelcu_success : qelcuda::qelcu_failure);
        EXPECT_EQ(contents(fp), c.bytes) << c.shape.size() << " dims, data " << c.data_length;
        std::fclose(fp);
    }
}

// Unbuffered, so that every field reaches the full device at once: each write of the record fails
// in its turn, whatever the record's shape.
TEST(NdarrayWriterFullDevice, ShortWritesAreFailuresWithoutAMessage)
{
    struct Case { std::vector<int> shape; int data_length; };
    for (const Case& c : {Case{{}, 1}, Case{{2, 3}, 6}, Case{{4, 0}, 0}}) {
        FILE* fp = std::fopen("/dev/full", "wb");
        ASSERT_NE(fp, nullptr);
        // Must come before any other operation on the stream. With a buffer, the error could
        // surface only at a later flush, after the result had been returned.
        std::setvbuf(fp, nullptr, _IONBF, 0);
        cuarray<int> shape;
        fill(&shape, c.shape);
        cuarray<float> data;
        data.resize(c.data_length);
        int result = 0;
        EXPECT_EQ(qelcu_test::capture_stdout([&] { result = fwrite_ndarray(fp, &shape, &data); }), "");
        EXPECT_EQ(result, qelcuda::qelcu_failure) << c.shape.size() << " dims";
        std::fclose(fp);
    }
}

TEST_F(NdarrayWriter, NullFileIsReported)
{
    // Shape and data agree on one element, so the null file is all there is to report.
    cuarray<int> shape;
    fill(&shape, {1});
    cuarray<int> data;
    fill(&data, {5});
    int result = 0;
    EXPECT_EQ(qelcu_test::capture_stdout([&] { result = fwrite_ndarray<int>(nullptr, &shape, &data); }),
              "fwrite_ndarray: fp=NULL\n");
    EXPECT_EQ(result, qelcuda::qelcu_failure);
}

} // namespace
