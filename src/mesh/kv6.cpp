// kv6: KV6 model files. See kv6.h.
#include "mesh/kv6.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file.h"
#include "base/le.h"
#include "base/log.h"

// ===========================================================================
// [SECTION] Normal table
// ===========================================================================
// Points of a golden-angle spiral over the sphere (z = (2i + 1) / 255 - 1, angle i * pi *
// (3 - sqrt 5)), rounded to 5 decimals; the last entry points straight down (+z).
const float KV6_NORMALS[256][3] = {
    {0.08847f, 0.00000f, -0.99608f}, {-0.11277f, 0.10331f, -0.98824f}, {0.01723f, -0.19630f, -0.98039f},
    {0.14158f, 0.18467f, -0.97255f}, {-0.25930f, -0.04587f, -0.96471f}, {0.24514f, -0.15594f, -0.95686f},
    {-0.08183f, 0.30441f, -0.94902f}, {-0.15575f, -0.29988f, -0.94118f}, {0.33723f, 0.12315f, -0.93333f},
    {-0.35012f, 0.14452f, -0.92549f}, {0.16843f, -0.35994f, -0.91765f}, {0.12421f, 0.39601f, -0.90980f},
    {-0.37361f, -0.21652f, -0.90196f}, {0.43739f, -0.09616f, -0.89412f}, {-0.26638f, 0.37889f, -0.88627f},
    {-0.06141f, -0.47391f, -0.87843f}, {0.37622f, 0.31708f, -0.87059f}, {-0.50521f, 0.02089f, -0.86275f},
    {0.36773f, -0.36594f, -0.85490f}, {-0.02455f, 0.53093f, -0.84706f}, {-0.34842f, -0.41752f, -0.83922f},
    {0.55075f, 0.07410f, -0.83137f}, {-0.46565f, 0.32399f, -0.82353f}, {0.12697f, -0.56439f, -0.81569f},
    {0.29304f, 0.51139f, -0.80784f}, {-0.57162f, -0.18236f, -0.80000f}, {0.55404f, -0.25598f, -0.79216f},
    {-0.23950f, 0.57227f, -0.78431f}, {-0.21328f, -0.59296f, -0.77647f}, {0.56625f, 0.29761f, -0.76863f},
    {-0.62757f, 0.16542f, -0.76078f}, {0.35592f, -0.55354f, -0.75294f}, {0.11297f, 0.65732f, -0.74510f},
    {-0.53416f, -0.41368f, -0.73725f}, {0.68174f, -0.05648f, -0.72941f}, {-0.47016f, 0.50822f, -0.72157f},
    {0.00342f, -0.70042f, -0.71373f}, {0.47592f, 0.52463f, -0.70588f}, {-0.71300f, -0.06608f, -0.69804f},
    {0.57641f, -0.43747f, -0.69020f}, {-0.13084f, 0.71922f, -0.68235f}, {-0.39320f, -0.62484f, -0.67451f},
    {0.71885f, 0.19701f, -0.66667f}, {-0.66931f, 0.34348f, -0.65882f}, {0.26387f, -0.71175f, -0.65098f},
    {0.28872f, 0.70924f, -0.64314f}, {-0.69787f, -0.33073f, -0.63529f}, {0.74409f, -0.22941f, -0.62745f},
    {-0.39687f, 0.67719f, -0.61961f}, {-0.16608f, -0.77341f, -0.61176f}, {0.64979f, 0.46158f, -0.60392f},
    {-0.79676f, 0.09930f, -0.59608f}, {0.52417f, -0.61581f, -0.58824f}, {0.02968f, 0.81380f, -0.58039f},
    {-0.57548f, -0.58396f, -0.57255f}, {0.82422f, 0.04214f, -0.56471f}, {-0.64031f, 0.52906f, -0.55686f},
    {0.11549f, -0.82779f, -0.54902f}, {0.47690f, 0.69260f, -0.54118f}, {-0.82436f, -0.18968f, -0.53333f},
    {0.74025f, -0.41940f, -0.52549f}, {-0.26402f, 0.81384f, -0.51765f}, {-0.35701f, -0.78272f, -0.50980f},
    {0.79620f, 0.33779f, -0.50196f}, {-0.81951f, 0.29025f, -0.49412f}, {0.41029f, -0.77149f, -0.48627f},
    {0.21968f, 0.85020f, -0.47843f}, {-0.73983f, -0.48082f, -0.47059f}, {0.87440f, -0.14589f, -0.46275f},
    {-0.54871f, 0.70141f, -0.45490f}, {-0.06951f, -0.89180f, -0.44706f}, {0.65649f, 0.61328f, -0.43922f},
    {-0.90213f, -0.00880f, -0.43137f}, {0.67391f, -0.60537f, -0.42353f}, {-0.08835f, 0.90521f, -0.41569f},
    {-0.54844f, -0.72998f, -0.40784f}, {0.90090f, 0.16844f, -0.40000f}, {-0.78095f, 0.48614f, -0.39216f},
    {0.24835f, -0.88917f, -0.38431f}, {0.41896f, 0.82628f, -0.37647f}, {-0.87002f, -0.32738f, -0.36863f},
    {0.86552f, -0.34743f, -0.36078f}, {-0.40482f, 0.84354f, -0.35294f}, {-0.27215f, -0.89824f, -0.34510f},
    {0.80988f, 0.47996f, -0.33725f}, {-0.92410f, 0.19373f, -0.32941f}, {0.55211f, -0.76926f, -0.32157f},
    {0.11283f, 0.94279f, -0.31373f}, {-0.72198f, -0.62063f, -0.30588f}, {0.95408f, -0.03013f, -0.29804f},
    {-0.68488f, 0.66838f, -0.29020f}, {0.05366f, -0.95781f, -0.28235f}, {0.60886f, 0.74426f, -0.27451f},
    {-0.95388f, -0.13783f, -0.26667f}, {0.79823f, -0.54391f, -0.25882f}, {-0.22166f, 0.94227f, -0.25098f},
    {-0.47403f, -0.84628f, -0.24314f}, {0.92302f, 0.30442f, -0.23529f}, {-0.88794f, 0.39979f, -0.22745f},
    {0.38540f, -0.89624f, -0.21961f}, {0.32179f, 0.92283f, -0.21176f}, {-0.86210f, -0.46389f, -0.20392f},
    {0.95059f, -0.24068f, -0.19608f}, {-0.53920f, 0.82087f, -0.18824f}, {-0.15713f, -0.97096f, -0.18039f},
    {0.77284f, 0.61069f, -0.17255f}, {-0.98372f, 0.07184f, -0.16471f}, {0.67771f, -0.71840f, -0.15686f},
    {-0.01447f, 0.98873f, -0.14902f}, {-0.65797f, -0.73969f, -0.14118f}, {0.98590f, 0.10108f, -0.13333f},
    {-0.79608f, 0.59204f, -0.12549f}, {0.18726f, -0.97524f, -0.11765f}, {0.52115f, 0.84637f, -0.10980f},
    {-0.95680f, -0.27228f, -0.10196f}, {0.89013f, -0.44588f, -0.09412f}, {-0.35542f, 0.93072f, -0.08627f},
    {-0.36685f, -0.92697f, -0.07843f}, {0.89719f, 0.43597f, -0.07059f}, {-0.95655f, 0.28473f, -0.06275f},
    {0.51324f, -0.85649f, -0.05490f}, {0.20018f, 0.97863f, -0.04706f}, {-0.80894f, -0.58659f, -0.03922f},
    {0.99299f, -0.11393f, -0.03137f}, {-0.65539f, 0.75493f, -0.02353f}, {-0.02669f, -0.99952f, -0.01569f},
    {0.69491f, 0.71905f, -0.00784f}, {-0.99815f, -0.06081f, 0.00000f}, {0.77705f, -0.62939f, 0.00784f},
    {-0.14782f, 0.98889f, 0.01569f}, {-0.55890f, -0.82890f, 0.02353f}, {0.97182f, 0.23362f, 0.03137f},
    {-0.87416f, 0.48406f, 0.03922f}, {0.31749f, -0.94709f, 0.04706f}, {0.40548f, 0.91245f, 0.05490f},
    {-0.91492f, -0.39873f, 0.06275f}, {0.94348f, -0.32384f, 0.07059f}, {-0.47666f, 0.87558f, 0.07843f},
    {-0.23981f, -0.96698f, 0.08627f}, {0.82942f, 0.55063f, 0.09412f}, {-0.98278f, 0.15413f, 0.10196f},
    {0.62004f, -0.77685f, 0.10980f}, {0.06750f, 0.99076f, 0.11765f}, {-0.71832f, -0.68430f, 0.12549f},
    {0.99088f, 0.01934f, 0.13333f}, {-0.74289f, 0.65435f, 0.14118f}, {0.10565f, -0.98317f, 0.14902f},
    {0.58550f, 0.79535f, 0.15686f}, {-0.96773f, -0.19072f, 0.16471f}, {0.84126f, -0.51236f, 0.17255f},
    {-0.27383f, 0.94471f, 0.18039f}, {-0.43558f, -0.88025f, 0.18824f}, {0.91435f, 0.35429f, 0.19608f},
    {-0.91204f, 0.35581f, 0.20392f}, {0.43143f, -0.87694f, 0.21176f}, {0.27376f, 0.93639f, 0.21961f},
    {-0.83285f, -0.50461f, 0.22745f}, {0.95315f, -0.19013f, 0.23529f}, {-0.57325f, 0.78248f, 0.24314f},
    {-0.10564f, -0.96221f, 0.25098f}, {0.72631f, 0.63678f, 0.25882f}, {-0.96356f, 0.02102f, 0.26667f},
    {0.69470f, -0.66485f, 0.27451f}, {-0.06300f, 0.95724f, 0.28235f}, {-0.59868f, -0.74657f, 0.29020f},
    {0.94337f, 0.14572f, 0.29804f}, {-0.79198f, 0.52840f, 0.30588f}, {0.22644f, -0.92212f, 0.31373f},
    {0.45465f, 0.83059f, 0.32157f}, {-0.89375f, -0.30447f, 0.32941f}, {0.86215f, -0.37810f, 0.33725f},
    {-0.37917f, 0.85857f, 0.34510f}, {-0.29943f, -0.88644f, 0.35294f}, {0.81695f, 0.44992f, 0.36078f},
    {-0.90333f, 0.21936f, 0.36863f}, {0.51616f, -0.76932f, 0.37647f}, {0.13859f, 0.91274f, 0.38431f},
    {-0.71616f, -0.57734f, 0.39216f}, {0.91469f, -0.05784f, 0.40000f}, {-0.63299f, 0.65801f, 0.40784f},
    {0.02218f, -0.90924f, 0.41569f}, {0.59544f, 0.68269f, 0.42353f}, {-0.89653f, -0.10077f, 0.43137f},
    {0.72608f, -0.52906f, 0.43922f}, {-0.17724f, 0.87677f, 0.44706f}, {-0.45951f, -0.76283f, 0.45490f},
    {0.85023f, 0.25095f, 0.46275f}, {-0.79273f, 0.38746f, 0.47059f}, {0.32126f, -0.81725f, 0.47843f},
    {0.31361f, 0.81559f, 0.48627f}, {-0.77822f, -0.38758f, 0.49412f}, {0.83131f, -0.23864f, 0.50196f},
    {-0.44938f, 0.73359f, 0.50980f}, {-0.16328f, -0.83987f, 0.51765f}, {0.68387f, 0.50615f, 0.52549f},
    {-0.84129f, 0.08822f, 0.53333f}, {0.55744f, -0.62959f, 0.54118f}, {0.01416f, 0.83569f, 0.54902f},
    {-0.57136f, -0.60287f, 0.55686f}, {0.82324f, 0.05822f, 0.56471f}, {-0.64211f, 0.50979f, 0.57255f},
    {0.12824f, -0.80418f, 0.58039f}, {0.44554f, 0.67489f, 0.58824f}, {-0.77882f, -0.19528f, 0.59608f},
    {0.70101f, -0.37929f, 0.60392f}, {-0.25873f, 0.74753f, 0.61176f}, {-0.31173f, -0.72035f, 0.61961f},
    {0.71074f, 0.31804f, 0.62745f}, {-0.73285f, 0.24358f, 0.63529f}, {0.37268f, -0.66894f, 0.64314f},
    {0.17553f, 0.73852f, 0.65098f}, {-0.62267f, -0.42218f, 0.65882f}, {0.73745f, -0.10829f, 0.66667f},
    {-0.46614f, 0.57249f, 0.67451f}, {-0.04257f, -0.72978f, 0.68235f}, {0.51904f, 0.50421f, 0.69020f},
    {-0.71575f, -0.02096f, 0.69804f}, {0.53608f, -0.46298f, 0.70588f}, {-0.08163f, 0.69565f, 0.71373f},
    {-0.40499f, -0.56154f, 0.72157f}, {0.66984f, 0.13882f, 0.72941f}, {-0.58042f, 0.34578f, 0.73725f},
    {0.19192f, -0.63875f, 0.74510f}, {0.28610f, 0.59265f, 0.75294f}, {-0.60285f, -0.24038f, 0.76078f},
    {0.59819f, -0.22667f, 0.76863f}, {-0.28368f, 0.56269f, 0.77647f}, {-0.16826f, -0.59711f, 0.78431f},
    {0.51887f, 0.32134f, 0.79216f}, {-0.58952f, 0.11163f, 0.80000f}, {0.35295f, -0.47204f, 0.80784f},
    {0.05752f, 0.57563f, 0.81569f}, {-0.42288f, -0.37812f, 0.82353f}, {0.55568f, -0.00670f, 0.83137f},
    {-0.39652f, 0.37214f, 0.83922f}, {0.04008f, -0.52999f, 0.84706f}, {0.32059f, 0.40788f, 0.85490f},
    {-0.49894f, -0.08206f, 0.86275f}, {0.41192f, -0.26906f, 0.87059f}, {-0.11848f, 0.46295f, 0.87843f},
    {-0.21842f, -0.40843f, 0.88627f}, {0.42248f, 0.14854f, 0.89412f}, {-0.39713f, 0.16956f, 0.90196f},
    {0.17137f, -0.37801f, 0.90980f}, {0.12350f, 0.37772f, 0.91765f}, {-0.32998f, -0.18595f, 0.92549f},
    {0.34968f, -0.08131f, 0.93333f}, {-0.19100f, 0.27876f, 0.94118f}, {-0.04428f, -0.31209f, 0.94902f},
    {0.22440f, 0.18455f, 0.95686f}, {-0.26295f, 0.01405f, 0.96471f}, {0.16295f, -0.16612f, 0.97255f},
    {-0.00673f, 0.19694f, 0.98039f}, {-0.09940f, -0.11624f, 0.98824f}, {0.08782f, 0.01074f, 0.99608f},
    {0.00000f, 0.00000f, 1.00000f},
};

