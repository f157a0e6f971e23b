// datagen common helpers: raster drawing, voxel grids, WAV output.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <lodepng.h>
#include <stb/stb_truetype.h>

#include "datagen.h"
#include "mesh/kv6.h"

// Shared exit for failures in the helpers below. Being noreturn, it lets callers go on without an
// else branch after a failed check.
[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "datagen: %s\n", message.c_str());
    std::exit(1);
}

// Binary mode keeps the bytes exact. An empty file gives an empty vector, while one that can't be
// opened ends the program.
std::vector<uint8_t> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        die("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_whole_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write((const char*)data.data(), (std::streamsize)data.size());
    // Stream errors stick, so this one test also catches a failed open: writing to such a stream
    // leaves it failed.
    if (!out)
        die("cannot write " + path);
}

// ===========================================================================
// [SECTION] Images
// ===========================================================================
Image image_create(int w, int h, Rgba fill) {
    Image img;
    img.w = w;
    img.h = h;
    // Four bytes per pixel in r, g, b, a order, row by row from y 0. The cast comes first so that
    // the product is computed in size_t, not int.
    img.px.resize((size_t)w * h * 4);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        img.px[4 * i + 0] = fill.r;
        img.px[4 * i + 1] = fill.g;
        img.px[4 * i + 2] = fill.b;
        img.px[4 * i + 3] = fill.a;
    }
    return img;
}

// Source-over blending with straight (not premultiplied) alpha. Opaque red at coverage 0.5 on a
// transparent pixel gives sa 0.5, da 0 and oa 0.5: the colour stays full red and the alpha becomes
// 128.
void image_blend(Image* img, int x, int y, Rgba c, float coverage) {
    // Clipping here lets the text code place glyph pixels beyond the edges without checks of its
    // own.
    if (x < 0 || y < 0 || x >= img->w || y >= img->h || coverage <= 0.0f)
        return;
    uint8_t*    p = &img->px[((size_t)y * img->w + x) * 4];
    const float sa = c.a / 255.0f * std::min(coverage, 1.0f);
    const float da = p[3] / 255.0f;
    const float oa = sa + da * (1.0f - sa);
    // A fully transparent colour on a fully transparent pixel would otherwise divide by zero
    // below.
    if (oa <= 0.0f)
        return;
    const uint8_t src[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; i++) {
        const float v = (src[i] * sa + p[i] * da * (1.0f - sa)) / oa;
        p[i] = (uint8_t)std::lround(std::clamp(v, 0.0f, 255.0f));
    }
    p[3] = (uint8_t)std::lround(oa * 255.0f);
}

// Common rasteriser of the shapes below: inside() is asked about 16 points in each pixel of the
// box, and the share that hits becomes the coverage. The box must enclose the shape, since nothing
// outside it is sampled.
void image_paint(Image* img, float x0, float y0, float x1, float y1,
                 const std::function<bool(float, float)>& inside, Rgba c) {
    // Rounding the box outwards keeps pixels that the shape covers only in part; the max and min
    // then clip it to the image.
    const int ix0 = std::max(0, (int)std::floor(x0)), iy0 = std::max(0, (int)std::floor(y0));
    const int ix1 = std::min(img->w, (int)std::ceil(x1)), iy1 = std::min(img->h, (int)std::ceil(y1));
    for (int y = iy0; y < iy1; y++)
        for (int x = ix0; x < ix1; x++) {
            int hits = 0;
            // Samples lie at 0.125, 0.375, 0.625 and 0.875 of the pixel. A rectangle starting at x
            // 0.5 catches the last two columns of pixel 0, so 8 of 16 hits give coverage 0.5.
            for (int sy = 0; sy < 4; sy++)
                for (int sx = 0; sx < 4; sx++)
                    hits += inside(x + (sx + 0.5f) / 4.0f, y + (sy + 0.5f) / 4.0f);
            image_blend(img, x, y, c, hits / 16.0f);
        }
}

void image_rect(Image* img, float x0, float y0, float x1, float y1, Rgba c) {
    // Half-open bounds: two rectangles that share an edge never both claim a sample lying on it.
    image_paint(img, x0, y0, x1, y1,
                [&](float x, float y) { return x >= x0 && x < x1 && y >= y0 && y < y1; }, c);
}

void image_circle(Image* img, float cx, float cy, float r, Rgba c) {
    // With an inner radius of 0 the ring's lower test always passes, which leaves a full disc.
    image_ring(img, cx, cy, 0.0f, r, c);
}

void image_ring(Image* img, float cx, float cy, float r0, float r1, Rgba c) {
    image_paint(img, cx - r1, cy - r1, cx + r1, cy + r1, [&](float x, float y) {
        const float d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        return d <= r1 * r1 && d >= r0 * r0;
    }, c);
}

