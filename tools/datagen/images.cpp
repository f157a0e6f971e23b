// datagen images: the HUD icons, scope images, map symbols, splash screen and UI images.
//
// Icons that the program tints (counters, map symbols, kit icons) are white on transparent
// with a dark outline, so that any tint keeps them readable on any background.
#include <algorithm>
#include <cmath>

#include "datagen.h"

namespace {

// Draws each image on a fresh canvas in pixel coordinates with y down, painting back to front,
// because every call composites over what is already there. The helpers at the top add dark
// outlines and the functions after them each build one picture from fixed coordinates.
// images_generate draws the whole set and hands each picture to save, while icons_generate draws
// the program icon anew for each size. Both write into folders that datagen's main has created
// beforehand. The irregular details come from Rng with fixed seeds, so every run gives the same
// pictures.
const Rgba WHITE = {255, 255, 255, 255};
const Rgba OUTLINE = {20, 20, 24, 220};
const Rgba GREY = {170, 170, 178, 255};
const Rgba CLEAR = {0, 0, 0, 0};

// The name may carry a subfolder, as in "ui/wait.png", which ends up in png/ui under dir.
void save(const Image& img, const std::string& dir, const char* name) {
    image_save(img, dir + "/png/" + name);
}

// Draws a shape twice: grown by the outline width in the outline colour, then itself.
void outlined_polygon(Image* img, std::vector<float> xy, Rgba c, float grow) {
    float cx = 0, cy = 0;
    const size_t n = xy.size() / 2;
    for (size_t i = 0; i < n; i++) {
        cx += xy[2 * i] / n;
        cy += xy[2 * i + 1] / n;
    }
    // The modulo closes the outline: the last point links back to point 0. A line lies half on
    // each side of its edge, so twice grow as width leaves grow pixels showing outside. The inner
    // half disappears under the opaque fill that comes last.
    for (size_t i = 0; i < n; i++) {
        const size_t j = (i + 1) % n;
        image_line(img, xy[2 * i], xy[2 * i + 1], xy[2 * j], xy[2 * j + 1], grow * 2.0f, OUTLINE);
    }
    image_polygon(img, xy, OUTLINE);
    image_polygon(img, xy, c);
}

// The dark box is larger by grow on all four sides, so this must be called before anything that
// should lie on top of its rim.
void outlined_rect(Image* img, float x0, float y0, float x1, float y1, Rgba c, float grow) {
    image_rect(img, x0 - grow, y0 - grow, x1 + grow, y1 + grow, OUTLINE);
    image_rect(img, x0, y0, x1, y1, c);
}

// ===========================================================================
// [SECTION] HUD icons
// ===========================================================================
Image icon_cross(int size) {
    Image       img = image_create(size, size, CLEAR);
    const float s = (float)size, a = s * 0.36f, b = s * 0.64f;
    outlined_rect(&img, a, s * 0.1f, b, s * 0.9f, WHITE, s * 0.05f);
    outlined_rect(&img, s * 0.1f, a, s * 0.9f, b, WHITE, s * 0.05f);
    // The horizontal bar's outline has just crossed the upright one. At size 64 it left dark
    // strips at y 19.8 to 23 and 41 to 44.2; painting the upright bar again without outline
    // removes them and joins both bars into one cross.
    image_rect(&img, a, s * 0.1f, b, s * 0.9f, WHITE);
    return img;
}

Image icon_block() {
    Image img = image_create(64, 64, CLEAR);
    // The three faces meet at (32, 32) and get darker from top to left to right. Each later face
    // lays its outline over the edge it shares with an earlier one, which gives the dark seams
    // between them; another order would move the seams.
    outlined_polygon(&img, {32, 6, 58, 19, 32, 32, 6, 19}, WHITE, 2.5f);
    outlined_polygon(&img, {6, 19, 32, 32, 32, 60, 6, 46}, {200, 200, 204, 255}, 2.5f);
    outlined_polygon(&img, {32, 32, 58, 19, 58, 46, 32, 60}, {150, 150, 156, 255}, 2.5f);
    return img;
}

Image icon_grenade() {
    Image img = image_create(64, 64, CLEAR);
    // Both dark shapes come before both light ones, so body and neck get one common rim about 3
    // pixels wide and no dark line where they meet.
    image_circle(&img, 32, 38, 21, OUTLINE);
    image_rect(&img, 24, 6, 40, 22, OUTLINE);
    image_circle(&img, 32, 38, 18, WHITE);
    image_rect(&img, 27, 9, 37, 20, GREY);
    image_line(&img, 37, 12, 50, 26, 4, GREY);            // lever
    image_ring(&img, 21, 12, 4, 6.5f, GREY);              // pin ring
    // Segments, kept inside the body.
    image_paint(&img, 14, 20, 50, 56, [](float x, float y) {
        const float dx = x - 32, dy = y - 38;
        // Horizontal grooves 1.5 pixels high repeat every 8 pixels, at y 22, 30, 38 and so on,
        // plus a vertical one 2 pixels wide. Adding 16 keeps the argument of fmod positive from
        // the box's top at y 20; otherwise fmod would be negative above y 30 and all of that part
        // would count as groove.
        const bool  groove = std::fmod(y - 30.0f + 16.0f, 8.0f) < 1.5f || std::fabs(dx) < 1.0f;
        return dx * dx + dy * dy <= 17.0f * 17.0f && groove;
    }, {150, 150, 156, 255});
    return img;
}

// A cartridge standing upright: body width and height in pixels, a pointed or flat tip.
Image icon_ammo(float width, float body_top, bool pointed, bool shell) {
    // The cartridge is centred on x 32 and its body ends at y 58, so width and body_top alone set
    // its proportions. With shell set, pointed has no effect.
    Image       img = image_create(64, 64, CLEAR);
    const float x0 = 32 - width / 2, x1 = 32 + width / 2;
    if (shell) {
        outlined_rect(&img, x0, body_top, x1, 58, WHITE, 2.5f);
        image_rect(&img, x0, 46, x1, 58, GREY);            // brass head
        image_rect(&img, x0 - 2, 55, x1 + 2, 59, GREY);
        // Three ribs 1.5 pixels high and 9 apart. With body_top 12 they start at y 16, 25 and 34,
        // clear of the brass head at 46; a much lower body_top would run them into it.
        for (int i = 0; i < 3; i++)
            image_rect(&img, x0 + 2, body_top + 4 + i * 9, x1 - 2, body_top + 5.5f + i * 9,
                       {200, 200, 204, 255});
        return img;
    }
    std::vector<float> tip;
    if (pointed)
        tip = {x0 + 1, body_top, 32, 4, x1 - 1, body_top};
    else
        tip = {x0, body_top, x0 + 2, body_top - width * 0.55f, 32, body_top - width * 0.75f,
               x1 - 2, body_top - width * 0.55f, x1, body_top};
    // The tip goes first so that the body's outline, reaching 2.5 pixels above body_top, covers
    // its base and separates the two. The pointed tip ends at y 4 whatever body_top is; the flat
    // one scales with the width, for width 16 and body_top 32 up to y 20.
    outlined_polygon(&img, tip, GREY, 2.5f);
    outlined_rect(&img, x0, body_top, x1, 58, WHITE, 2.5f);
    image_rect(&img, x0 - 1.5f, 54, x1 + 1.5f, 58, GREY);  // rim
    return img;
}

// ===========================================================================
// [SECTION] Scopes
// ===========================================================================
// A black mask with a round see-through view and the weapon's reticle.
Image scope(int kind) {
    const int   w = 640, h = 480;
    Image       img = image_create(w, h, {0, 0, 0, 255});
    // The radius is 220.8 pixels, so the view spans y 19.2 to 460.8 and a black margin remains
    // above and below.
    const float cx = w / 2.0f, cy = h / 2.0f, r = h * 0.46f;
    // Cut the view: coverage of the disc clears the mask smoothly at its rim.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Counts how many of 4 x 4 sample points in the pixel lie in the disc: s % 4 gives the
            // column, s / 4 the row, at offsets 0.125, 0.375, 0.625 and 0.875.
            int inside = 0;
            for (int s = 0; s < 16; s++) {
                const float px = x + (s % 4 + 0.5f) / 4 - cx, py = y + (s / 4 + 0.5f) / 4 - cy;
                inside += px * px + py * py <= r * r;
            }
            // Alpha is written directly because painting over a pixel cannot make it more
            // transparent. 16 samples inside give 0, 8 give 128, none give 255. The loop
            // overwrites alpha everywhere, so the rim and reticle have to be drawn after it.
            img.px[((size_t)y * w + x) * 4 + 3] = (uint8_t)(255 - inside * 255 / 16);
        }
    const Rgba ink = {0, 0, 0, 255};
    image_ring(&img, cx, cy, r - 6, r + 1, {10, 10, 10, 255});
    if (kind == 0) {
        // Rifle: fine cross hairs with thick outer posts and range marks.
        image_line(&img, cx - r, cy, cx + r, cy, 1.5f, ink);
        image_line(&img, cx, cy - r, cx, cy + r, 1.5f, ink);
        image_line(&img, cx - r, cy, cx - r * 0.45f, cy, 6, ink);
        image_line(&img, cx + r * 0.45f, cy, cx + r, cy, 6, ink);
        image_line(&img, cx, cy + r * 0.45f, cx, cy + r, 6, ink);
        // The marks lie 19.9 pixels apart, the fourth at 79.5, just short of the thick posts that
        // begin at 0.45 r, or 99.4.
        for (int i = 1; i <= 4; i++) {
            const float d = r * 0.09f * i;
            image_circle(&img, cx + d, cy, 2.2f, ink);
            image_circle(&img, cx - d, cy, 2.2f, ink);
            image_circle(&img, cx, cy + d, 2.2f, ink);
            image_circle(&img, cx, cy - d, 2.2f, ink);
        }
    } else if (kind == 1) {
        // Submachine gun: reflex sight, a red ring with a centre dot.
        const Rgba red = {230, 30, 30, 230};
        image_ring(&img, cx, cy, r * 0.16f, r * 0.16f + 2.5f, red);
        image_circle(&img, cx, cy, 3.0f, red);
        // Four ticks a quarter turn apart, from 44 to 66 pixels out, so they stay clear of the
        // ring, which ends at about 38.
        for (int i = 0; i < 4; i++) {
            const float a = i * 1.5707963f;
            image_line(&img, cx + std::cos(a) * r * 0.2f, cy + std::sin(a) * r * 0.2f,
                       cx + std::cos(a) * r * 0.3f, cy + std::sin(a) * r * 0.3f, 2.5f, red);
        }
    } else {
        // Shotgun: a wide ring showing the spread and a brass bead in the middle.
        image_ring(&img, cx, cy, r * 0.42f, r * 0.42f + 3, {0, 0, 0, 200});
        image_ring(&img, cx, cy, r * 0.12f, r * 0.12f + 2, {0, 0, 0, 200});
        image_circle(&img, cx, cy, 4.5f, {220, 180, 60, 255});
        // The side lines stop at the wide ring, 92.7 pixels from the centre, and leave the middle
        // free for aiming.
        image_line(&img, cx - r, cy, cx - r * 0.42f, cy, 3, ink);
        image_line(&img, cx + r * 0.42f, cy, cx + r, cy, 3, ink);
    }
    return img;
}