// Takes the table entry with the largest dot product, which is the one at the smallest angle,
// since the entries are unit vectors up to rounding. The input need not be normalised: (0, 0, 5)
// has length 5, scores 1.0 against entry 255 and returns 255. It must use the table's axes, where
// +z points down.
uint8_t kv6_normal_index(float x, float y, float z) {
    const float len = std::sqrt(x * x + y * y + z * z);
    // Written as a negation so that a NaN length is caught along with a zero one. Both take the
    // straight-down entry instead of reaching the division below.
    if (!(len > 0.0f))
        return 255;
    int   best = 255;
    // Lower than any cosine, so the first entry compared replaces it.
    float best_dot = -2.0f;
    for (int i = 0; i < 256; i++) {
        const float d = (KV6_NORMALS[i][0] * x + KV6_NORMALS[i][1] * y + KV6_NORMALS[i][2] * z) / len;
        // Strictly greater, so on a tie the lower index stays.
        if (d > best_dot) {
            best_dot = d;
            best = i;
        }
    }
    return (uint8_t)best;
}

// Turns a table normal from z-down axes into y-up ones: the second output is the negated table z,
// the third is the table y. Casting through int drops the fraction towards zero. The straight-down
// entry 255 becomes (0, -128, 0), while the largest positive components stay just under 1 and give
// 127, so every table value fits int8_t.
void kv6_render_normal(uint8_t index, int8_t out[3]) {
    const float* n = KV6_NORMALS[index];
    out[0] = (int8_t)(int)(128.0f * n[0]);
    out[1] = (int8_t)(int)(-128.0f * n[2]);
    out[2] = (int8_t)(int)(128.0f * n[1]);
}