// Paints the points within half the width of the segment, so the ends are round and reach r beyond
// a and b.
void image_line(Image* img, float ax, float ay, float bx, float by, float width, Rgba c) {
    const float r = width * 0.5f;
    const float dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    image_paint(img, std::min(ax, bx) - r, std::min(ay, by) - r, std::max(ax, bx) + r,
                std::max(ay, by) + r, [&](float x, float y) {
        // t is the position along the segment of the point nearest the sample. Equal end points
        // have no direction; t 0 then makes the line a dot of radius r.
        float t = len2 > 0.0f ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0.0f;
        t = std::clamp(t, 0.0f, 1.0f);
        const float qx = ax + t * dx - x, qy = ay + t * dy - y;
        return qx * qx + qy * qy <= r * r;
    }, c);
}

void image_polygon(Image* img, const std::vector<float>& xy, Rgba c) {
    // Inverted start values, so the first vertex sets all four. With no vertices the box stays
    // empty and the test below, whose n - 1 would wrap, is not run.
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    const size_t n = xy.size() / 2;
    for (size_t i = 0; i < n; i++) {
        x0 = std::min(x0, xy[2 * i]);
        x1 = std::max(x1, xy[2 * i]);
        y0 = std::min(y0, xy[2 * i + 1]);
        y1 = std::max(y1, xy[2 * i + 1]);
    }
    image_paint(img, x0, y0, x1, y1, [&](float x, float y) {
        bool in = false;
        // j trails i and starts at the last vertex, which closes the outline without repeating the
        // first point.
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const float xi = xy[2 * i], yi = xy[2 * i + 1], xj = xy[2 * j], yj = xy[2 * j + 1];
            // Even-odd rule: each edge crossed to the right of the sample flips the state, so
            // overlapping parts can cancel into holes. The first comparison counts a shared vertex
            // once and rules out horizontal edges, so yj - yi is not zero.
            if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
                in = !in;
        }
        return in;
    }, c);
}

// Adds up advances and kerning just as image_text moves its pen, so the result can be used to
// align text. Change both together. Each byte is taken as one code point, so UTF-8 sequences are
// not decoded.
float image_text_width(const std::vector<uint8_t>& font_data, const char* text, float size) {
    stbtt_fontinfo font;
    if (!stbtt_InitFont(&font, font_data.data(), 0))
        die("bad font");
    const float scale = stbtt_ScaleForPixelHeight(&font, size);
    float       w = 0.0f;
    for (const char* p = text; *p; p++) {
        int advance, lsb;
        stbtt_GetCodepointHMetrics(&font, (unsigned char)*p, &advance, &lsb);
        w += advance * scale;
        if (p[1])
            w += stbtt_GetCodepointKernAdvance(&font, (unsigned char)p[0], (unsigned char)p[1]) * scale;
    }
    return w;
}

void image_text(Image* img, const std::vector<uint8_t>& font_data, const char* text, float x,
                float y, float size, Rgba c) {
    stbtt_fontinfo font;
    if (!stbtt_InitFont(&font, font_data.data(), 0))
        die("bad font");
    const float scale = stbtt_ScaleForPixelHeight(&font, size);
    int         ascent, descent, gap;
    stbtt_GetFontVMetrics(&font, &ascent, &descent, &gap);
    // y is the top of the line; the font's ascent leads down to the baseline that glyph offsets
    // are measured from.
    const float baseline = y + ascent * scale;
    float       pen = x;
    for (const char* p = text; *p; p++) {
        const int cp = (unsigned char)*p;
        int       advance, lsb, w, h, xoff, yoff;
        stbtt_GetCodepointHMetrics(&font, cp, &advance, &lsb);
        // The fraction of the pen position is rendered into the glyph and the whole part places
        // it: a pen at 10.25 gives shift 0.25 and a start at column 10 + xoff. This keeps spacing
        // even at small sizes.
        const float    shift = pen - std::floor(pen);
        unsigned char* bitmap = stbtt_GetCodepointBitmapSubpixel(&font, scale, scale, shift, 0.0f,
                                                                 cp, &w, &h, &xoff, &yoff);
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++)
                image_blend(img, (int)std::floor(pen) + xoff + i, (int)std::lround(baseline) + yoff + j,
                            c, bitmap[j * w + i] / 255.0f);
        // The bitmap is allocated anew for each glyph and belongs to this loop.
        stbtt_FreeBitmap(bitmap, nullptr);
        pen += advance * scale;
        if (p[1])
            pen += stbtt_GetCodepointKernAdvance(&font, cp, (unsigned char)p[1]) * scale;
    }
}

void image_save(const Image& img, const std::string& path) {
    std::vector<unsigned char> png;
    // lodepng expects 8-bit RGBA by default, which is the layout of px.
    if (lodepng::encode(png, img.px, (unsigned)img.w, (unsigned)img.h) != 0)
        die("cannot encode " + path);
    write_whole_file(path, png);
}