// ===========================================================================
// [SECTION] Crosshair, damage indicator, map symbols
// ===========================================================================
Image crosshair() {
    Image img = image_create(32, 32, CLEAR);
    const float gap = 4, len = 12;
    // The first pass draws all four arms dark and 4 wide, the second white and 2 wide, which
    // leaves a 1 pixel rim on each side. With gap 4 and length 12 the arms run from 0 to 12 and 20
    // to 32, using the full image.
    for (int pass = 0; pass < 2; pass++) {
        const Rgba  c = pass ? WHITE : OUTLINE;
        const float w = pass ? 2.0f : 4.0f;
        image_line(&img, 16 - gap - len, 16, 16 - gap, 16, w, c);
        image_line(&img, 16 + gap, 16, 16 + gap + len, 16, w, c);
        image_line(&img, 16, 16 - gap - len, 16, 16 - gap, w, c);
        image_line(&img, 16, 16 + gap, 16, 16 + gap + len, w, c);
    }
    image_circle(&img, 16, 16, 1.5f, WHITE);
    return img;
}

Image damage_indicator() {
    // A red arc at the top: the image is turned so that the arc faces the attacker.
    Image       img = image_create(128, 128, CLEAR);
    const float c = 64;
    image_paint(&img, 0, 0, 128, 128, [&](float x, float y) {
        const float dx = x - c, dy = y - c, d = std::sqrt(dx * dx + dy * dy);
        // With the arguments in this order, angle 0 points up and grows clockwise: straight up
        // gives 0, right gives pi/2. The jump between -pi and pi then falls at the bottom, so one
        // fabs test covers the arc, 0.75 radians (about 43 degrees) to either side.
        const float a = std::atan2(dx, -dy);
        return d > 44 && d < 62 && std::fabs(a) < 0.75f;
    }, {220, 20, 20, 200});
    image_polygon(&img, {56, 12, 64, 2, 72, 12}, {255, 40, 40, 230});
    return img;
}

