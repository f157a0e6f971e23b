// kv6: loading, writing and rejecting KV6 model files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/kv6.h"
#include "base/log.h"

namespace {

// A small model with voxels in no particular order.
Kv6Model sample_model(std::vector<Kv6Voxel>* storage) {
    // The returned model points into *storage and does not own its voxels. The vector must outlive
    // the model and must not grow while the model is in use.
    storage->clear();
    // Each row is x, y, height and RGB colour. Column (0, 0) has three voxels listed at heights 3,
    // 1, 2, so a writer that kept the input order would be caught.
    const int cells[][4] = {{2, 1, 0, 0x112233}, {0, 0, 3, 0x000000}, {0, 0, 1, 0xFF0000},
                            {1, 2, 2, 0x00FF00}, {0, 0, 2, 0x0000FF}, {2, 0, 0, 0x808080}};
    uint8_t faces = 1;
    for (const auto& c : cells) {
        Kv6Voxel v;
        v.x = (uint16_t)c[0];
        v.y = (uint16_t)c[1];
        v.z = (uint16_t)c[2];
        v.visfaces = faces;
        v.color = (uint32_t)c[3] | (uint32_t)(faces * 7) << 24;
        // Gives the six voxels the face masks 1, 2, 4, 8, 16 and 32, one bit each. Times 7 they
        // reach at most 224, so the value still fits the top byte of the colour.
        faces = (uint8_t)(faces * 2 % 63);
        storage->push_back(v);
    }
    Kv6Model m;
    m.xsiz = 3;
    m.ysiz = 3;
    m.zsiz = 4;
    m.xpivot = 1.5f;
    m.ypivot = -0.25f;
    m.zpivot = 3.0f;
    m.voxels = storage->data();
    m.count = (unsigned)storage->size();
    return m;
}

std::vector<uint8_t> sample_file() {
    std::vector<Kv6Voxel> storage;
    const Kv6Model        m = sample_model(&storage);
    std::vector<uint8_t>  bytes;
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot be used in
    // a function that returns one.
    EXPECT_EQ(kv6_write_memory(&m, &bytes), 1);
    return bytes;
}

// Overwrites four bytes in place, lowest byte first. The vector must already reach at + 4, as the
// index is not checked.
void put_u32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        (*b)[at + i] = (uint8_t)(v >> (8 * i));
}

// The order of voxels in a file: by x, then y, then from the highest voxel of a column down.
bool voxel_less(const Kv6Voxel& a, const Kv6Voxel& b) {
    if (a.x != b.x)
        return a.x < b.x;
    if (a.y != b.y)
        return a.y < b.y;
    return a.z > b.z;
}

// Captures the log file output of one call.
struct LogCapture {
    // The logger writes here from construction until destruction. The destructor detaches the file
    // before closing it, so the logger is never left with a closed stream.
    FILE* file = std::tmpfile();
    LogCapture() { log_set_file(file); }
    ~LogCapture() {
        log_set_file(nullptr);
        std::fclose(file);
    }
    std::string text() {
        // The stream was last written to, and C requires a flush or a seek before reading from it.
        // Reading then runs to the end of the file, so later log lines are appended after what was
        // read.
        std::fflush(file);
        std::rewind(file);
        std::string s;
        char        buf[512];
        while (std::fgets(buf, sizeof buf, file))
            s += buf;
        return s;
    }
};

}  // namespace

// Entries 0 to 254 turn by the golden angle g while z climbs evenly from -254/255 to 254/255, and
// r keeps each one at unit length. Entry 255 is outside the spiral: exactly (0, 0, 1).
TEST(Kv6Normals, TableFollowsTheSpiral) {
    const double g = 3.14159265358979 * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < 255; i++) {
        const double z = (2.0 * i + 1.0) / 255.0 - 1.0, r = std::sqrt(1.0 - z * z);
        EXPECT_NEAR(KV6_NORMALS[i][0], r * std::cos(i * g), 6e-6) << i;
        EXPECT_NEAR(KV6_NORMALS[i][1], r * std::sin(i * g), 6e-6) << i;
        EXPECT_NEAR(KV6_NORMALS[i][2], z, 6e-6) << i;
    }
    EXPECT_EQ(KV6_NORMALS[255][0], 0.0f);
    EXPECT_EQ(KV6_NORMALS[255][1], 0.0f);
    EXPECT_EQ(KV6_NORMALS[255][2], 1.0f);
}

