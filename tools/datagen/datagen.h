// datagen: shared helpers of the data-file generator (images, voxel grids, sound buffers).
// Single-threaded tool; everything it makes depends only on its inputs, so two runs give
// byte-identical files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ===========================================================================
// [SECTION] Images
// ===========================================================================
struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct Image {
    int                  w = 0, h = 0;
    std::vector<uint8_t> px;  // RGBA, rows top to bottom
};

Image image_create(int w, int h, Rgba fill = {0, 0, 0, 0});
// Composites colour over the pixel with the given coverage (0..1), "over" operator.
void  image_blend(Image* img, int x, int y, Rgba c, float coverage);
// Paints every pixel of the box [x0, x1) x [y0, y1) by how much of it inside() covers
// (4 x 4 samples per pixel). Coordinates are pixels, y down.
void  image_paint(Image* img, float x0, float y0, float x1, float y1,
                  const std::function<bool(float, float)>& inside, Rgba c);
void  image_rect(Image* img, float x0, float y0, float x1, float y1, Rgba c);
void  image_circle(Image* img, float cx, float cy, float r, Rgba c);
void  image_ring(Image* img, float cx, float cy, float r0, float r1, Rgba c);
void  image_line(Image* img, float ax, float ay, float bx, float by, float width, Rgba c);
void  image_polygon(Image* img, const std::vector<float>& xy, Rgba c);
// Text with a TrueType font (the whole file in font_data), top-left at (x, y), pixel height size.
void  image_text(Image* img, const std::vector<uint8_t>& font_data, const char* text, float x,
                 float y, float size, Rgba c);
float image_text_width(const std::vector<uint8_t>& font_data, const char* text, float size);
void  image_save(const Image& img, const std::string& path);

// ===========================================================================
// [SECTION] Voxel grids
// ===========================================================================
constexpr int32_t VOXEL_EMPTY = -1;
constexpr int32_t VOXEL_TEAM = 0;  // colour 0: drawn in the team colour

struct VoxelGrid {
    int                  xs = 0, ys = 0, zs = 0;  // KV6 axes; z counted upwards here
    float                px = 0, py = 0, pz = 0;  // pivot, pz measured upwards
    std::vector<int32_t> cells;                   // 0xRRGGBB, VOXEL_TEAM or VOXEL_EMPTY
};

VoxelGrid grid_create(int xs, int ys, int zs, float px, float py, float pz);
void      grid_set(VoxelGrid* g, int x, int y, int z, int32_t rgb);
int32_t   grid_get(const VoxelGrid& g, int x, int y, int z);
// Fills the inclusive box [x0, x1] x [y0, y1] x [z0, z1] (clipped to the grid).
void      grid_box(VoxelGrid* g, int x0, int x1, int y0, int y1, int z0, int z1, int32_t rgb);
// Writes the grid as a KV6 file with visible faces and normals; exits on failure.
void      grid_save(const VoxelGrid& g, const std::string& path);

// ===========================================================================
// [SECTION] Sound
// ===========================================================================
constexpr int SAMPLE_RATE = 44100;

// Deterministic noise source.
struct Rng {
    uint32_t state;
    explicit Rng(uint32_t seed) : state(seed ? seed : 1) {}
    uint32_t next();
    float    uniform();   // 0..1
    float    bipolar();   // -1..1
};

// Scales the buffer to the given peak, fades its ends and writes 16-bit mono PCM.
void wav_save(std::vector<float> samples, float peak, const std::string& path);

// ===========================================================================
// [SECTION] Generators
// ===========================================================================
void models_generate(const std::string& out_dir);
void images_generate(const std::string& out_dir, const std::vector<uint8_t>& title_font);
// The program's icon for desktop menus, <dir>/<N>x<N>/apps/tolvane.png for each size N
// (the hicolor icon theme's layout).
void icons_generate(const std::string& dir, const std::vector<int>& sizes);
void sounds_generate(const std::string& out_dir);
void flags_generate(const std::string& out_dir, const std::string& flag_dir,
                    const std::vector<uint8_t>& font, const std::string& licence_path);

std::vector<uint8_t> read_whole_file(const std::string& path);
void                 write_whole_file(const std::string& path, const std::vector<uint8_t>& data);
[[noreturn]] void    die(const std::string& message);