Image map_player() {
    Image img = image_create(32, 32, CLEAR);
    // Points go round from the tip via the right tail and the notch at (16, 21) to the left tail.
    // The shape is concave, so image_polygon has to cope with that, as it does for the star.
    outlined_polygon(&img, {16, 2, 28, 28, 16, 21, 4, 28}, WHITE, 1.5f);
    return img;
}

Image map_intel() {
    Image img = image_create(32, 32, CLEAR);
    outlined_rect(&img, 3, 10, 29, 28, WHITE, 1.5f);
    image_ring(&img, 16, 10, 4, 7, OUTLINE);
    image_ring(&img, 16, 10, 4.5f, 6.5f, WHITE);
    // The handle's ring is centred on the case's top edge, so its lower half was painted across
    // the case. Filling the case again hides that half and leaves an arch; the straps must follow
    // this step.
    image_rect(&img, 3, 10, 29, 28, WHITE);
    image_rect(&img, 3, 17, 29, 19, GREY);
    image_rect(&img, 14, 15, 18, 21, GREY);
    return img;
}

Image map_command() {
    // A five-pointed star.
    Image              img = image_create(32, 32, CLEAR);
    std::vector<float> star;
    for (int i = 0; i < 10; i++) {
        // Ten points 36 degrees apart, starting straight up, alternate between radius 14 and 6.
        // The top point lands at (16, 3), while the lowest ones reach only y 28.3, hence a centre
        // at y 17 instead of 16.
        const float a = -1.5707963f + i * 3.14159265f / 5, r = (i % 2) ? 6.0f : 14.0f;
        star.push_back(16 + r * std::cos(a));
        star.push_back(17 + r * std::sin(a));
    }
    outlined_polygon(&img, star, WHITE, 1.5f);
    return img;
}