// ===========================================================================
// [SECTION] Loading
// ===========================================================================

static void kv6_clear(Kv6Model* model) {
    // Expects voxels to be null or a heap block the model owns, so a model must be initialised
    // before its first load. The pointer is nulled and the count zeroed together, which makes a
    // second clear harmless. scale, built and colorize are left to the callers.
    std::free(model->voxels);
    model->voxels = nullptr;
    model->count = 0;
    model->xsiz = model->ysiz = model->zsiz = 0;
    model->xpivot = model->ypivot = model->zpivot = 0.0f;
}

// Releases the voxels and resets the two flags; scale keeps its value. The model can be loaded
// again afterwards, and freeing it twice does no harm.
void kv6_free(Kv6Model* model) {
    kv6_clear(model);
    model->built = 0;
    model->colorize = 0;
}

// The file is checked against its own length before anything is read: the header, the voxel
// table, the two count tables, the column counts against numvoxs and every voxel's height
// against zsiz. A file failing any of these is rejected whole.
static int kv6_reject(Kv6Model* model, const char* reason) {
    // Returns 0 so that a failed check in the loader can log, empty the model and leave in one
    // statement. It frees only what the model already owns, not an array the loader still holds in
    // a local.
    log_error("Data not in kv6 format: %s", reason);
    kv6_clear(model);
    return 0;
}

