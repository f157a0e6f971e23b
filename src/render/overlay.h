// overlay: the voxel models the in-game screen draws over the world, in front of everything
// else: the spinning tool bar while an item is raised, the team figures and weapons offered
// by the team and weapon menus, and the objective the local player carries or stands at.
//
// Owns no state; reads the local player, the game state, the camera mode and the settings.
// Main thread only (OpenGL).
#pragma once

#include <cstdint>

// Which menu of the in-game screen is open.
enum { OVERLAY_MENU_NONE = 0, OVERLAY_MENU_TEAM = 1, OVERLAY_MENU_WEAPON = 2 };

// What the in-game screen tells the overlay each frame.
struct OverlayInput {
    int     menu;          // OVERLAY_MENU_*
    uint8_t pending_team;  // the team the menus show before the player has joined
    int     map_loading;   // 1 while a map is received: nothing is drawn
};

// Where the weapon menu puts one of its three guns: the centre of its box in view space and
// the diameter of the circle it sweeps while it spins.
struct OverlayWeaponSlot {
    float x, y, z;
    float sweep;
};
// The three guns of the weapon menu, left to right, for a window of w x h pixels: each
// under its column (a quarter, a half and three quarters of the width), far enough away
// that its sweep fills at most 85 percent of the space between columns, and centred a
// little below the middle of the window so it stands above the menu's texts.
void overlay_weapon_layout(int w, int h, OverlayWeaponSlot out[3]);

// The in-game screen's 3-D layer at clock now. Reads only; leaves the depth range, viewport
// and view matrix as it found them (depth range 0..1, the whole window).
void overlay_render_3d(const OverlayInput* input, float now);