Image map_tracer() {
    Image img = image_create(16, 16, CLEAR);
    image_line(&img, 8, 2, 8, 14, 3.5f, {255, 220, 120, 160});
    image_line(&img, 8, 2, 8, 9, 2.0f, WHITE);
    return img;
}

// ===========================================================================
// [SECTION] Splash screen
// ===========================================================================
Image splash(const std::vector<uint8_t>& font) {
    const int w = 640, h = 480;
    Image     img = image_create(w, h, {0, 0, 0, 255});
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // t runs from 0 to just under 1, so the sky goes from (70, 120, 200) to about (189,
            // 219, 244) and no channel exceeds 255.
            const float t = (float)y / h;
            uint8_t*    p = &img.px[((size_t)y * w + x) * 4];
            p[0] = (uint8_t)(70 + 120 * t);
            p[1] = (uint8_t)(120 + 100 * t);
            p[2] = (uint8_t)(200 + 45 * t);
        }
    // Blocky clouds.
    Rng rng(7);
    for (int i = 0; i < 6; i++) {
        // cx takes its random number before cy. Adding or reordering calls to rng changes every
        // later cloud.
        const float cx = 40 + rng.uniform() * 560, cy = 40 + rng.uniform() * 120;
        for (int k = 0; k < 5; k++)
            image_rect(&img, cx + k * 16 - 40, cy - (k % 2) * 8, cx + k * 16 - 16, cy + 16,
                       {245, 248, 252, 220});
    }
    // Voxel hills: columns of 16 pixels, grass on top, earth below, stone deeper.
    for (int layer = 0; layer < 2; layer++) {
        // Layer 0 is the far range, lighter by its shade, and layer 1 is painted over it. 40
        // columns of 16 pixels fill the width.
        for (int col = 0; col < w / 16; col++) {
            const float x = col * 16.0f;
            const float base = layer ? 360.0f : 320.0f;
            const float height = base - 50 * std::sin(col * (layer ? 0.45f : 0.23f) + layer) -
                                 24 * std::sin(col * 0.9f + 2 * layer);
            // Rounds the surface up the screen to the 16 pixel grid. Column 0 of the near layer
            // has height 296.1 and so top 288. Since every top is a multiple of 16, the joints
            // drawn below line up between columns.
            const float top = std::floor(height / 16) * 16;
            const uint8_t shade = layer ? 0 : 40;
            image_rect(&img, x, top, x + 16, top + 16, {(uint8_t)(70 + shade), (uint8_t)(150 + shade / 2), (uint8_t)(60 + shade), 255});
            image_rect(&img, x, top + 16, x + 16, (float)h, {(uint8_t)(120 + shade), (uint8_t)(85 + shade), (uint8_t)(50 + shade), 255});
            for (float y = top + 16; y < h; y += 16)
                image_rect(&img, x, y, x + 16, y + 1, {0, 0, 0, 40});
            image_rect(&img, x, top, x + 1, (float)h, {0, 0, 0, 40});
        }
    }
    const char* title = "Tolvane";
    const float size = 120;
    const float tw = image_text_width(font, title, size);
    const float tx = (w - tw) / 2, ty = 90;
    // The shadow has to precede the title, which then covers all but the offset of 5 and 6 pixels.
    image_text(&img, font, title, tx + 5, ty + 6, size, {20, 30, 50, 200});
    image_text(&img, font, title, tx, ty, size, {255, 255, 255, 255});
    return img;
}