// Returns 1 with the model filled, or 0 with it empty. Whatever the model held before is freed
// first, even if the new data is then refused. The model gets its own voxel array and keeps no
// pointer into data, so the caller may release the buffer straight after the call.
int kv6_load_memory(Kv6Model* model, const uint8_t* data, size_t size, float scale) {
    kv6_clear(model);
    model->built = 0;
    model->colorize = 0;
    model->scale = scale;

    // The size test comes first so that memcmp never reads past a short buffer; with size 0 the
    // data pointer is not touched at all.
    if (size < 4 || std::memcmp(data, "Kvxl", 4) != 0) {
        log_error("Data not in kv6 format");
        return 0;
    }
    if (size < 32)
        return kv6_reject(model, "truncated header");

    const uint16_t xsiz = (uint16_t)le_u32(data + 4);
    const uint16_t ysiz = (uint16_t)le_u32(data + 8);
    const uint16_t zsiz = (uint16_t)le_u32(data + 12);
    const float    xpivot = le_f32(data + 16);
    const float    ypivot = le_f32(data + 20);
    const float    zpivot = le_f32(data + 24);
    const uint32_t numvoxs = le_u32(data + 28);

    // 64-bit sums cannot overflow: every term is below 2^36.
    const uint64_t voxel_end = 32 + 8ull * numvoxs;
    // The table of xsiz four-byte slice counts is stepped over without being read, because the
    // column counts alone place the voxels. With 10 voxels, xsiz 2 and ysiz 3, the voxels end at
    // 32 + 80 = 112, the columns start at 112 + 8 = 120 and end at 120 + 12 = 132.
    const uint64_t column_start = voxel_end + 4ull * xsiz;
    const uint64_t column_end = column_start + 2ull * xsiz * ysiz;
    if (voxel_end > size)
        return kv6_reject(model, "truncated voxel table");
    // Only a buffer that is too short is refused; bytes after the column table are ignored.
    if (column_end > size)
        return kv6_reject(model, "truncated column table");

    uint64_t column_sum = 0;
    for (uint64_t i = 0; i < (uint64_t)xsiz * ysiz; i++)
        column_sum += le_u16(data + column_start + 2 * i);
    // This bounds the write index of the column loop further down, which advances once for each
    // voxel counted here and has no check of its own. The sum is 64-bit so that it cannot wrap and
    // slip under numvoxs.
    if (column_sum > numvoxs)
        return kv6_reject(model, "column counts exceed the voxel count");

    Kv6Voxel* voxels = nullptr;
    if (numvoxs > 0) {
        // Zeroed memory, because x and y are filled by a later loop, and only for as many voxels
        // as the column counts cover. With no voxels the pointer stays null.
        voxels = (Kv6Voxel*)std::calloc(numvoxs, sizeof(Kv6Voxel));
        if (!voxels)
            FATAL_OOM();
    }
    for (uint32_t i = 0; i < numvoxs; i++) {
        // Each record is 8 bytes: blue, green, red, a byte that is not read, a 16-bit z, the face
        // bits and one last byte that is packed with the colour.
        const uint8_t* v = data + 32 + 8ull * i;
        const uint16_t z = le_u16(v + 4);
        if (z >= zsiz) {
            // The array is still a local and not part of the model, so kv6_reject would not free
            // it.
            std::free(voxels);
            return kv6_reject(model, "voxel outside the model's height");
        }
        // File z counts downwards and the model's z upwards. With zsiz 10, file z 0 becomes 9 and
        // file z 9 becomes 0. The check above keeps the subtraction from going negative.
        voxels[i].z = (uint16_t)(zsiz - z - 1);
        voxels[i].visfaces = v[6];
        voxels[i].color = kv6_color(v[2], v[1], v[0], v[7]);
    }

    // The records carry no x or y. They are stored column by column, x outer and y inner, so
    // running through the counts in that same order recovers both. With counts 2, 0, 1 for the
    // first three columns of x 0, voxels 0 and 1 get y 0 and voxel 2 gets y 2.
    uint32_t next = 0;
    for (uint32_t x = 0; x < xsiz; x++) {
        for (uint32_t y = 0; y < ysiz; y++) {
            const uint16_t n = le_u16(data + column_start + 2ull * (x * ysiz + y));
            for (uint16_t k = 0; k < n; k++, next++) {
                voxels[next].x = (uint16_t)x;
                voxels[next].y = (uint16_t)y;
            }
        }
    }

    // The model is filled only after every check has passed, and from here on it owns the voxel
    // array.
    model->xsiz = xsiz;
    model->ysiz = ysiz;
    model->zsiz = zsiz;
    model->xpivot = xpivot;
    model->ypivot = ypivot;
    // The pivot is a position and not a cell number, so it is mirrored without the extra 1 that
    // voxel heights need: with zsiz 10, a pivot of 2.5 becomes 7.5.
    model->zpivot = (float)zsiz - zpivot;
    model->voxels = voxels;
    model->count = numvoxs;
    return 1;
}