// ===========================================================================
// [SECTION] Voxel grids
// ===========================================================================
VoxelGrid grid_create(int xs, int ys, int zs, float px, float py, float pz) {
    VoxelGrid g;
    g.xs = xs;
    g.ys = ys;
    g.zs = zs;
    g.px = px;
    g.py = py;
    g.pz = pz;
    g.cells.assign((size_t)xs * ys * zs, VOXEL_EMPTY);
    return g;
}

// Cells outside the grid are dropped, so shapes may stick out. Writing VOXEL_EMPTY clears a cell.
void grid_set(VoxelGrid* g, int x, int y, int z, int32_t rgb) {
    if (x < 0 || y < 0 || z < 0 || x >= g->xs || y >= g->ys || z >= g->zs)
        return;
    // z varies fastest, then y, then x: in a 4 x 5 x 6 grid, cell (1, 2, 3) is at (1 * 5 + 2) * 6
    // + 3 = 45. grid_get must use the same formula.
    g->cells[((size_t)x * g->ys + y) * g->zs + z] = rgb;
}

int32_t grid_get(const VoxelGrid& g, int x, int y, int z) {
    // Outside counts as empty, so voxels at the border get open faces and outward normals when
    // saved.
    if (x < 0 || y < 0 || z < 0 || x >= g.xs || y >= g.ys || z >= g.zs)
        return VOXEL_EMPTY;
    return g.cells[((size_t)x * g.ys + y) * g.zs + z];
}

// Both ends are inclusive: x0 equal to x1 is one layer, and x1 below x0 sets nothing.
void grid_box(VoxelGrid* g, int x0, int x1, int y0, int y1, int z0, int z1, int32_t rgb) {
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++)
                grid_set(g, x, y, z, rgb);
}

// The normal of a voxel points away from the solid matter around it: the sum of the offsets
// to the empty cells within two steps, or failing that the sum of its open faces.
static uint8_t grid_normal(const VoxelGrid& g, int x, int y, int z, uint8_t faces) {
    float nx = 0, ny = 0, nz = 0;  // KV6 axes: z grows downwards
    for (int dx = -2; dx <= 2; dx++)
        for (int dy = -2; dy <= 2; dy++)
            for (int dz = -2; dz <= 2; dz++) {
                // The limit of 5 keeps offsets such as (2, 1, 0) and drops (2, 1, 1) and (2, 2,
                // 0), giving a roughly round neighbourhood.
                if (dx * dx + dy * dy + dz * dz > 5 || grid_get(g, x + dx, y + dy, z + dz) != VOXEL_EMPTY)
                    continue;
                nx += (float)dx;
                ny += (float)dy;
                // Subtracted because grid z grows upwards, against the KV6 axis.
                nz -= (float)dz;
            }
    // The open faces weigh in too, and win where the two disagree (thin parts, whose
    // neighbourhood is open on opposite sides).
    const float fx = (float)(!!(faces & KV6_FACE_POS_X) - !!(faces & KV6_FACE_NEG_X));
    const float fy = (float)(!!(faces & KV6_FACE_POS_Y) - !!(faces & KV6_FACE_NEG_Y));
    const float fz = (float)(!!(faces & KV6_FACE_BOTTOM) - !!(faces & KV6_FACE_TOP));
    nx += 3 * fx;
    ny += 3 * fy;
    nz += 3 * fz;
    uint8_t index = kv6_normal_index(nx, ny, nz);
    const float* n = KV6_NORMALS[index];
    // A dot product of zero or less means the chosen normal doesn't face the open side. If the
    // open faces cancel out or there are none, they give no direction, and the first choice stays.
    if (n[0] * fx + n[1] * fy + n[2] * fz <= 0.0f && (fx != 0 || fy != 0 || fz != 0))
        index = kv6_normal_index(fx, fy, fz);
    return index;
}