// ===========================================================================
// [SECTION] UI images
// ===========================================================================
// A circular arrow around (32, 32): from angle a0 to a1 (radians, clockwise on screen) with
// its head at a1.
void circular_arrow(Image* img, float a0, float a1, Rgba c) {
    const float r0 = 14, r1 = 21, rm = (r0 + r1) / 2;
    image_paint(img, 0, 0, 64, 64, [&](float x, float y) {
        const float dx = x - 32, dy = y - 32, d = std::sqrt(dx * dx + dy * dy);
        float       a = std::atan2(dy, dx);
        // atan2 gives -pi to pi; adding a full turn to angles below a0 lets an arc cross that
        // seam. For the arc from 0.7 to 5.6, a point straight above the centre has -1.57, becomes
        // 4.71 and is inside. This needs a0 within -pi to pi and a1 less than a full turn after
        // it.
        if (a < a0)
            a += 6.2831853f;
        return d >= r0 && d <= r1 && a >= a0 && a <= a1;
    }, c);
    const float hx = 32 + rm * std::cos(a1), hy = 32 + rm * std::sin(a1);
    const float tx = -std::sin(a1), ty = std::cos(a1);  // direction of travel
    const float nx = std::cos(a1), ny = std::sin(a1);
    // The head's base lies across the band, 10 pixels to each side of its middle radius, and its
    // tip is 11 pixels further along the tangent, beyond a1. Callers must leave a gap there.
    image_polygon(img, {hx + nx * 10, hy + ny * 10, hx + tx * 11, hy + ty * 11, hx - nx * 10, hy - ny * 10}, c);
}

Image ui_wait() {
    Image img = image_create(64, 64, CLEAR);
    // Two arcs of 2.5 radians, the second half a turn after the first. The gaps of 0.64 radians
    // just hold the arrow heads, which take up about 0.56.
    circular_arrow(&img, -3.0f, -0.5f, WHITE);
    circular_arrow(&img, 0.14f, 2.64f, WHITE);
    return img;
}

Image ui_reload() {
    Image img = image_create(64, 64, CLEAR);
    // A circular arrow around a cartridge, its gap on the right.
    circular_arrow(&img, 0.7f, 5.6f, WHITE);
    image_rect(&img, 29.5f, 27, 34.5f, 40, WHITE);
    image_polygon(&img, {29.5f, 27, 32, 22, 34.5f, 27}, WHITE);
    image_rect(&img, 28.5f, 39, 35.5f, 41, WHITE);
    return img;
}

Image ui_join() {
    Image img = image_create(64, 64, CLEAR);
    image_rect(&img, 34, 8, 38, 56, WHITE);               // door frame
    image_rect(&img, 34, 8, 56, 12, WHITE);
    image_rect(&img, 52, 8, 56, 56, WHITE);
    image_rect(&img, 34, 52, 56, 56, WHITE);
    image_rect(&img, 6, 28, 30, 36, WHITE);               // arrow into it
    // The tip reaches x 44, past the left post (34 to 38) and into the opening. Both are the same
    // white, so they merge where they cross.
    image_polygon(&img, {26, 18, 44, 32, 26, 46}, WHITE);
    return img;
}