// Gives no result to the caller: a refused file leaves the model with count 0. The path is logged
// here because kv6_load_memory does not know it.
void kv6_load(Kv6Model* model, const char* path, float scale) {
    size_t      size = 0;
    char* const data = file_load(path, &size);
    if (!kv6_load_memory(model, (const uint8_t*)data, size, scale))
        log_error("Rejected model %s", path);
    std::free(data);
}

void kv6_check_size(Kv6Model* model, float limit) {
    const int largest = std::max({(int)model->xsiz, (int)model->ysiz, (int)model->zsiz});
    if ((float)largest * model->scale > limit) {
        log_error("Model dimensions too large");
        model->count = 0;
    }
}

// ===========================================================================
// [SECTION] Writing
// ===========================================================================
static void put_u32(std::vector<uint8_t>* out, uint32_t v) {
    // Lowest byte first whatever the host's byte order, to match le_u32 in the loader: 0x01020304
    // is written as 04 03 02 01.
    for (int i = 0; i < 4; i++)
        out->push_back((uint8_t)(v >> (8 * i)));
}

static void put_u16(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back((uint8_t)v);
    out->push_back((uint8_t)(v >> 8));
}

static void put_f32(std::vector<uint8_t>* out, float f) {
    uint32_t bits;
    // Copies the bit pattern, since reading a float through an integer pointer is undefined
    // behaviour.
    std::memcpy(&bits, &f, sizeof bits);
    put_u32(out, bits);
}