void grid_save(const VoxelGrid& g, const std::string& path) {
    std::vector<Kv6Voxel> voxels;
    // Columns are written x first, then y, each from its highest cell down, which is the direction
    // of growing KV6 z. Enclosed voxels are written too, with no face bits.
    for (int x = 0; x < g.xs; x++)
        for (int y = 0; y < g.ys; y++)
            for (int z = g.zs - 1; z >= 0; z--) {
                const int32_t c = grid_get(g, x, y, z);
                if (c == VOXEL_EMPTY)
                    continue;
                uint8_t faces = 0;
                if (grid_get(g, x - 1, y, z) == VOXEL_EMPTY) faces |= KV6_FACE_NEG_X;
                if (grid_get(g, x + 1, y, z) == VOXEL_EMPTY) faces |= KV6_FACE_POS_X;
                if (grid_get(g, x, y - 1, z) == VOXEL_EMPTY) faces |= KV6_FACE_NEG_Y;
                if (grid_get(g, x, y + 1, z) == VOXEL_EMPTY) faces |= KV6_FACE_POS_Y;
                if (grid_get(g, x, y, z + 1) == VOXEL_EMPTY) faces |= KV6_FACE_TOP;
                if (grid_get(g, x, y, z - 1) == VOXEL_EMPTY) faces |= KV6_FACE_BOTTOM;
                Kv6Voxel v;
                v.x = (uint16_t)x;
                v.y = (uint16_t)y;
                v.z = (uint16_t)z;
                v.visfaces = faces;
                // The cell holds 0xRRGGBB; the normal's index is packed in with the colour.
                v.color = kv6_color((uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c,
                                    grid_normal(g, x, y, z, faces));
                voxels.push_back(v);
            }
    Kv6Model m;
    m.xsiz = (uint16_t)g.xs;
    m.ysiz = (uint16_t)g.ys;
    m.zsiz = (uint16_t)g.zs;
    m.xpivot = g.px;
    m.ypivot = g.py;
    m.zpivot = g.pz;
    // The model only borrows the vector's storage, so voxels must not grow or go away before
    // kv6_save returns.
    m.voxels = voxels.data();
    m.count = (unsigned)voxels.size();
    if (!kv6_save(&m, path.c_str()))
        die("cannot write " + path);
}

// ===========================================================================
// [SECTION] Sound
// ===========================================================================
uint32_t Rng::next() {
    // A xorshift step. The same seed gives the same sequence, which keeps generated files
    // repeatable. A state of zero would stay zero for ever, so the seed must not be zero.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

float Rng::uniform() {
    // The top 24 bits divided by 2^24: a float holds each such value exactly, so the result can be
    // 0 but never rounds up to 1.
    return (float)(next() >> 8) / 16777216.0f;
}

float Rng::bipolar() {
    return uniform() * 2.0f - 1.0f;
}

// Writes the low bytes first whatever the host's byte order: 44100 (0xAC44) in 4 bytes becomes 44
// AC 00 00.
static void put_le(std::vector<uint8_t>* out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++)
        out->push_back((uint8_t)(v >> (8 * i)));
}

void wav_save(std::vector<float> s, float peak, const std::string& path) {
    // Remove any DC offset so that the fades and the scaling work on the audible part.
    double mean = 0.0;
    for (float v : s)
        mean += v;
    // The guard avoids 0 / 0 for an empty sound, which then ends at the silence check.
    mean /= s.empty() ? 1.0 : (double)s.size();
    for (float& v : s)
        v -= (float)mean;
    // 1 ms in and 10 ms out, each at most a quarter of the sound so that they can't overlap. The
    // first and last samples become 0, which prevents clicks.
    const size_t fade_in = std::min<size_t>(s.size() / 4, SAMPLE_RATE / 1000);
    const size_t fade_out = std::min<size_t>(s.size() / 4, SAMPLE_RATE / 100);
    for (size_t i = 0; i < fade_in; i++)
        s[i] *= (float)i / (float)fade_in;
    for (size_t i = 0; i < fade_out; i++)
        s[s.size() - 1 - i] *= (float)i / (float)fade_out;
    // Measured after the fades, so the loudest sample that is left lands on the wanted peak.
    float top = 0.0f;
    for (float v : s)
        top = std::max(top, std::fabs(v));
    // Silence has no peak to scale from, and the gain would divide by zero.
    if (top <= 0.0f)
        die("silent sound " + path);
    const float gain = peak / top;

    std::vector<uint8_t> out;
    const uint32_t data_bytes = (uint32_t)s.size() * 2;
    for (char c : {'R', 'I', 'F', 'F'}) out.push_back((uint8_t)c);
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36. With 1000 samples, data_bytes is 2000 and this field 2036.
    put_le(&out, 36 + data_bytes, 4);
    for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) out.push_back((uint8_t)c);
    put_le(&out, 16, 4);
    put_le(&out, 1, 2);                 // PCM
    put_le(&out, 1, 2);                 // mono
    put_le(&out, SAMPLE_RATE, 4);
    put_le(&out, SAMPLE_RATE * 2, 4);   // bytes per second
    put_le(&out, 2, 2);                 // block alignment
    put_le(&out, 16, 2);                // bits per sample
    for (char c : {'d', 'a', 't', 'a'}) out.push_back((uint8_t)c);
    put_le(&out, data_bytes, 4);
    for (float v : s) {
        // The clamp keeps a peak above 1 from wrapping round in 16 bits. Full scale is 32767 on
        // both sides, so -32768 is not produced.
        const long q = std::lround(std::clamp(v * gain, -1.0f, 1.0f) * 32767.0f);
        put_le(&out, (uint32_t)(int32_t)q, 2);
    }
    write_whole_file(path, out);
}