Image ui_background() {
    // Seamless tile of dark stone blocks, 32 pixels each.
    Image img = image_create(256, 256, {40, 44, 52, 255});
    Rng   rng(99);
    for (int by = 0; by < 8; by++)
        for (int bx = 0; bx < 8; bx++) {
            // One random value brightens a block's face and its lit top and left edges together,
            // so the relief stays equal from block to block. The dark bottom and right edges are
            // fixed and painted last, so they win at the corners. The 8 x 8 blocks fill the 256
            // pixels exactly, so none is cut at the tile's border.
            const int v = (int)(rng.uniform() * 18);
            const float x = bx * 32.0f, y = by * 32.0f;
            image_rect(&img, x, y, x + 32, y + 32, {(uint8_t)(44 + v), (uint8_t)(48 + v), (uint8_t)(58 + v), 255});
            image_rect(&img, x, y, x + 32, y + 2, {(uint8_t)(60 + v), (uint8_t)(64 + v), (uint8_t)(76 + v), 255});
            image_rect(&img, x, y, x + 2, y + 32, {(uint8_t)(56 + v), (uint8_t)(60 + v), (uint8_t)(72 + v), 255});
            image_rect(&img, x, y + 30, x + 32, y + 32, {26, 28, 34, 255});
            image_rect(&img, x + 30, y, x + 32, y + 32, {30, 32, 38, 255});
        }
    return img;
}

Image ui_input() {
    Image img = image_create(64, 24, {24, 26, 32, 235});
    image_rect(&img, 0, 0, 64, 1, {110, 116, 130, 255});
    image_rect(&img, 0, 23, 64, 24, {110, 116, 130, 255});
    image_rect(&img, 0, 0, 1, 24, {110, 116, 130, 255});
    image_rect(&img, 63, 0, 64, 24, {110, 116, 130, 255});
    image_rect(&img, 1, 1, 63, 3, {14, 15, 20, 255});   // inner shadow
    return img;
}

Image ui_box(bool checked) {
    Image img = image_create(32, 32, CLEAR);
    image_rect(&img, 3, 3, 29, 29, WHITE);
    image_rect(&img, 6, 6, 26, 26, {30, 32, 40, 255});
    if (checked) {
        // Both strokes share the point (14, 22), which makes them one tick.
        image_line(&img, 9, 16, 14, 22, 4, WHITE);
        image_line(&img, 14, 22, 24, 9, 4, WHITE);
    }
    return img;
}

Image ui_arrow(bool expanded) {
    Image img = image_create(32, 32, CLEAR);
    if (expanded)
        image_polygon(&img, {6, 10, 26, 10, 16, 24}, WHITE);
    else
        image_polygon(&img, {10, 6, 24, 16, 10, 26}, WHITE);
    return img;
}

Image ui_alert(const std::vector<uint8_t>& font) {
    Image img = image_create(64, 64, CLEAR);
    outlined_polygon(&img, {32, 4, 61, 58, 3, 58}, {250, 200, 30, 255}, 2.0f);
    image_rect(&img, 29, 20, 35, 42, {20, 20, 24, 255});
    image_circle(&img, 32, 50, 3.5f, {20, 20, 24, 255});
    (void)font;
    return img;
}