// Render y is the negated model z, and components are scaled by 128. Entry 255 gives -128, the
// lowest int8_t; entry 0 gives 0.08847 * 128 = 11.3 and 0.99608 * 128 = 127.498, kept as 11 and
// 127. No table entry has z = -1, which would give 128 and not fit.
TEST(Kv6Normals, RenderNormalOfStraightDown) {
    int8_t n[3];
    kv6_render_normal(255, n);
    EXPECT_EQ(n[0], 0);
    EXPECT_EQ(n[1], -128);
    EXPECT_EQ(n[2], 0);
    kv6_render_normal(0, n);  // (0.08847, 0, -0.99608): mostly up in render axes
    EXPECT_EQ(n[0], 11);
    EXPECT_EQ(n[1], 127);
    EXPECT_EQ(n[2], 0);
}

TEST(Kv6Normals, NearestIndex) {
    EXPECT_EQ(kv6_normal_index(0, 0, 1), 255);
    // A zero vector has no direction; it gets index 255, the same as straight down.
    EXPECT_EQ(kv6_normal_index(0, 0, 0), 255);
    // The input need not have unit length. The exact index is left open, and only the direction of
    // the chosen entry is checked.
    const uint8_t up = kv6_normal_index(0, 0, -5);
    EXPECT_LT(KV6_NORMALS[up][2], -0.99f);
    const uint8_t side = kv6_normal_index(1, 0, 0);
    EXPECT_GT(KV6_NORMALS[side][0], 0.95f);
}

TEST(Kv6Write, LayoutIsColumnMajorWithFlippedZ) {
    const std::vector<uint8_t> b = sample_file();
    // The parts are a 32-byte header, 8 bytes for each of 6 voxels, 4 for each of 3 x slices and 2
    // for each of 3 * 3 columns: 110 bytes. A wrong size must stop the test, since fixed offsets
    // are read below.
    ASSERT_EQ(b.size(), 32u + 8 * 6 + 4 * 3 + 2 * 9);
    EXPECT_EQ(std::memcmp(b.data(), "Kvxl", 4), 0);
    EXPECT_EQ(b[4], 3);
    EXPECT_EQ(b[12], 4);
    float zpivot;
    std::memcpy(&zpivot, &b[24], 4);
    EXPECT_EQ(zpivot, 1.0f);  // zsiz - height of the pivot
    EXPECT_EQ(b[28], 6);
    // First voxel: column (0, 0), highest first: height 3 is file z 0; colour 0.
    EXPECT_EQ(b[32 + 4], 0);
    EXPECT_EQ(b[32 + 0] | b[32 + 1] | b[32 + 2], 0);
    // Second: height 2, blue 0xFF; third: height 1, red 0xFF.
    EXPECT_EQ(b[40 + 4], 1);
    // A voxel record stores blue, green, red in its first three bytes and the flipped height from
    // byte 4.
    EXPECT_EQ(b[40 + 0], 0xFF);
    EXPECT_EQ(b[48 + 4], 2);
    EXPECT_EQ(b[48 + 2], 0xFF);
    // Slice counts 3, 1, 2; column (0, 0) holds 3.
    const size_t slices = 32 + 8 * 6;
    EXPECT_EQ(b[slices], 3);
    EXPECT_EQ(b[slices + 4], 1);
    EXPECT_EQ(b[slices + 8], 2);
    EXPECT_EQ(b[slices + 12], 3);
}