// The inverse of kv6_load_memory: it restores the file's voxel order and its downward z, and
// rebuilds both count tables. Both failures return before out is cleared, so on 0 the caller's
// buffer is unchanged. A model without voxels still gives a complete file, with a header and
// zeroed counts.
int kv6_write_memory(const Kv6Model* model, std::vector<uint8_t>* out) {
    const unsigned count = model->voxels ? model->count : 0;
    for (unsigned i = 0; i < count; i++) {
        const Kv6Voxel& v = model->voxels[i];
        // The count tables are indexed by x and y below and the height is subtracted from zsiz -
        // 1, so every voxel has to lie inside the sizes first.
        if (v.x >= model->xsiz || v.y >= model->ysiz || v.z >= model->zsiz)
            return 0;
    }
    // File order: x outer, y inner, file z ascending (height descending) inside a column.
    std::vector<Kv6Voxel> sorted(model->voxels, model->voxels + count);
    // The order matters beyond neatness: x and y are not written per voxel, and a reader gets them
    // back only from the column counts. Being stable, the sort keeps voxels that share a cell in
    // their model order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Kv6Voxel& a, const Kv6Voxel& b) {
        if (a.x != b.x)
            return a.x < b.x;
        if (a.y != b.y)
            return a.y < b.y;
        return a.z > b.z;
    });
    std::vector<uint32_t> slice(model->xsiz, 0);
    std::vector<uint32_t> column((size_t)model->xsiz * model->ysiz, 0);
    for (const Kv6Voxel& v : sorted) {
        slice[v.x]++;
        // Column counts are 16 bits wide in the file, so the 65536th voxel of one column makes the
        // model unwritable instead of letting the count wrap to 0. The index x * ysiz + y is the
        // one the loader uses.
        if (++column[(size_t)v.x * model->ysiz + v.y] > 0xFFFF)
            return 0;
    }

    out->clear();
    // The exact final size: header, 8 bytes per voxel, 4 per slice and 2 per column.
    out->reserve(32 + 8 * sorted.size() + 4 * slice.size() + 2 * column.size());
    for (char c : {'K', 'v', 'x', 'l'})
        out->push_back((uint8_t)c);
    put_u32(out, model->xsiz);
    put_u32(out, model->ysiz);
    put_u32(out, model->zsiz);
    put_f32(out, model->xpivot);
    put_f32(out, model->ypivot);
    // The same mirroring as on loading, which undoes itself: with zsiz 10, 7.5 goes back to 2.5.
    put_f32(out, (float)model->zsiz - model->zpivot);
    put_u32(out, (uint32_t)sorted.size());
    for (const Kv6Voxel& v : sorted) {
        out->push_back((uint8_t)v.color);          // blue
        out->push_back((uint8_t)(v.color >> 8));   // green
        out->push_back((uint8_t)(v.color >> 16));  // red
        out->push_back(128);                       // unused shading byte
        // Back to the file's downward z: with zsiz 10, height 9 is written as 0.
        put_u16(out, (uint16_t)(model->zsiz - 1 - v.z));
        out->push_back(v.visfaces);
        out->push_back((uint8_t)(v.color >> 24));
    }
    for (uint32_t n : slice)
        put_u32(out, n);
    for (uint32_t n : column)
        put_u16(out, (uint16_t)n);
    return 1;
}

// The whole file is built in memory first, so a model that cannot be written returns 0 before the
// path is touched.
int kv6_save(const Kv6Model* model, const char* path) {
    std::vector<uint8_t> bytes;
    if (!kv6_write_memory(model, &bytes))
        return 0;
    return file_write_whole(path, bytes.data(), bytes.size()) ? 1 : 0;
}
