// settings: the settings record of the client, the values in effect and the menu's copy.
//
// settings holds the values in effect; settings_tmp is the copy the settings menu edits.
// The rows that give every field its key, default and limits are the setting table
// (base/setting_table.h); config.ini reads and writes them (base/config.h). Main thread only.
#pragma once

#include <cstdint>

struct Settings {
    char    name[16];
    int32_t ambient_occlusion;
    int32_t xres;
    int32_t yres;
    int32_t multisamples;
    int32_t show_player_arms;
    int32_t record_demos;  // every game joined is recorded into demos/
    int32_t fullscreen;
    int32_t greedy_meshing;
    int32_t vsync;
    float   mouse_sensitivity;
    int32_t show_news;
    int32_t show_fps;
    int32_t volume;
    int32_t voxlap_models;
    int32_t force_displaylist;
    int32_t inverty;
    int32_t smooth_fog;
    float   camera_fov;
    int32_t hold_down_sights;
    int32_t chat_shadow;
    // The crosshair: CROSSHAIR_* style, length and gap in window pixels, a named colour.
    int32_t crosshair_style;
    int32_t crosshair_size;
    int32_t crosshair_gap;
    int32_t crosshair_colour;
    // The team colours this player sees (TEAM_COLOURS_*) and the two named colours of
    // TEAM_COLOURS_CUSTOM. The server's colours stay what the game itself goes by.
    int32_t team_colours;
    int32_t team_1_colour;
    int32_t team_2_colour;

    // Server browser endpoints and the page the update notice opens. The server list is
    // fetched from serverlist_host, the version and news documents from news_host.
    char    serverlist_host[64];
    int32_t serverlist_port;
    char    news_host[64];
    int32_t news_port;
    char    update_url[128];
    // Where the "HELLOLAN" discovery datagrams go (this machine by default; the local
    // network's broadcast address searches it).
    char    lan_discovery_host[64];
};

extern Settings settings;
extern Settings settings_tmp;

// While the fullscreen key has put the window in a state the player did not choose, settings
// follows the window (its size comes from the framebuffer); saves and the settings screen use
// the player's own choice, kept here until "Apply changes" makes a new one.
struct ConfigWindowChoice {
    bool    kept;
    int32_t xres, yres, fullscreen;
};
extern ConfigWindowChoice config_window_choice;
// settings as config.ini keeps them: with the player's own window choice while one is kept.
void config_chosen_settings(Settings* out);


