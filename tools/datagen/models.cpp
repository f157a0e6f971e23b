// datagen models: the voxel models of the players, weapons, tools and game objects.
//
// Axes are the KV6 file's with z counted upwards: x runs across the model (left to right),
// y runs forward (the direction the player or the item faces), z runs up. The body parts use
// the sizes and pivots of the player hit boxes, so that what is drawn is what is hit.
#include <cmath>

#include "datagen.h"

namespace {

constexpr int32_t TEAM = VOXEL_TEAM;
constexpr int32_t SKIN = 0xE0B090;
constexpr int32_t SKIN_DARK = 0xC89878;
constexpr int32_t HAIR = 0x4A3020;
constexpr int32_t EYE = 0x141418;
constexpr int32_t MOUTH = 0xA05848;
constexpr int32_t BOOT = 0x2A2018;
constexpr int32_t BELT = 0x3A2A1A;
constexpr int32_t BUCKLE = 0xC8B040;
constexpr int32_t BUTTON = 0x202024;

constexpr int32_t WOOD = 0x8B5A2B;
constexpr int32_t WOOD_LIGHT = 0xB07840;
constexpr int32_t WOOD_DARK = 0x5E3A1C;
constexpr int32_t METAL = 0x55555C;
constexpr int32_t METAL_DARK = 0x2E2E34;
constexpr int32_t METAL_BLACK = 0x1A1A1E;
constexpr int32_t METAL_BRIGHT = 0x9A9AA4;
constexpr int32_t LENS = 0x5078C8;
constexpr int32_t BRASS = 0xC8A040;
constexpr int32_t BRASS_DARK = 0x8C6C28;

void save(const VoxelGrid& g, const std::string& dir, const char* name) {
    grid_save(g, dir + "/kv6/" + name);
}

// ===========================================================================
// [SECTION] Body parts
// ===========================================================================
void make_head(const std::string& dir) {
    VoxelGrid g = grid_create(6, 6, 6, 2.5f, 2.5f, 0.5f);
    grid_box(&g, 0, 5, 0, 5, 0, 5, SKIN);
    grid_box(&g, 0, 5, 0, 1, 1, 4, HAIR);        // back of the head
    grid_box(&g, 0, 5, 0, 5, 5, 5, TEAM);        // cap
    grid_box(&g, 0, 5, 0, 3, 4, 4, TEAM);
    grid_box(&g, 0, 0, 0, 4, 3, 4, TEAM);
    grid_box(&g, 5, 5, 0, 4, 3, 4, TEAM);
    grid_box(&g, 1, 1, 5, 5, 3, 3, EYE);         // face, looking along +y
    grid_box(&g, 4, 4, 5, 5, 3, 3, EYE);
    grid_box(&g, 2, 3, 5, 5, 2, 2, SKIN_DARK);   // nose
    grid_box(&g, 2, 3, 5, 5, 1, 1, MOUTH);
    save(g, dir, "playerhead.kv6");
}

void make_torso(const std::string& dir) {
    VoxelGrid g = grid_create(8, 4, 9, 3.5f, 1.5f, 9.5f);
    grid_box(&g, 0, 7, 0, 3, 0, 8, TEAM);
    grid_box(&g, 0, 7, 0, 3, 1, 1, BELT);
    grid_box(&g, 3, 4, 3, 3, 1, 1, BUCKLE);
    grid_box(&g, 3, 4, 1, 2, 8, 8, SKIN);        // neck
    for (int z = 3; z <= 7; z += 2)
        grid_set(&g, 3, 3, z, BUTTON);
    save(g, dir, "playertorso.kv6");
}

void make_torso_crouching(const std::string& dir) {
    // Bent forward: the shoulders sit over the front of the box, the hips at its back.
    VoxelGrid g = grid_create(8, 8, 7, 3.5f, 6.5f, 6.5f);
    for (int z = 0; z <= 6; z++) {
        const int y0 = (int)std::lround(z * 4.0 / 6.0);
        grid_box(&g, 0, 7, y0, y0 + 3, z, z, z == 1 ? BELT : TEAM);
    }
    grid_box(&g, 3, 4, 5, 6, 6, 6, SKIN);
    save(g, dir, "playertorsoc.kv6");
}

void make_arms(const std::string& dir) {
    // Both arms reach forward from the shoulders: the right one straight to the grip of the
    // held item, the left one across to its front.
    VoxelGrid g = grid_create(11, 14, 2, 5.5f, -0.5f, 1.5f);
    grid_box(&g, 0, 1, 0, 6, 0, 1, TEAM);
    grid_box(&g, 0, 1, 7, 8, 0, 1, SKIN);
    for (int y = 0; y <= 13; y++) {
        const int x = (int)std::lround(9.5 - y * 6.0 / 13.0) - 1;
        grid_box(&g, x, x + 1, y, y, 0, 1, y >= 12 ? SKIN : TEAM);
    }
    save(g, dir, "playerarms.kv6");
}

void make_leg(const std::string& dir) {
    VoxelGrid g = grid_create(3, 5, 12, 1.0f, 1.5f, 12.0f);
    grid_box(&g, 0, 2, 0, 2, 3, 11, TEAM);
    grid_box(&g, 0, 2, 0, 2, 0, 2, BOOT);
    grid_box(&g, 0, 2, 3, 4, 0, 1, BOOT);        // toes point forward
    save(g, dir, "playerleg.kv6");
}

void make_leg_crouching(const std::string& dir) {
    // Thigh forward from the hip, shin straight down at the knee.
    VoxelGrid g = grid_create(3, 7, 8, 1.0f, 1.5f, 7.0f);
    grid_box(&g, 0, 2, 0, 6, 5, 7, TEAM);
    grid_box(&g, 0, 2, 4, 6, 2, 4, TEAM);
    grid_box(&g, 0, 2, 3, 6, 0, 1, BOOT);
    save(g, dir, "playerlegc.kv6");
}

void make_dead(const std::string& dir) {
    // Lying on the back, feet at y 0, head at the far end.
    VoxelGrid g = grid_create(12, 27, 5, 6.0f, 13.5f, 2.5f);
    grid_box(&g, 2, 4, 2, 11, 0, 2, TEAM);       // legs
    grid_box(&g, 7, 9, 2, 11, 0, 2, TEAM);
    grid_box(&g, 2, 4, 0, 1, 0, 3, BOOT);
    grid_box(&g, 7, 9, 0, 1, 0, 3, BOOT);
    grid_box(&g, 2, 9, 12, 20, 0, 3, TEAM);      // torso
    grid_box(&g, 2, 9, 12, 12, 0, 3, BELT);
    grid_box(&g, 5, 6, 12, 12, 3, 3, BUCKLE);
    grid_box(&g, 0, 1, 13, 20, 0, 1, TEAM);      // arms along the sides
    grid_box(&g, 10, 11, 13, 20, 0, 1, TEAM);
    grid_box(&g, 0, 1, 11, 12, 0, 1, SKIN);
    grid_box(&g, 10, 11, 11, 12, 0, 1, SKIN);
    grid_box(&g, 3, 8, 21, 26, 0, 4, SKIN);      // head, face up
    grid_box(&g, 3, 8, 21, 26, 0, 0, HAIR);
    grid_box(&g, 3, 8, 26, 26, 0, 4, TEAM);
    grid_box(&g, 4, 4, 24, 24, 4, 4, EYE);
    grid_box(&g, 7, 7, 24, 24, 4, 4, EYE);
    grid_box(&g, 5, 6, 22, 22, 4, 4, MOUTH);
    save(g, dir, "playerdead.kv6");
}

// ===========================================================================
// [SECTION] Weapons and tools
// ===========================================================================
void make_rifle(const std::string& dir) {
    // Long wooden rifle with a telescopic sight.
    VoxelGrid g = grid_create(3, 40, 11, 1.5f, 14.0f, 4.0f);
    grid_box(&g, 0, 2, 0, 4, 0, 6, WOOD);        // butt
    grid_box(&g, 0, 2, 0, 0, 0, 6, WOOD_DARK);
    grid_box(&g, 0, 2, 5, 11, 2, 5, WOOD);       // stock
    grid_box(&g, 0, 2, 12, 20, 3, 6, METAL);     // receiver
    grid_box(&g, 0, 2, 12, 14, 0, 2, WOOD);      // grip
    grid_box(&g, 1, 1, 15, 17, 1, 1, METAL_DARK);// trigger guard
    grid_box(&g, 1, 1, 17, 17, 1, 2, METAL_DARK);
    grid_box(&g, 1, 1, 18, 20, 1, 2, METAL_DARK);// magazine
    grid_box(&g, 0, 2, 21, 29, 3, 5, WOOD);      // fore-end
    grid_box(&g, 1, 1, 21, 39, 6, 6, METAL_DARK);// barrel
    grid_box(&g, 1, 1, 30, 39, 5, 5, METAL_DARK);
    grid_box(&g, 1, 1, 38, 38, 7, 7, METAL_DARK);// front sight
    grid_box(&g, 1, 1, 15, 15, 7, 7, METAL_DARK);// scope mounts
    grid_box(&g, 1, 1, 20, 20, 7, 7, METAL_DARK);
    grid_box(&g, 0, 2, 13, 22, 8, 9, METAL_BLACK);
    grid_box(&g, 1, 1, 13, 13, 8, 9, LENS);
    grid_box(&g, 1, 1, 22, 22, 8, 9, LENS);
    save(g, dir, "semi.kv6");
}

void make_smg(const std::string& dir) {
    // Short black gun with a wire stock and a long magazine.
    VoxelGrid g = grid_create(3, 24, 11, 1.5f, 7.0f, 5.0f);
    grid_box(&g, 1, 1, 0, 0, 4, 8, METAL);       // wire stock
    grid_box(&g, 1, 1, 0, 3, 8, 8, METAL);
    grid_box(&g, 1, 1, 0, 3, 4, 4, METAL);
    grid_box(&g, 0, 2, 4, 17, 5, 8, METAL_BLACK);// receiver
    grid_box(&g, 1, 1, 18, 23, 6, 7, METAL);     // barrel
    grid_box(&g, 1, 1, 23, 23, 6, 7, METAL_DARK);
    grid_box(&g, 0, 2, 6, 8, 2, 4, 0x3A3028);    // grip
    grid_box(&g, 1, 1, 11, 13, 0, 4, METAL_DARK);// magazine
    grid_box(&g, 1, 1, 5, 5, 9, 10, METAL);      // sights
    grid_box(&g, 1, 1, 16, 16, 9, 10, METAL);
    grid_box(&g, 2, 2, 12, 13, 7, 7, METAL_BRIGHT);
    save(g, dir, "smg.kv6");
}

void make_shotgun(const std::string& dir) {
    // Light wood, a thick barrel and a red-brown pump.
    VoxelGrid g = grid_create(3, 36, 9, 1.5f, 12.0f, 4.0f);
    grid_box(&g, 0, 2, 0, 3, 0, 5, WOOD_LIGHT);  // butt
    grid_box(&g, 0, 2, 0, 0, 0, 5, METAL_BLACK);
    grid_box(&g, 0, 2, 4, 10, 1, 5, WOOD_LIGHT);
    grid_box(&g, 0, 2, 11, 17, 3, 6, METAL);     // receiver
    grid_box(&g, 1, 1, 13, 14, 1, 2, METAL_DARK);
    grid_box(&g, 0, 2, 18, 35, 5, 6, METAL_DARK);// barrel
    grid_box(&g, 1, 1, 18, 30, 3, 4, METAL);     // magazine tube
    for (int y = 21; y <= 28; y++)               // pump with grooves
        grid_box(&g, 0, 2, y, y, 2, 4, (y % 2) ? 0x7A3A20 : 0x5C2A16);
    grid_box(&g, 1, 1, 35, 35, 7, 7, BRASS);     // bead sight
    save(g, dir, "shotgun.kv6");
}

void make_spade(const std::string& dir) {
    VoxelGrid g = grid_create(7, 34, 3, 3.5f, 6.0f, 1.5f);
    grid_box(&g, 1, 5, 0, 1, 1, 1, WOOD_DARK);   // T grip
    grid_box(&g, 3, 3, 2, 23, 1, 1, WOOD);       // handle
    grid_box(&g, 2, 4, 22, 24, 0, 2, METAL);     // collar
    grid_box(&g, 0, 6, 25, 30, 1, 1, METAL_BRIGHT);
    grid_box(&g, 1, 5, 31, 32, 1, 1, METAL_BRIGHT);
    grid_box(&g, 2, 4, 33, 33, 1, 1, 0xC8C8D0);
    grid_box(&g, 3, 3, 25, 30, 2, 2, METAL);     // spine of the blade
    save(g, dir, "spade.kv6");
}

void make_block(const std::string& dir) {
    // Drawn in the player's block colour: only the shading of the voxels shows.
    VoxelGrid g = grid_create(8, 8, 8, 4.0f, 4.0f, 4.0f);
    grid_box(&g, 0, 7, 0, 7, 0, 7, 0xC8C8C8);
    save(g, dir, "block.kv6");
}

void make_grenade(const std::string& dir) {
    VoxelGrid g = grid_create(6, 6, 8, 3.0f, 3.0f, 3.0f);
    for (int x = 0; x < 6; x++)
        for (int y = 0; y < 6; y++)
            for (int z = 0; z < 6; z++) {
                const float dx = x - 2.5f, dy = y - 2.5f, dz = (z - 2.5f) * 0.85f;
                if (dx * dx + dy * dy + dz * dz <= 8.0f)
                    grid_set(&g, x, y, z, (z % 2 == 0 || (x + y) % 3 == 0) ? 0x3E4C22 : 0x56662E);
            }
    grid_box(&g, 2, 3, 2, 3, 6, 6, METAL);       // fuse
    grid_box(&g, 2, 3, 4, 4, 6, 7, METAL_BRIGHT);// lever
    grid_box(&g, 1, 1, 2, 3, 7, 7, BRASS);       // pin ring
    save(g, dir, "grenade.kv6");
}

// ===========================================================================
// [SECTION] Tracers and casings
// ===========================================================================
void make_tracer(const std::string& dir, const char* name, int length, int32_t head, int32_t tail) {
    VoxelGrid g = grid_create(1, length, 1, 0.5f, length * 0.5f, 0.5f);
    for (int y = 0; y < length; y++)
        grid_set(&g, 0, y, 0, y >= length / 2 ? head : tail);
    save(g, dir, name);
}

void make_casing(const std::string& dir, const char* name, int width, int length, int32_t body,
                 int32_t base, int base_length, int neck_from) {
    VoxelGrid g = grid_create(width, length, width, width * 0.5f, length * 0.5f, width * 0.5f);
    grid_box(&g, 0, width - 1, 0, length - 1, 0, width - 1, body);
    grid_box(&g, 0, width - 1, 0, base_length - 1, 0, width - 1, base);
    if (neck_from < length) {
        // Bottle neck: only the middle column continues to the mouth.
        for (int y = neck_from; y < length; y++)
            for (int x = 0; x < width; x++)
                for (int z = 0; z < width; z++)
                    if (x != width / 2 || z != width / 2)
                        grid_set(&g, x, y, z, VOXEL_EMPTY);
    }
    save(g, dir, name);
}

// ===========================================================================
// [SECTION] Game objects
// ===========================================================================
void make_intel(const std::string& dir) {
    // A briefcase in the owning team's colour.
    VoxelGrid g = grid_create(7, 3, 7, 3.5f, 1.5f, 0.0f);
    grid_box(&g, 0, 6, 0, 2, 0, 4, TEAM);
    grid_box(&g, 0, 6, 0, 2, 0, 0, METAL_DARK);
    grid_box(&g, 1, 1, 0, 2, 4, 4, BRASS);       // latches
    grid_box(&g, 5, 5, 0, 2, 4, 4, BRASS);
    grid_box(&g, 2, 2, 1, 1, 5, 6, METAL_BLACK); // handle
    grid_box(&g, 4, 4, 1, 1, 5, 6, METAL_BLACK);
    grid_box(&g, 3, 3, 1, 1, 6, 6, METAL_BLACK);
    save(g, dir, "intel.kv6");
}

void make_tent(const std::string& dir) {
    // A ridge tent in the owner's colour, entrance at the front (+y).
    VoxelGrid g = grid_create(13, 15, 9, 6.5f, 7.5f, 0.0f);
    for (int z = 0; z <= 8; z++) {
        const int half = (int)std::lround((8 - z) * 0.75);
        grid_box(&g, 6 - half, 6 + half, 0, 14, z, z, TEAM);
    }
    for (int z = 0; z <= 4; z++) {
        const int half = (int)std::lround((4 - z) * 0.6);
        grid_box(&g, 6 - half, 6 + half, 14, 14, z, z, 0x181410);
    }
    grid_box(&g, 6, 6, 0, 14, 8, 8, WOOD);       // ridge pole
    grid_box(&g, 6, 6, 0, 0, 0, 8, WOOD);
    save(g, dir, "cp.kv6");
}

}  // namespace

void models_generate(const std::string& dir) {
    make_dead(dir);
    make_head(dir);
    make_torso(dir);
    make_torso_crouching(dir);
    make_arms(dir);
    make_leg(dir);
    make_leg_crouching(dir);
    make_intel(dir);
    make_tent(dir);
    make_rifle(dir);
    make_smg(dir);
    make_shotgun(dir);
    make_spade(dir);
    make_block(dir);
    make_grenade(dir);
    make_tracer(dir, "semitracer.kv6", 20, 0xFFE878, 0xE0A040);
    make_tracer(dir, "smgtracer.kv6", 12, 0xFFB040, 0xD07020);
    make_tracer(dir, "shotguntracer.kv6", 6, 0xFFF4C8, 0xE8C880);
    make_casing(dir, "semicasing.kv6", 3, 12, BRASS, BRASS_DARK, 1, 9);
    make_casing(dir, "smgcasing.kv6", 3, 7, BRASS, BRASS_DARK, 1, 99);
    make_casing(dir, "shotguncasing.kv6", 4, 12, 0xB02020, BRASS, 3, 99);
}