TEST(Kv6Write, RoundTripThroughTheLoader) {
    std::vector<Kv6Voxel> storage;
    const Kv6Model        original = sample_model(&storage);
    std::vector<uint8_t>  bytes;
    ASSERT_EQ(kv6_write_memory(&original, &bytes), 1);

    Kv6Model loaded;
    ASSERT_EQ(kv6_load_memory(&loaded, bytes.data(), bytes.size(), 0.05f), 1);
    EXPECT_EQ(loaded.xsiz, 3);
    EXPECT_EQ(loaded.ysiz, 3);
    EXPECT_EQ(loaded.zsiz, 4);
    EXPECT_EQ(loaded.xpivot, 1.5f);
    EXPECT_EQ(loaded.ypivot, -0.25f);
    EXPECT_EQ(loaded.zpivot, 3.0f);
    EXPECT_EQ(loaded.scale, 0.05f);
    ASSERT_EQ(loaded.count, 6u);
    // The loader returns voxels in file order, so the source list is sorted to match. This is done
    // after writing, so that the writer is given the unsorted list.
    std::sort(storage.begin(), storage.end(), voxel_less);
    for (unsigned i = 0; i < loaded.count; i++) {
        EXPECT_EQ(loaded.voxels[i].x, storage[i].x) << i;
        EXPECT_EQ(loaded.voxels[i].y, storage[i].y) << i;
        EXPECT_EQ(loaded.voxels[i].z, storage[i].z) << i;
        EXPECT_EQ(loaded.voxels[i].visfaces, storage[i].visfaces) << i;
        EXPECT_EQ(loaded.voxels[i].color, storage[i].color) << i;
    }
    // Writing the loaded model again gives the same bytes.
    std::vector<uint8_t> again;
    ASSERT_EQ(kv6_write_memory(&loaded, &again), 1);
    EXPECT_EQ(again, bytes);
    // The loaded model owns its voxel array, unlike the sample model, so it must be freed.
    kv6_free(&loaded);
    EXPECT_EQ(loaded.voxels, nullptr);
    EXPECT_EQ(loaded.count, 0u);
}

TEST(Kv6Write, RefusesVoxelsOutsideTheModel) {
    std::vector<Kv6Voxel> storage;
    Kv6Model              m = sample_model(&storage);
    // With zsiz 4 the valid heights are 0 to 3, so 4 is the first one outside. One bad voxel makes
    // the whole write fail.
    storage[2].z = 4;
    std::vector<uint8_t> bytes;
    EXPECT_EQ(kv6_write_memory(&m, &bytes), 0);
}

TEST(Kv6Load, FromFileAndReplacesThePreviousModel) {
    const std::vector<uint8_t> bytes = sample_file();
    const std::string          path = testing::TempDir() + "kv6_test_model.kv6";
    FILE*                      f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    Kv6Model m;
    // Stale values that a load must reset, or the new model would be treated as already coloured
    // and built.
    m.colorize = 1;
    m.built = 1;
    kv6_load(&m, path.c_str(), 0.1f);
    EXPECT_EQ(m.count, 6u);
    EXPECT_EQ(m.colorize, 0);
    EXPECT_EQ(m.built, 0);
    kv6_load(&m, path.c_str(), 0.2f);  // the first voxel list is freed (ASan checks)
    EXPECT_EQ(m.count, 6u);
    EXPECT_EQ(m.scale, 0.2f);
    kv6_free(&m);
    std::remove(path.c_str());
}

TEST(Kv6Load, FewerColumnVoxelsThanNumvoxsIsAccepted) {
    // The spare voxels keep column (0, 0), as the format's readers always did.
    std::vector<uint8_t> b = sample_file();
    const size_t columns = 32 + 8 * 6 + 4 * 3;
    // Columns are numbered x * ysiz + y, so (2, 1) is 2 * 3 + 1 = 7 and its two-byte count is at
    // offset 92 + 14 = 106. The counts now add up to 5 while the header still says 6 voxels.
    b[columns + 2 * 7] = 0;  // column (2, 1) held one voxel
    Kv6Model m;
    ASSERT_EQ(kv6_load_memory(&m, b.data(), b.size(), 1.0f), 1);
    EXPECT_EQ(m.count, 6u);
    // Voxel 5, the last in the file, belonged to column (2, 1). No column claims it now, so its x
    // and y stay 0.
    EXPECT_EQ(m.voxels[5].x, 0);
    EXPECT_EQ(m.voxels[5].y, 0);
    kv6_free(&m);
}

// One damaged file. make is a plain function pointer, so its lambda may not capture anything, and
// the bytes are built when the test runs rather than when the table is initialised.
struct MalformedCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    const char* reason;  // text expected in the log
};

