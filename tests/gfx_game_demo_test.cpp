// A recorded game played back: the real client records a game against the practice server
// (a dig, a walk, a built block, a chat line, a kill by the scripted player, the map saved
// with F9 at the end), then the same program plays the demo with --demo. The replay's map
// saved with F9 at its end has the CRC of the live one, the chat line and the kill feed come
// again, and the replay paused at the time of a live screenshot puts the players where the
// server had them and, seen from the recording player's eye, shows what the player saw.
// A game joined with its map in cache/ is recorded with that map, and a demo without one
// says so on screen. The stage is in gfx_game_session.h.
#include "gfx_game_session.h"

#include "net/demo.h"
#include "net/map_transfer.h"

#include <libdeflate.h>

using namespace game_session;

namespace {

// The newest file with this extension in dir, empty if none.
fs::path newest_file(const fs::path& dir, const std::string& extension) {
    fs::path                    best;
    fs::file_time_type          best_time{};
    std::error_code             e;
    for (const auto& f : fs::directory_iterator(dir, e))
        if (f.path().extension() == extension && (best.empty() || f.last_write_time() > best_time)) {
            best = f.path();
            best_time = f.last_write_time();
        }
    return best;
}

uint32_t file_crc(const fs::path& path) {
    const std::string bytes = read_file(path);
    return (uint32_t)libdeflate_crc32(0, bytes.data(), bytes.size());
}

// F9 until a map is saved; its path, empty on failure.
fs::path save_map(GameClient& c) {
    for (int attempt = 0; attempt < 3; attempt++) {
        c.key("F9");
        if (wait_for(5, [&] { return c.log_has("Saved map as vxl/"); }))
            break;
    }
    return newest_file(c.dir / "vxl", ".vxl");
}

// Ends the program the normal way (SIGTERM), so that it closes its demo.
bool end_program(GameClient& c) {
    kill(c.pid, SIGTERM);
    return wait_for(20, [&] { return !c.running(); });
}

// Ends the program (end_program) and opens the newest demo it wrote. Its path; empty, with
// the reason in *why, when the program did not end, wrote no demo or the demo does not open.
fs::path end_and_open_demo(GameClient& c, DemoReader* reader, std::string* why) {
    if (!end_program(c)) {
        *why = "the program did not end";
        return {};
    }
    const fs::path demo = newest_file(c.dir / "demos", ".demo");
    if (demo.empty()) {
        *why = "no demo written";
        return {};
    }
    char error[128] = {};
    if (!demo_open(reader, demo.c_str(), error, sizeof(error))) {
        *why = error;
        return {};
    }
    return demo;
}

// What the replay logged at its latest pause: the lines after the last "Demo paused at".
std::string last_pause(const GameClient& c) {
    const std::string s = c.log();
    const size_t      at = s.rfind("Demo paused at");
    return at == std::string::npos ? std::string() : s.substr(at);
}

// Where the latest pause put a player (map coordinates); false when it listed none with id.
bool paused_position(const GameClient& c, int id, Vec3f* out) {
    const std::string moment = last_pause(c);
    const std::string tag = "  player " + std::to_string(id) + " ";
    const size_t      line = moment.find(tag);
    if (line == std::string::npos)
        return false;
    const size_t at = moment.find(" at ", line);
    return at != std::string::npos && moment.find('\n', line) > at &&
           sscanf(moment.c_str() + at, " at %f %f %f", &out->x, &out->y, &out->z) == 3;
}

// Presses P until the replay logs one more pause; false when it never does.
bool pause_replay(GameClient& c) {
    const size_t before = c.log_count("Demo paused at");
    c.key("p");
    return wait_for(10, [&] { return c.log_count("Demo paused at") > before; });
}

float distance(Vec3f a, Vec3f b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

}  // namespace

TEST_F(GameSession, ARecordedGamePlaysBackAsItWasSeen) {
    GameClient& live = add_client("Tester");
    std::ofstream(live.dir / "config.ini", std::ios::app) << "record_demos = 1\n";
    const int id = join_and_spawn(live);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(live.log_has("Recording the game to 'demos/"));
    ScriptedPlayer watcher;
    ASSERT_TRUE(watcher.join(port));

    // A line that the replay's log shows when its time comes: from then on the view is followed.
    watcher.say("follow-me-now");
    ASSERT_TRUE(wait_for(5, [&] {
        watcher.pump(5);
        return live.log_has("Watcher (Green): follow-me-now");
    }));

    // Dig straight down: the server passes the broken block on to the watcher.
    live.focus();
    live.mouse_move(0, 60, 18);
    live.key("1");
    sleep_ms(600);
    watcher.forget();
    bool dug = false;
    for (int attempt = 0; attempt < 3 && !dug; attempt++) {
        live.mouse_button(1, true);
        dug = watcher.take(PACKET_BLOCK_ACTION, 4, nullptr, [&](const ScriptedPlayer::Packet& q) { return q[1] == id; });
        live.mouse_button(1, false);
    }
    EXPECT_TRUE(dug) << "no block was dug";
    live.mouse_move(0, -60, 13);  // about level again

    // Walk forward for a second.
    const Vec3f before_walk = view(id).position;
    live.key_hold("w", true);
    sleep_ms(1000);
    live.key_hold("w", false);
    EXPECT_TRUE(wait_for(3, [&] {
        const Vec3f p = view(id).position;
        return std::abs(p.x - before_walk.x) + std::abs(p.y - before_walk.y) > 1.0f;
    })) << "the walk did not reach the server";

    // Build one block on the ground ahead, with the block tool held down until the server
    // passes the block on.
    live.key("2");
    live.mouse_move(0, 60, 9);  // about a radian down: the ground a block or two ahead
    sleep_ms(600);
    watcher.forget();
    ScriptedPlayer::Packet built_packet;
    bool                   built = false;
    for (int attempt = 0; attempt < 3 && !built; attempt++) {
        live.mouse_button(1, true);
        built = watcher.take(PACKET_BLOCK_ACTION, 4, &built_packet, [&](const ScriptedPlayer::Packet& q) {
            PacketBlockAction a;
            return read_PacketBlockAction(q.data() + 1, (int)q.size() - 1, &a) && a.player_id == id &&
                   a.action == BlockAction::BUILD;
        });
        live.mouse_button(1, false);
    }
    ASSERT_TRUE(built) << "no block was built";
    PacketBlockAction block;
    ASSERT_TRUE(read_PacketBlockAction(built_packet.data() + 1, (int)built_packet.size() - 1, &block));
    EXPECT_TRUE(practice_map_is_solid(block.x, block.y, block.z)) << "the built block is not in the server's map";
    live.mouse_move(0, -60, 9);

    // Standing still, looking level: the view to find again in the replay, taken a measured
    // time after a line that the replay shows at the same point of the game.
    sleep_ms(1500);
    watcher.say("mark-the-view");
    ASSERT_TRUE(wait_for(5, [&] {
        watcher.pump(5);
        return live.log_has("Watcher (Green): mark-the-view");
    }));
    const auto mark_seen = Clock::now();
    sleep_ms(300);
    const auto     shot_delay = Clock::now() - mark_seen;
    const fs::path live_shot = live.screenshot();
    ASSERT_FALSE(live_shot.empty());
    const Vec3f live_at = view(id).position, watcher_at = view(watcher.id).position;
    ASSERT_GT(std::abs(live_at.x - before_walk.x) + std::abs(live_at.y - before_walk.y), 1.0f);
    sleep_ms(1500);

    // A chat line, then the watcher's headshot.
    watcher.say("see-you-in-the-demo");
    EXPECT_TRUE(wait_for(5, [&] {
        watcher.pump(5);
        return live.log_has("Watcher (Green): see-you-in-the-demo");
    }));
    sleep_ms(500);
    watcher.shoot(view(id).position, (uint8_t)id, HIT_HEAD);
    EXPECT_TRUE(wait_for(5, [&] {
        watcher.pump(2);
        return !view(id).alive;
    })) << "the headshot did not kill";
    sleep_ms(500);
    const fs::path live_map = save_map(live);
    ASSERT_FALSE(live_map.empty());
    EXPECT_EQ(file_crc(live_map), practice_map_crc()) << "the live map is not the server's";
    sleep_ms(500);
    DemoReader     reader;
    std::string    why;
    const fs::path demo = end_and_open_demo(live, &reader, &why);
    ASSERT_FALSE(demo.empty()) << why;
    EXPECT_EQ(reader.stop, DEMO_END) << "the demo ends in a broken record";
    fprintf(stderr, "demo of %.1f s, %u packets: %ju bytes\n", reader.duration_ms / 1000.0, reader.records,
            (uintmax_t)fs::file_size(demo));
    demo_close(&reader);

    // The replay, in a directory of its own: nothing but the demo file.
    GameClient& replay = add_client("Viewer");
    ASSERT_TRUE(replay.launch_with("--demo", demo.string()));
    ASSERT_TRUE(wait_for(30, [&] { return replay.log_has("World ready"); })) << "the replay showed no world";
    ASSERT_TRUE(wait_for(30, [&] { return replay.log_has("Watcher (Green): follow-me-now"); }));
    replay.focus();
    // Both players can be followed; from slot 0 the next one is slot 1, then slot 0 again.
    for (int click = 0; click < (id == 0 ? 2 : 1); click++) {
        replay.mouse_button(3, true);
        replay.mouse_button(3, false);
        sleep_ms(200);
    }
    ASSERT_TRUE(wait_for(30, [&] { return replay.log_has("Watcher (Green): mark-the-view"); }));
    std::this_thread::sleep_for(shot_delay);
    ASSERT_TRUE(pause_replay(replay)) << "no pause where the live screenshot was taken";
    // Both players where the server had them then (the client had walked more than a block).
    Vec3f replayed_at, replayed_watcher_at;
    ASSERT_TRUE(paused_position(replay, id, &replayed_at)) << last_pause(replay);
    ASSERT_TRUE(paused_position(replay, watcher.id, &replayed_watcher_at)) << last_pause(replay);
    EXPECT_LT(distance(replayed_at, live_at), 0.5f) << last_pause(replay);
    EXPECT_LT(distance(replayed_watcher_at, watcher_at), 0.5f) << last_pause(replay);
    const fs::path replay_shot = replay.screenshot();
    ASSERT_FALSE(replay_shot.empty());
    Image seen, replayed;
    ASSERT_TRUE(seen.load(live_shot));
    ASSERT_TRUE(replayed.load(replay_shot));
    // The band around the horizon, above the tool and left of the small map.
    const double changed = image_changed_share(seen, replayed, 0, 160, 620, 370);
    EXPECT_GE(changed, 0.0);
    EXPECT_LT(changed, 0.25) << "the replay's view differs from the live one: " << replay_shot;

    // On to the end at once: the same map, the same lines.
    replay.key("p");
    replay.key("Up");
    replay.key("Up");
    ASSERT_TRUE(wait_for(30, [&] { return replay.log_has("End of the demo"); }));
    const fs::path replay_map = save_map(replay);
    ASSERT_FALSE(replay_map.empty());
    EXPECT_EQ(file_crc(replay_map), file_crc(live_map)) << "the replayed map is not the one saved live";
    EXPECT_TRUE(replay.log_has("Watcher (Green): see-you-in-the-demo"));
    // The kill feed had no line at the mark and now shows the kill, on screen: top left,
    // under the playback's time.
    EXPECT_EQ(last_pause(replay).find("kill feed:"), std::string::npos) << last_pause(replay);
    ASSERT_TRUE(pause_replay(replay));
    EXPECT_NE(last_pause(replay).find("  kill feed: Watcher killed Tester (Headshot)"), std::string::npos)
        << last_pause(replay);
    const fs::path end_shot = replay.screenshot();
    ASSERT_FALSE(end_shot.empty());
    Image ended;
    ASSERT_TRUE(ended.load(end_shot));
    EXPECT_GT(image_changed_share(replayed, ended, 0, 23, 400, 40), 0.03) << "no kill feed line: " << end_shot;
    EXPECT_FALSE(fs::exists(replay.dir / "demos") && !fs::is_empty(replay.dir / "demos")) << "the replay recorded";
}

namespace {

// The demo at from written to to without its map chunk records: a game recorded with the
// map from the cache by a version that did not write that map into the demo.
bool write_without_map(const fs::path& from, const fs::path& to) {
    DemoReader r;
    char       error[128] = {};
    if (!demo_open(&r, from.c_str(), error, sizeof(error)))
        return false;
    std::string out((const char*)r.data, r.records_start);
    DemoPacket  p;
    while (demo_next(&r, &p) == DEMO_OK) {
        if (p.data[0] == PACKET_MAP_CHUNK)
            continue;
        const uint32_t head[2] = {p.time_ms, p.length};  // little-endian on this machine, as the file
        out.append((const char*)head, sizeof(head));
        out.append((const char*)p.data, p.length);
    }
    demo_close(&r);
    std::ofstream(to, std::ios::binary) << out;
    return true;
}

// The share of the box's pixels for which pred holds.
template <typename F> double image_share(const Image& image, unsigned x0, unsigned y0, unsigned x1, unsigned y1, F pred) {
    size_t n = 0;
    for (unsigned y = y0; y < y1; y++)
        for (unsigned x = x0; x < x1; x++)
            n += pred(image.at(x, y)) ? 1 : 0;
    return (double)n / ((double)(x1 - x0) * (y1 - y0));
}

// Where the small map is at 800 x 600.
constexpr unsigned SMALL_MAP_X0 = 660, SMALL_MAP_Y0 = 18, SMALL_MAP_X1 = 782, SMALL_MAP_Y1 = 140;

}  // namespace

// A game joined with its map in cache/ (as every game the play command starts) is recorded
// with that map: played where no cache file is, the replay shows the server's map. A demo
// without it (recorded before) says so on screen.
TEST_F(GameSession, AMapFromTheCacheIsInTheDemoAndADemoWithoutOneSaysSo) {
    // The practice server again, writing its map into the client's cache as --cache-dir does.
    stop = true;
    server.join();
    stop = false;
    GameClient& live = add_client("Recorder");
    std::ofstream(live.dir / "config.ini", std::ios::app) << "record_demos = 1\n";
    fs::create_directories(live.dir / "cache");
    PracticeConfig config;
    snprintf(config.cache_dir, sizeof(config.cache_dir), "%s", (live.dir / "cache").c_str());
    start_server(config);
    ASSERT_FALSE(fs::is_empty(live.dir / "cache"));

    ASSERT_TRUE(live.launch(port));
    ASSERT_TRUE(wait_for(30, [&] { return live.log_has("World ready"); })) << "no world";
    EXPECT_FALSE(live.log_has("Received map")) << "the map did not come from the cache";
    sleep_ms(500);
    DemoReader     reader;
    std::string    why;
    const fs::path demo = end_and_open_demo(live, &reader, &why);
    ASSERT_FALSE(demo.empty()) << why;

    // The map chunks of the demo are the cached map, whole.
    {
        std::string stream;
        DemoPacket  p;
        while (demo_next(&reader, &p) == DEMO_OK)
            if (p.data[0] == PACKET_MAP_CHUNK)
                stream.append((const char*)p.data + 1, p.length - 1);
        demo_close(&reader);
        uint8_t* vxl = nullptr;
        size_t   length = 0;
        ASSERT_TRUE(map_transfer_inflate((const uint8_t*)stream.data(), stream.size(), MAP_TRANSFER_LIMIT, &vxl, &length))
            << "the demo holds no whole map stream";
        EXPECT_EQ((uint32_t)libdeflate_crc32(0, vxl, length), practice_map_crc()) << "the demo's map is not the server's";
        free(vxl);
    }

    // Played in a directory without cache/: the map shows, on the small map and in the view.
    GameClient& replay = add_client("Viewer");
    ASSERT_TRUE(replay.launch_with("--demo", demo.string()));
    ASSERT_TRUE(wait_for(30, [&] { return replay.log_has("World ready"); })) << "the replay showed no world";
    EXPECT_FALSE(replay.log_has("holds no map"));
    const fs::path shown = replay.screenshot();
    ASSERT_FALSE(shown.empty());
    Image with_map;
    ASSERT_TRUE(with_map.load(shown));
    const double water = image_share(with_map, SMALL_MAP_X0, SMALL_MAP_Y0, SMALL_MAP_X1, SMALL_MAP_Y1,
                                     [](const unsigned char* p) { return p[2] > p[0] + 40; });
    EXPECT_GT(water, 0.2) << "the small map shows no water: " << shown;
    const fs::path replay_map = save_map(replay);
    ASSERT_FALSE(replay_map.empty());
    EXPECT_EQ(file_crc(replay_map), practice_map_crc()) << "the replay's map is not the server's";
    replay.stop();

    // The same demo without its map: an empty world, and the reason on screen.
    const fs::path old_demo = live.dir / "without map.demo";
    ASSERT_TRUE(write_without_map(demo, old_demo));
    GameClient& old_replay = add_client("OldViewer");
    ASSERT_TRUE(old_replay.launch_with("--demo", old_demo.string()));
    ASSERT_TRUE(wait_for(30, [&] { return old_replay.log_has("This demo holds no map: it was recorded with cache/"); }))
        << old_replay.log();
    ASSERT_TRUE(wait_for(30, [&] { return old_replay.log_has("World ready"); })) << "the empty world never showed";
    const fs::path notice_shot = old_replay.screenshot();
    ASSERT_FALSE(notice_shot.empty());
    Image without_map;
    ASSERT_TRUE(without_map.load(notice_shot));
    // "NO MAP IN THIS DEMO" in red across the middle of the window.
    const double red = image_share(without_map, 100, 280, 700, 340, [](const unsigned char* p) {
        return p[0] > 200 && p[1] < 60 && p[2] < 60;
    });
    EXPECT_GT(red, 0.05) << "no notice on screen: " << notice_shot;
    const double no_water = image_share(without_map, SMALL_MAP_X0, SMALL_MAP_Y0, SMALL_MAP_X1, SMALL_MAP_Y1,
                                        [](const unsigned char* p) { return p[2] > p[0] + 40; });
    EXPECT_LT(no_water, 0.02) << "a map shows where the demo has none: " << notice_shot;
}