// ===========================================================================
// [SECTION] The program's icon (desktop menus and the window list)
// ===========================================================================
// A grass-topped voxel block on a dark rounded tile with a crosshair over its corner,
// drawn in units of the icon's size so that every size is drawn, not scaled.
Image app_icon(int size) {
    Image       img = image_create(size, size, CLEAR);
    const float s = (float)size, r = s * 0.18f;
    image_paint(&img, 0, 0, s, s, [&](float x, float y) {
        const float m = s * 0.03f;  // margin
        // dx and dy measure how far the point lies beyond an inner box inset by m + r, and are 0
        // within its span, so the circle test only bites at the corners. At size 64 the inner box
        // starts at 13.44 and r is 11.52: the point (5, 5) gives 8.44 twice, 142.5 against 132.7,
        // and stays transparent.
        const float dx = std::max({m + r - x, x - (s - m - r), 0.0f});
        const float dy = std::max({m + r - y, y - (s - m - r), 0.0f});
        return x >= m && x <= s - m && y >= m && y <= s - m && dx * dx + dy * dy <= r * r;
    }, {34, 40, 54, 255});
    // Turns coordinates on a 64 unit grid into pixels: at size 128, (32, 10) becomes (64, 20).
    auto p = [&](std::initializer_list<float> xy) {
        std::vector<float> v(xy);
        for (float& c : v)
            c *= s / 64.0f;
        return v;
    };
    // The lower limit keeps the outline visible on small icons: size 16 would get 0.4 pixels and
    // gets 1, size 64 gets 1.6. The crosshair's width w has a floor of 1.5 for the same reason.
    const float grow = std::max(1.0f, s / 40.0f);
    outlined_polygon(&img, p({32, 10, 54, 21, 32, 32, 10, 21}), {96, 186, 72, 255}, grow);   // grass top
    outlined_polygon(&img, p({10, 21, 32, 32, 32, 56, 10, 45}), {150, 104, 64, 255}, grow);  // dirt, lit side
    outlined_polygon(&img, p({32, 32, 54, 21, 54, 45, 32, 56}), {112, 76, 46, 255}, grow);   // dirt, shade
    // The grass overhang covers the top 4 units of each side face, so it has to follow both faces.
    // It has no outline, which would draw a line between grass and dirt.
    image_polygon(&img, p({10, 21, 32, 32, 32, 36, 10, 25}), {74, 150, 56, 255});            // grass edge
    image_polygon(&img, p({32, 32, 54, 21, 54, 25, 32, 36}), {60, 124, 46, 255});
    const Rgba  aim = {255, 150, 40, 255};
    const float cx = s * 0.70f, cy = s * 0.68f, w = std::max(1.5f, s / 28.0f);
    image_ring(&img, cx, cy, s * 0.13f, s * 0.13f + w, aim);
    image_line(&img, cx, cy - s * 0.21f, cx, cy - s * 0.07f, w, aim);
    image_line(&img, cx, cy + s * 0.07f, cx, cy + s * 0.21f, w, aim);
    image_line(&img, cx - s * 0.21f, cy, cx - s * 0.07f, cy, w, aim);
    image_line(&img, cx + s * 0.07f, cy, cx + s * 0.21f, cy, w, aim);
    return img;
}

}  // namespace

// The folder <N>x<N>/apps must exist for each size. A size listed twice is drawn again and
// overwrites its file with the same picture.
void icons_generate(const std::string& dir, const std::vector<int>& sizes) {
    for (const int size : sizes)
        image_save(app_icon(size), dir + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/tolvane.png");
}

// Each picture has its own canvas, and those with random parts their own Rng, so lines can be
// added or reordered without changing the other files.
void images_generate(const std::string& dir, const std::vector<uint8_t>& title_font) {
    save(splash(title_font), dir, "splash.png");
    save(icon_cross(64), dir, "health.png");
    save(icon_block(), dir, "block.png");
    save(icon_grenade(), dir, "grenade.png");
    save(icon_ammo(12, 22, true, false), dir, "semiammo.png");
    save(icon_ammo(16, 32, false, false), dir, "smgammo.png");
    save(icon_ammo(20, 12, false, true), dir, "shotgunammo.png");
    save(scope(0), dir, "semi.png");
    save(scope(1), dir, "smg.png");
    save(scope(2), dir, "shotgun.png");
    save(image_create(8, 8, WHITE), dir, "white.png");
    save(crosshair(), dir, "target.png");
    save(damage_indicator(), dir, "indicator.png");
    save(map_player(), dir, "player.png");
    save(icon_cross(32), dir, "medical.png");
    save(map_intel(), dir, "intel.png");
    save(map_command(), dir, "command.png");
    save(map_tracer(), dir, "tracer.png");
    save(ui_wait(), dir, "ui/wait.png");
    save(ui_join(), dir, "ui/join.png");
    save(ui_reload(), dir, "ui/reload.png");
    save(ui_background(), dir, "ui/bg.png");
    save(ui_input(), dir, "ui/input.png");
    save(ui_box(false), dir, "ui/box_empty.png");
    save(ui_box(true), dir, "ui/box_check.png");
    save(ui_arrow(false), dir, "ui/collapsed.png");
    save(ui_arrow(true), dir, "ui/expanded.png");
    save(ui_alert(title_font), dir, "ui/alert.png");
}
