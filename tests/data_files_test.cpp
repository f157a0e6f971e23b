// The runnable directory's data files: every model, image, sound and font the program reads
// exists after a build, loads, and has the properties the program relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <lodepng.h>
#include <stb/stb_truetype.h>

#include "base/file.h"
#include "mesh/kv6.h"
#include "sound/wav.h"

namespace {

// The trailing slash lets each path be built by plain concatenation with a name relative to the
// run directory.
const std::string RUN = TEST_RUN_DIR "/";

// Returns the whole file as bytes. A file that cannot be loaded and a file of zero length both
// give an empty vector, so callers need just one emptiness check to catch either.
std::vector<uint8_t> read_file(const std::string& path) {
    size_t      size = 0;
    char* const data = file_try_load(path.c_str(), &size);
    std::vector<uint8_t> bytes;
    if (data)
        bytes.assign(data, data + size);
    // The buffer belongs to this function once it is loaded and has been copied by now. After a
    // failed load the pointer is null, which free accepts, so both paths meet here.
    std::free(data);
    return bytes;
}

// ===========================================================================
// [SECTION] Models
// ===========================================================================
struct ModelCase {
    // Relative to the run directory. It has to start with a four-character folder prefix and end
    // in a four-character extension, because the test name is cut out of it by those lengths.
    const char* path;
    float       scale;
    float       limit;  // 0: no size check
};

const ModelCase MODELS[] = {
    {"kv6/playerdead.kv6", 0.1f, 0},      {"kv6/playerhead.kv6", 0.1f, 1.2f},
    {"kv6/playertorso.kv6", 0.1f, 1.8f},  {"kv6/playertorsoc.kv6", 0.1f, 1.6f},
    {"kv6/playerarms.kv6", 0.1f, 2},      {"kv6/playerleg.kv6", 0.1f, 2},
    {"kv6/playerlegc.kv6", 0.1f, 1.6f},   {"kv6/intel.kv6", 0.2f, 0},
    {"kv6/cp.kv6", 0.278f, 0},            {"kv6/semi.kv6", 0.05f, 2.25f},
    {"kv6/smg.kv6", 0.05f, 2.25f},        {"kv6/shotgun.kv6", 0.05f, 2.25f},
    {"kv6/spade.kv6", 0.05f, 2.25f},      {"kv6/block.kv6", 0.05f, 2.25f},
    {"kv6/grenade.kv6", 0.05f, 2.25f},    {"kv6/semitracer.kv6", 0.05f, 0},
    {"kv6/smgtracer.kv6", 0.05f, 0},      {"kv6/shotguntracer.kv6", 0.05f, 0},
    {"kv6/semicasing.kv6", 0.0125f, 0},   {"kv6/smgcasing.kv6", 0.0125f, 0},
    {"kv6/shotguncasing.kv6", 0.0125f, 0},
};

class ModelFile : public testing::TestWithParam<ModelCase> {};

// Runs once per entry of MODELS. It first checks that the model survives loading and the optional
// size check, then recomputes from the voxel positions alone which faces must be visible and
// compares that with the stored face bits and normals.
TEST_P(ModelFile, LoadsPassesItsSizeLimitAndHasConsistentFaces) {
    const ModelCase& c = GetParam();
    const std::string path = RUN + c.path;
    ASSERT_TRUE(file_exists(path.c_str())) << path;
    Kv6Model m;
    kv6_load(&m, path.c_str(), c.scale);
    // Checked before the size check as well as after it, so that a failure shows which of the two
    // steps left the model without voxels.
    ASSERT_GT(m.count, 0u);
    if (c.limit > 0)
        kv6_check_size(&m, c.limit);
    ASSERT_GT(m.count, 0u) << "emptied by the size check";

    // Every voxel of the grid is stored, so a face is visible exactly when the neighbour
    // on that side is missing; the normal points out of the open side.
    std::set<std::tuple<int, int, int>> solid;
    // The set must be complete before any face is tested, since a voxel's neighbour may come later
    // in the array.
    for (unsigned i = 0; i < m.count; i++)
        solid.insert({m.voxels[i].x, m.voxels[i].y, m.voxels[i].z});
    // The order is the bit order of visfaces: bit 0 is the -x side, bit 3 is +y, bit 4 is z + 1
    // and bit 5 is z - 1. Reordering the rows would compare faces with the wrong bits.
    const int dirs[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (unsigned i = 0; i < m.count; i++) {
        const Kv6Voxel& v = m.voxels[i];
        float open[3] = {0, 0, 0};  // KV6 axes, z down
        for (int f = 0; f < 6; f++) {
            // A position outside the grid is never in the set, so faces on the model's border
            // count as open without a special case.
            const bool empty = !solid.count({v.x + dirs[f][0], v.y + dirs[f][1], v.z + dirs[f][2]});
            EXPECT_EQ((v.visfaces >> f) & 1, empty ? 1 : 0)
                << c.path << " voxel " << v.x << "," << v.y << "," << v.z << " face " << f;
            if (empty) {
                open[0] += dirs[f][0];
                open[1] += dirs[f][1];
                // Voxel z grows upwards while the normals use z down, hence the subtraction. A
                // voxel open only at z + 1 ends with open = (0, 0, -1), which is up in KV6 axes.
                open[2] -= dirs[f][2];
            }
        }
        // The top byte of the colour is the index into the normal table; the low 24 bits hold the
        // colour itself.
        const float* n = KV6_NORMALS[v.color >> 24];
        // Openings on opposite sides cancel out: a voxel open at both -x and +x sums to zero, as
        // does a fully enclosed one. Neither has an outward direction to compare with, so the
        // normal is not tested.
        if (open[0] != 0 || open[1] != 0 || open[2] != 0) {
            // A positive dot product means the normal lies less than 90 degrees from the summed
            // open direction. Only the sign matters, so open need not be normalised.
            EXPECT_GT(n[0] * open[0] + n[1] * open[1] + n[2] * open[2], 0.0f)
                << c.path << " voxel " << v.x << "," << v.y << "," << v.z;
        }
    }
    kv6_free(&m);
}

INSTANTIATE_TEST_SUITE_P(All, ModelFile, testing::ValuesIn(MODELS),
                         [](const testing::TestParamInfo<ModelCase>& info) {
                             // Skips the "kv6/" prefix, and the next line drops the ".kv6" suffix:
                             // "kv6/semi.kv6" becomes "semi". GoogleTest needs these names to be
                             // unique and free of characters such as slashes and dots.
                             std::string n = info.param.path + 4;
                             return n.substr(0, n.size() - 4);
                         });

// Counts the voxels whose colour is pure black, the value that marks a team-coloured voxel. The
// top byte is masked off because it holds the normal index and may be anything.
int team_voxels(const Kv6Model& m) {
    int n = 0;
    for (unsigned i = 0; i < m.count; i++)
        n += (m.voxels[i].color & 0xFFFFFF) == 0;
    return n;
}

TEST(ModelShapes, BodyPartsHaveTheHitBoxSizesAndPivots) {
    struct Box {
        const char* path;
        // The expected pivot, in voxels. These are whole or half numbers, which a float holds
        // exactly, so the test can compare them with plain equality.
        float       px, py, pz;
        int         sx, sy, sz;
    } boxes[] = {
        {"kv6/playerhead.kv6", 2.5f, 2.5f, 0.5f, 6, 6, 6},
        {"kv6/playertorso.kv6", 3.5f, 1.5f, 9.5f, 8, 4, 9},
        {"kv6/playertorsoc.kv6", 3.5f, 6.5f, 6.5f, 8, 8, 7},
        {"kv6/playerleg.kv6", 1.0f, 1.5f, 12.0f, 3, 5, 12},
        {"kv6/playerlegc.kv6", 1.0f, 1.5f, 7.0f, 3, 7, 8},
    };
    for (const Box& b : boxes) {
        Kv6Model m;
        kv6_load(&m, (RUN + b.path).c_str(), 0.1f);
        EXPECT_EQ(m.xsiz, b.sx) << b.path;
        EXPECT_EQ(m.ysiz, b.sy) << b.path;
        EXPECT_EQ(m.zsiz, b.sz) << b.path;
        EXPECT_EQ(m.xpivot, b.px) << b.path;
        EXPECT_EQ(m.ypivot, b.py) << b.path;
        EXPECT_EQ(m.zpivot, b.pz) << b.path;
        EXPECT_GT(team_voxels(m), (int)m.count / 4) << b.path << ": clothing takes the team colour";
        kv6_free(&m);
    }
}

TEST(ModelShapes, RightArmLiesInTheFirstArmsHitBox) {
    // Box: pivot (5.5, -0.5, 5.5), size (2, 9, 6), in voxels.
    Kv6Model m;
    kv6_load(&m, (RUN + "kv6/playerarms.kv6").c_str(), 0.1f);
    int inside = 0;
    for (unsigned i = 0; i < m.count; i++) {
        const Kv6Voxel& v = m.voxels[i];
        // Position relative to the pivot, in voxels, which is the frame the box above is given in.
        const float     x = v.x - m.xpivot, y = v.y - m.ypivot, z = v.z - m.zpivot;
        if (x < -3.5f)  // the right arm, on the side of the hand that holds the item
        {
            // The limits follow from the box: x starts at -5.5 and is 2 wide, ending at the -3.5
            // used to select the arm; y runs from 0.5 to 9.5 and z from -5.5 to 0.5. A voxel fills
            // the space from its coordinate to one more, so the upper limits are tested with + 1.
            EXPECT_GE(x, -5.5f);
            EXPECT_GE(y, 0.5f);
            EXPECT_LE(y + 1, 9.5f);
            EXPECT_GE(z, -5.5f);
            EXPECT_LE(z + 1, 0.5f);
            inside++;
        }
    }
    // Without this, a model with no voxels beyond x = -3.5 would pass, because none of the checks
    // in the loop would have run.
    EXPECT_GT(inside, 20);
    EXPECT_GT(team_voxels(m), 0);
    kv6_free(&m);
}

TEST(ModelShapes, ObjectsAndItems) {
    Kv6Model m;
    // The intel and the tents are shown in their team's colour.
    for (const char* p : {"kv6/intel.kv6", "kv6/cp.kv6", "kv6/playerdead.kv6"}) {
        kv6_load(&m, (RUN + p).c_str(), 1.0f);
        EXPECT_GT(team_voxels(m), (int)m.count / 3) << p;
    }
    // The held block is tinted: it must not fall into the team mesh.
    kv6_load(&m, (RUN + "kv6/block.kv6").c_str(), 0.05f);
    // Zero is required rather than a small share: a single pure black voxel would already be
    // counted as team-coloured.
    EXPECT_EQ(team_voxels(m), 0);
    // Tracers and casings fly along +y: it is their longest axis.
    for (const char* p : {"kv6/semitracer.kv6", "kv6/smgtracer.kv6", "kv6/shotguntracer.kv6",
                          "kv6/semicasing.kv6", "kv6/smgcasing.kv6", "kv6/shotguncasing.kv6",
                          "kv6/semi.kv6", "kv6/smg.kv6", "kv6/shotgun.kv6", "kv6/spade.kv6"}) {
        kv6_load(&m, (RUN + p).c_str(), 1.0f);
        // The guns and the spade in the list are held to the same rule. The comparison is strict,
        // so a model as wide or as high as it is long fails.
        EXPECT_GT(m.ysiz, m.xsiz) << p;
        EXPECT_GT(m.ysiz, m.zsiz) << p;
    }
    kv6_free(&m);
}

// ===========================================================================
// [SECTION] Images
// ===========================================================================
const char* const IMAGES[] = {
    "png/splash.png", "png/health.png", "png/block.png", "png/grenade.png", "png/semiammo.png",
    "png/smgammo.png", "png/shotgunammo.png", "png/semi.png", "png/smg.png", "png/shotgun.png",
    "png/white.png", "png/target.png", "png/indicator.png", "png/player.png", "png/medical.png",
    "png/intel.png", "png/command.png", "png/tracer.png", "png/ui/wait.png", "png/ui/join.png",
    "png/ui/reload.png", "png/ui/bg.png", "png/ui/input.png", "png/ui/box_empty.png",
    "png/ui/box_check.png", "png/ui/collapsed.png", "png/ui/expanded.png", "png/ui/flags.png",
    "png/ui/alert.png",
};

struct Decoded {
    std::vector<unsigned char> px;
    unsigned                   w = 0, h = 0;
    // Pixels are stored row by row with four bytes each, RGBA, so alpha is the fourth byte. There
    // is no bounds check; x and y must lie inside the image.
    unsigned                   alpha(unsigned x, unsigned y) const { return px[(y * w + x) * 4 + 3]; }
};

// Uses EXPECT because GoogleTest's ASSERT macros return without a value and so cannot be used in a
// function that returns one. A failure is recorded, but the caller still gets a result and carries
// on.
Decoded decode(const std::string& rel) {
    Decoded d;
    const std::vector<uint8_t> file = read_file(RUN + rel);
    EXPECT_FALSE(file.empty()) << rel;
    EXPECT_EQ(lodepng::decode(d.px, d.w, d.h, file), 0u) << rel;
    return d;
}

TEST(ImageFiles, AllDecodeAndShowSomething) {
    // Guards the list itself: adding or removing an image means changing this number too.
    EXPECT_EQ(sizeof IMAGES / sizeof IMAGES[0], 29u);
    for (const char* rel : IMAGES) {
        const Decoded d = decode(rel);
        ASSERT_GT(d.w, 0u) << rel;
        unsigned opaque = 0;
        for (unsigned i = 0; i < d.w * d.h; i++)
            opaque += d.px[i * 4 + 3] > 128;
        // More than a twentieth of the pixels must be over half opaque. For a 64 x 64 image the
        // limit is 4096 / 20 = 204, so 205 pixels are enough.
        EXPECT_GT(opaque, d.w * d.h / 20) << rel << " is nearly empty";
    }
}

TEST(ImageFiles, ScopesAreSeeThroughInTheMiddleAndOpaqueAtTheCorners) {
    for (const char* rel : {"png/semi.png", "png/smg.png", "png/shotgun.png"}) {
        const Decoded d = decode(rel);
        unsigned clear = 0;
        // Looks at an 80 x 80 window around the centre. In an image under 80 pixels high the
        // unsigned start wraps to a huge value, the loop does not run, and the count of zero fails
        // the check below.
        for (unsigned y = d.h / 2 - 40; y < d.h / 2 + 40; y++)
            for (unsigned x = d.w / 2 - 40; x < d.w / 2 + 40; x++)
                clear += d.alpha(x, y) < 64;
        // At least four fifths must be clear: more than 5120 of the 6400 pixels.
        EXPECT_GT(clear, 80u * 80u * 8 / 10) << rel;
        EXPECT_EQ(d.alpha(0, 0), 255u) << rel;
        EXPECT_EQ(d.alpha(d.w - 1, d.h - 1), 255u) << rel;
    }
}

TEST(ImageFiles, SplashIsFourByThree) {
    const Decoded d = decode("png/splash.png");
    // Cross-multiplied to stay exact in integers. 800 x 600 gives 2400 on both sides, whereas 800
    // / 600 would be cut down to 1.
    EXPECT_EQ(d.w * 3, d.h * 4);
}

TEST(ImageFiles, FlagAtlasHasAFlagInEveryCell) {
    const Decoded d = decode("png/ui/flags.png");
    ASSERT_EQ(d.w, d.h);
    // 251 country cells, then the unknown icon in cell 251; cells of 0.0703125 x 0.046875.
    for (int n = 0; n < 252; n++) {
        // Cells run left to right in rows of 14. Cell 251 is column 13 of row 17; in a 1024-pixel
        // atlas it starts at (936, 816) and measures 72 x 48.
        const unsigned x0 = (unsigned)((n % 14) * 0.0703125 * d.w), y0 = (unsigned)((n / 14) * 0.046875 * d.h);
        const unsigned cw = (unsigned)(0.0703125 * d.w), ch = (unsigned)(0.046875 * d.h);
        unsigned       opaque = 0;
        for (unsigned y = y0; y < y0 + ch; y++)
            for (unsigned x = x0; x < x0 + cw && x < d.w; x++)
                opaque += d.alpha(x, y) == 255;
        // Over half of the cell must be fully opaque, 1728 of 3456 pixels in a 1024-pixel atlas.
        // An empty cell or a badly shifted grid shows up here with its cell number.
        EXPECT_GT(opaque, cw * ch / 2) << "cell " << n;
    }
    EXPECT_FALSE(read_file(RUN + "png/ui/flags.LICENSE").empty());
}

// ===========================================================================
// [SECTION] Sounds
// ===========================================================================
const char* const SOUNDS[] = {
    "footstep1", "footstep2", "footstep3", "footstep4", "wade1", "wade2", "wade3", "wade4",
    "jump", "land", "waterjump", "waterland", "explode", "waterexplode", "grenadebounce", "pin",
    "fallhurt", "pickup", "horn", "semishoot", "semireload", "smgshoot", "smgreload",
    "shotgunshoot", "shotgunreload", "cock", "hitground", "hitplayer", "build", "woosh",
    "whack", "death", "beep1", "beep2", "switch", "empty", "intro", "debris", "bounce", "impact",
    "hit", "headshot",
};

// Reads byte by byte, so neither alignment nor the host's byte order matters: 44 AC 00 00 in hex
// gives 44100. The top byte is cast first because shifting a value of 128 or more by 24 would not
// fit in an int.
uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

uint16_t le16(const uint8_t* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

TEST(SoundFiles, AllAreMono16BitPcmThatIsNeitherSilentNorClipping) {
    EXPECT_EQ(sizeof SOUNDS / sizeof SOUNDS[0], 42u);
    for (const char* name : SOUNDS) {
        const std::string          rel = std::string("wav/") + name + ".wav";
        const std::vector<uint8_t> b = read_file(RUN + rel);
        // 44 bytes are the 12-byte RIFF header, a 24-byte fmt chunk and an 8-byte data chunk
        // header. This keeps the fixed offsets read below, up to byte 35, inside the buffer.
        ASSERT_GE(b.size(), 44u) << rel;
        EXPECT_EQ(std::memcmp(&b[0], "RIFF", 4), 0) << rel;
        // The RIFF size field does not count the tag and the size field themselves, which are the
        // first 8 bytes.
        EXPECT_EQ(le32(&b[4]), b.size() - 8) << rel;
        EXPECT_EQ(std::memcmp(&b[8], "WAVE", 4), 0) << rel;
        // The fmt chunk comes first.
        ASSERT_EQ(std::memcmp(&b[12], "fmt ", 4), 0) << rel;
        const uint32_t fmt_size = le32(&b[16]);
        ASSERT_GE(fmt_size, 16u);
        EXPECT_EQ(le16(&b[20]), 1) << rel << ": PCM";
        EXPECT_EQ(le16(&b[22]), 1) << rel << ": mono";
        const uint32_t rate = le32(&b[24]);
        EXPECT_GE(rate, 22050u);
        // One channel of two bytes per frame.
        EXPECT_EQ(le16(&b[32]), 2) << rel << ": block alignment";
        EXPECT_EQ(le16(&b[34]), 16) << rel << ": bits";
        // Walk to the data chunk.
        size_t at = 20 + fmt_size + (fmt_size & 1);
        // Other chunks may stand before the data. Each takes an 8-byte header plus its payload,
        // padded to an even length, so a payload of 5 bytes advances by 14. The size test comes
        // first so that the tag and length are not read past the end.
        while (at + 8 <= b.size() && std::memcmp(&b[at], "data", 4) != 0)
            at += 8 + le32(&b[at + 4]) + (le32(&b[at + 4]) & 1);
        ASSERT_LE(at + 8, b.size()) << rel << ": no data chunk";
        const uint32_t bytes = le32(&b[at + 4]);
        // The sample loop below relies on this: it reads as many bytes as the chunk header claims.
        ASSERT_LE(at + 8 + bytes, b.size()) << rel;
        const size_t frames = bytes / 2;
        // A fortieth of a second, 25 ms: 1102 frames at 44100 Hz. The upper limit is three
        // seconds, 132300 frames at that rate.
        EXPECT_GT(frames, rate / 40) << rel << " is too short";
        EXPECT_LT(frames, rate * 3) << rel << " is too long";
        int    peak = 0;
        double energy = 0;
        for (size_t i = 0; i < frames; i++) {
            // The cast to int16_t restores the sign, so the bytes FF FF become -1 and not 65535.
            // Holding the result in an int leaves room for the absolute value of -32768.
            const int s = (int16_t)le16(&b[at + 8 + 2 * i]);
            peak = std::max(peak, std::abs(s));
            energy += (double)s * s;
        }
        EXPECT_GT(peak, 8000) << rel << " is nearly silent";
        EXPECT_LT(peak, 32000) << rel << " clips";
        // The root mean square covers what the peak cannot: one loud click in an otherwise silent
        // file passes the peak check but fails here.
        EXPECT_GT(std::sqrt(energy / frames), 500.0) << rel << " is nearly silent";
    }
}

// The test above parses the headers by hand; this one sends the same files through the program's
// own reader, so a file that is valid but not accepted by that reader is caught as well.
TEST(SoundFiles, TheProgramsReaderTakesEveryOne) {
    for (const char* name : SOUNDS) {
        const std::string path = RUN + "wav/" + name + ".wav";
        WavSamples        w;
        ASSERT_TRUE(wav_read_s16(path.c_str(), &w)) << path;
        EXPECT_EQ(w.channels, 1) << path;
        // Stricter than the lower bound of 22050 in the header test: every sound must be at
        // exactly this rate.
        EXPECT_EQ(w.sample_rate, 44100) << path;
        EXPECT_GT(w.sample_count, 0) << path;
        wav_free(&w);
    }
}

// ===========================================================================
// [SECTION] Fonts
// ===========================================================================
TEST(FontFiles, BothHaveOutlinesAndALicence) {
    for (const char* name : {"Fixedsys", "Terminal"}) {
        const std::vector<uint8_t> font = read_file(RUN + "fonts/" + name + ".ttf");
        ASSERT_FALSE(font.empty()) << name;
        stbtt_fontinfo info;
        // The font info keeps pointing into these bytes instead of copying them, so the vector has
        // to outlive every later call that uses info.
        ASSERT_EQ(stbtt_InitFont(&info, font.data(), stbtt_GetFontOffsetForIndex(font.data(), 0)), 1) << name;
        stbtt_vertex* shape = nullptr;
        // The return value is the number of outline vertices. EXPECT is used so that a failure
        // still reaches the call that frees the shape.
        EXPECT_GT(stbtt_GetCodepointShape(&info, 'A', &shape), 0) << name << ": no outline for 'A'";
        stbtt_FreeShape(&info, shape);
        EXPECT_FALSE(read_file(RUN + "fonts/" + name + ".LICENSE").empty()) << name;
    }
}

}  // namespace