// Each entry damages one thing in a valid file and names the log text that must result, so a
// rejection for some other reason fails. The shortened voxel table, for example, ends after 75
// bytes where the sixth record needs 80.
const MalformedCase MALFORMED[] = {
    {"empty file", [] { return std::vector<uint8_t>(); }, "Data not in kv6 format"},
    {"wrong magic", [] { auto b = sample_file(); b[0] = 'k'; return b; }, "Data not in kv6 format"},
    {"truncated header", [] { auto b = sample_file(); b.resize(20); return b; }, "truncated header"},
    {"truncated voxel table", [] { auto b = sample_file(); b.resize(32 + 8 * 5 + 3); return b; },
     "truncated voxel table"},
    {"truncated column table", [] { auto b = sample_file(); b.pop_back(); return b; },
     "truncated column table"},
    {"column counts past numvoxs", [] {
         auto b = sample_file();
         // The count was 3. At 7 this column alone asks for more than the 6 voxels in the file.
         b[32 + 8 * 6 + 4 * 3] = 7;  // column (0, 0)
         return b;
     }, "column counts exceed"},
    {"numvoxs overflowing 32 bits", [] { auto b = sample_file(); put_u32(&b, 28, 0xFFFFFFFFu); return b; },
     "truncated voxel table"},
    {"sizes overflowing the column table", [] {
         auto b = sample_file();
         // 0xFFFF * 0xFFFF is 4294836225, too large for a signed 32-bit int, and at two bytes a
         // column the table size passes 32 bits altogether. The size check has to be done in a
         // wider type.
         put_u32(&b, 4, 0xFFFF);
         put_u32(&b, 8, 0xFFFF);
         return b;
     }, "truncated column table"},
    {"voxel below the model", [] { auto b = sample_file(); b[32 + 4] = 4; return b; },
     "voxel outside the model's height"},
};

class Kv6Malformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(Kv6Malformed, LoadsAsAnEmptyModel) {
    const MalformedCase& c = GetParam();
    // An exact-size heap copy, so that ASan catches any read past the end.
    const std::vector<uint8_t> source = c.make();
    uint8_t*                   data = new uint8_t[source.size() + 1];
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!source.empty())
        std::memcpy(data, source.data(), source.size());

    Kv6Model m;
    std::vector<uint8_t> good = sample_file();
    // Start from a loaded model, so that the zeros checked below prove that the failed load
    // cleared it and did not merely leave it untouched.
    ASSERT_EQ(kv6_load_memory(&m, good.data(), good.size(), 1.0f), 1);
    // Created after the good load, so the text holds only what the failing load logs.
    LogCapture log;
    EXPECT_EQ(kv6_load_memory(&m, data, source.size(), 0.1f), 0);
    EXPECT_EQ(m.count, 0u);
    EXPECT_EQ(m.voxels, nullptr);
    EXPECT_EQ(m.xsiz, 0);
    EXPECT_EQ(m.ysiz, 0);
    EXPECT_EQ(m.zsiz, 0);
    const std::string text = log.text();
    EXPECT_NE(text.find("ERROR"), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    delete[] data;
}

// gtest allows only letters, digits and underscores in these names, so "wrong magic" becomes
// wrong_magic. Names must also stay unique after the replacement.
INSTANTIATE_TEST_SUITE_P(Table, Kv6Malformed, testing::ValuesIn(MALFORMED),
                         [](const testing::TestParamInfo<MalformedCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum((unsigned char)ch))
                                     ch = '_';
                             return n;
                         });

// The height in world units, zsiz * scale, is compared with the limit: 12 * 0.1 = 1.2 is kept and
// 13 * 0.1 = 1.3 is not; 45 * 0.05 = 2.25 is kept and 46 * 0.05 = 2.3 is not. A rejected model
// ends up with count 0. xsiz and ysiz are small enough never to decide.
TEST(Kv6CheckSize, LimitIsInclusive) {
    struct Case {
        uint16_t zsiz;
        float    scale, limit;
        bool     kept;
    } cases[] = {{12, 0.1f, 1.2f, true}, {13, 0.1f, 1.2f, false}, {45, 0.05f, 2.25f, true},
                 {46, 0.05f, 2.25f, false}};
    for (const Case& c : cases) {
        std::vector<Kv6Voxel> voxels(1);
        Kv6Model              m;
        m.xsiz = 6;
        m.ysiz = 6;
        m.zsiz = c.zsiz;
        m.scale = c.scale;
        m.voxels = voxels.data();
        m.count = 1;
        // A new capture for each case, so that an earlier rejection message cannot be counted
        // again.
        LogCapture log;
        kv6_check_size(&m, c.limit);
        EXPECT_EQ(m.count, c.kept ? 1u : 0u) << c.zsiz;
        EXPECT_EQ(log.text().find("Model dimensions too large") != std::string::npos, !c.kept);
        m.voxels = nullptr;  // storage belongs to the vector
    }
}
