// Whole-game runs of the tools: the real client program against the practice server,
// driven by real X input (keys to its window, XTEST pointer motion and buttons), with a
// scripted second player on the other team watching what the server passes on. What each
// action did is checked on the server (its map, its player records) and in the packets the
// watcher receives from the client's player id. The stage is in gfx_game_session.h.
#include "gfx_game_session.h"
#include "base/log.h"

using namespace game_session;

namespace {

using Packet = ScriptedPlayer::Packet;

// Map cells around a point, with the ground height of every column, to tell afterwards
// which cells were air before.
struct GroundPatch {
    static constexpr int R = 6;
    int x0 = 0, y0 = 0;
    int surface[2 * R + 1][2 * R + 1] = {};

    void take(int x, int y) {
        x0 = x - R;
        y0 = y - R;
        for (int j = 0; j <= 2 * R; j++)
            for (int i = 0; i <= 2 * R; i++)
                surface[j][i] = practice_map_surface(x0 + i, y0 + j);
    }
    bool covers(int x, int y) const { return x >= x0 && x <= x0 + 2 * R && y >= y0 && y <= y0 + 2 * R; }
    // The cell was above the ground of its column (air).
    bool was_air(int x, int y, int z) const { return covers(x, y) && z < surface[y - y0][x - x0]; }
};

bool read_block_action(const Packet& p, PacketBlockAction* out) {
    return read_PacketBlockAction(p.data() + 1, (int)p.size() - 1, out);
}

}  // namespace

// Look straight down, take the spade and hold the left button: two strokes break the
// block underfoot.
TEST_F(GameSession, SpadeDigsTheBlockUnderfoot) {
    GameClient& client = add_client("Tester");
    const int   id = join_and_spawn(client);
    ASSERT_GE(id, 0);
    ScriptedPlayer watcher;
    ASSERT_TRUE(watcher.join(port));

    const Vec3f at = view(id).position;
    const int   x = (int)std::floor(at.x), y = (int)std::floor(at.y);
    const int   ground = practice_map_surface(x, y);
    ASSERT_LT(ground, MAP_SIZE_Z - 2) << "spawned over water";
    client.focus();
    client.mouse_move(0, 60, 18);  // clamps the view to straight down
    client.key("1");
    sleep_ms(600);  // a fresh tool is ready after half a second
    watcher.forget();

    bool dug = false;
    for (int attempt = 0; attempt < 3 && !dug; attempt++) {
        client.mouse_button(1, true);
        dug = wait_for(4, [&] { return !practice_map_is_solid(x, y, ground); });
        client.mouse_button(1, false);
    }
    EXPECT_TRUE(dug) << "the block at " << x << "," << y << "," << ground << " is still there";

    Packet p;
    ASSERT_TRUE(watcher.take(PACKET_BLOCK_ACTION, 3, &p, [&](const Packet& q) { return q[1] == id; }))
        << "the watcher saw no block action from player " << id;
    PacketBlockAction a;
    ASSERT_TRUE(read_block_action(p, &a));
    EXPECT_EQ(a.action, BlockAction::DESTROY);  // a spade stroke breaks one block
    EXPECT_EQ(a.x, x);
    EXPECT_EQ(a.y, y);
    EXPECT_EQ(a.z, ground);
}

// Take the block tool, step the colour palette (the client announces the colour) and hold
// the left button while the view sinks from level to the ground in front: the first cell
// within reach is built, in that colour. Then a line is dragged with the right button.
TEST_F(GameSession, BlockToolBuildsInTheAnnouncedColour) {
    GameClient& client = add_client("Tester");
    const int   id = join_and_spawn(client);
    ASSERT_GE(id, 0);
    ScriptedPlayer watcher;
    ASSERT_TRUE(watcher.join(port));

    client.key("2");
    sleep_ms(600);
    watcher.forget();
    Packet           p;
    PacketBlockColor color = {};
    bool             announced = false;
    for (int attempt = 0; attempt < 4 && !announced; attempt++) {
        client.key("Right");
        announced = watcher.take(PACKET_BLOCK_COLOR, 2, &p, [&](const Packet& q) { return q[1] == id; }) &&
                    read_PacketBlockColor(p.data() + 1, (int)p.size() - 1, &color);
    }
    ASSERT_TRUE(announced) << "no colour from the palette step";
    const uint32_t word = (uint32_t)color.color.b | (uint32_t)color.color.g << 8 | (uint32_t)color.color.r << 16;

    const Vec3f at = view(id).position;
    GroundPatch before;
    before.take((int)std::floor(at.x), (int)std::floor(at.y));

    // From level, 0.6 radians down at once (the ground there is out of reach), then lower
    // step by step until the target cell is within reach.
    client.focus();
    client.mouse_move(0, 60, 5);
    client.mouse_button(1, true);
    bool built = false;
    for (int step = 0; step < 12 && !built; step++) {
        client.mouse_move(0, 40, 1);
        built = watcher.take(PACKET_BLOCK_ACTION, 0.6, &p, [&](const Packet& q) { return q[1] == id && q[2] == (uint8_t)BlockAction::BUILD; });
    }
    client.mouse_button(1, false);
    ASSERT_TRUE(built) << "the watcher saw no build action from player " << id;

    PacketBlockAction a;
    ASSERT_TRUE(read_block_action(p, &a));
    EXPECT_TRUE(before.was_air(a.x, a.y, a.z)) << "built at " << a.x << "," << a.y << "," << a.z;
    EXPECT_TRUE(practice_map_is_solid(a.x, a.y, a.z));
    EXPECT_EQ(practice_map_color(a.x, a.y, a.z), word);

    // A line: the right button pressed at the cell on the new block, released with the view
    // lowered a little more, at a cell nearer by (so also within reach).
    sleep_ms(600);
    bool lined = false;
    for (int attempt = 0; attempt < 3 && !lined; attempt++) {
        client.mouse_button(3, true);
        client.mouse_move(0, 30, 2);
        client.mouse_button(3, false);
        lined = watcher.take(PACKET_BLOCK_LINE, 1.5, &p, [&](const Packet& q) { return q[1] == id; });
    }
    ASSERT_TRUE(lined) << "the watcher saw no block line from player " << id;
    PacketBlockLine line;
    ASSERT_TRUE(read_PacketBlockLine(p.data() + 1, (int)p.size() - 1, &line));
    for (const int32_t* c : {line.start, line.end}) {
        EXPECT_TRUE(before.was_air(c[0], c[1], c[2])) << "line end at " << c[0] << "," << c[1] << "," << c[2];
        EXPECT_TRUE(practice_map_is_solid(c[0], c[1], c[2]));
        EXPECT_EQ(practice_map_color(c[0], c[1], c[2]), word);
    }
}

// The client stands on level ground with the watcher five blocks in front of it (the
// watcher reports that position itself); a click of the gun hits it and the server takes
// the hit off the watcher's health.
TEST_F(GameSession, GunShotHitsTheWatcherInFront) {
    GameClient& client = add_client("Tester");
    const int   id = join_and_spawn(client);
    ASSERT_GE(id, 0);
    ScriptedPlayer watcher;
    ASSERT_TRUE(watcher.join(port));
    ASSERT_NO_FATAL_FAILURE(stand_in_front(id, &watcher));

    client.focus();
    bool hit = false;
    for (int attempt = 0; attempt < 6 && !hit; attempt++) {
        client.mouse_button(1, true);
        watcher.idle(200);
        client.mouse_button(1, false);
        hit = wait_for(1.5, [&] {
            watcher.pump(5);
            const PracticePlayerView v = view(watcher.id);
            return v.health < 100 || !v.alive;
        });
    }
    ASSERT_TRUE(hit) << "the server saw no hit on the watcher";

    Packet p;
    EXPECT_TRUE(watcher.take(PACKET_WEAPON_BUTTONS, 2, &p,
                             [&](const Packet& q) { return q[1] == id && (q[2] & BUTTON_PRIMARY); }))
        << "the client's trigger never reached the watcher";
    // Wounded (a health packet: hit by another player) or killed by the client.
    auto wounded = [&](const Packet& q) {
        PacketHealth h;
        return q[0] == PACKET_HEALTH && read_PacketHealth(q.data() + 1, (int)q.size() - 1, &h) && h.type == DamageType::FROM_PLAYER &&
               h.health < 100;
    };
    auto killed = [&](const Packet& q) {
        PacketKill k;
        return q[0] == PACKET_KILL && read_PacketKill(q.data() + 1, (int)q.size() - 1, &k) &&
               k.victim_id == watcher.id && k.killer_id == id && (k.kill_type == KillType::WEAPON || k.kill_type == KillType::HEADSHOT);
    };
    EXPECT_TRUE(wait_for(2, [&] {
        watcher.pump(5);
        for (const Packet& q : watcher.inbox)
            if (wounded(q) || killed(q))
                return true;
        return false;
    })) << "the watcher was not told of the hit";
}

// Tapped rifle shots, each press released before the next: the server (which counts a hit
// only while the trigger is down by the last weapon input) takes every one, so the watcher
// dies in as many hits as the damage table says (49 torso, 100 head, 33 arms or legs).
TEST_F(GameSession, TappedRifleShotsAllCount) {
    GameClient& client = add_client("Tapper");
    const int   id = join_and_spawn(client);
    ASSERT_GE(id, 0);
    ScriptedPlayer watcher;
    ASSERT_TRUE(watcher.join(port));
    ASSERT_NO_FATAL_FAILURE(stand_in_front(id, &watcher));
    FILE* log = tmpfile();
    log_set_file(log);
    struct Restore {
        FILE* f;
        ~Restore() {
            log_set_file(nullptr);
            fclose(f);
        }
    } restore{log};

    client.focus();
    int  taps = 0;
    bool dead = false;
    std::vector<int> health = {100};
    for (; taps < 8 && !dead; taps++) {
        client.mouse_button(1, true);
        watcher.idle(100);
        client.mouse_button(1, false);
        // The rifle fires twice a second; wait out the delay before the next tap.
        const int before = health.back();
        wait_for(1.2, [&] {
            watcher.pump(5);
            const PracticePlayerView v = view(watcher.id);
            return v.health < before || !v.alive;
        });
        const PracticePlayerView v = view(watcher.id);
        dead = !v.alive;
        if (!dead && v.health < before)
            health.push_back(v.health);
        watcher.idle(450);
    }
    ASSERT_TRUE(dead) << "the watcher lived through " << taps << " taps";
    EXPECT_LE(taps, 4) << "a tap whose hit the server refused";
    // Every wound on the way is one hit of the table.
    for (size_t i = 1; i < health.size(); i++) {
        const int d = health[i - 1] - health[i];
        EXPECT_TRUE(d == 49 || d == 33) << "wound of " << d;
    }
    fflush(log);
    rewind(log);
    char line[512];
    while (fgets(line, sizeof(line), log))
        EXPECT_EQ(nullptr, strstr(line, "hit refused")) << line;
}

// Take the grenade, look up and throw (press, hold a moment, release) until the three a
// spawn gives are gone: each reaches the watcher and explodes on the server, and with
// none left the client goes back to the gun by itself and throws nothing more.
TEST_F(GameSession, GrenadesAreThrownUntilNoneIsLeft) {
    GameClient& client = add_client("Tester");
    const int   id = join_and_spawn(client);
    ASSERT_GE(id, 0);
    ScriptedPlayer watcher;
    ASSERT_TRUE(watcher.join(port));

    client.focus();
    client.mouse_move(0, -60, 6);  // 0.72 radians up: the throws land far away
    client.key("4");
    sleep_ms(700);
    watcher.forget();

    auto from_client = [&](const Packet& q) { return q[1] == id; };
    auto back_to_gun = [&](const Packet& q) { return q[1] == id && q[2] == TOOL_GUN; };
    int  thrown = 0;
    for (int attempt = 0; attempt < 8 && thrown < 3; attempt++) {
        client.mouse_button(1, true);
        sleep_ms(300);
        client.mouse_button(1, false);
        Packet p;
        if (!watcher.take(PACKET_GRENADE, 2, &p, from_client))
            continue;
        PacketGrenade g;
        ASSERT_TRUE(read_PacketGrenade(p.data() + 1, (int)p.size() - 1, &g));
        EXPECT_GT(g.fuse, 0.0f);
        EXPECT_LT(g.fuse, 3.0f);  // held for a moment
        thrown++;
        if (thrown < 3) {
            EXPECT_FALSE(watcher.take(PACKET_TOOL_CHANGE, 0, nullptr, back_to_gun)) << "gun after " << thrown;
        }
        sleep_ms(600);  // the next throw waits half a second
    }
    EXPECT_EQ(thrown, 3);
    EXPECT_TRUE(watcher.take(PACKET_TOOL_CHANGE, 3, nullptr, back_to_gun)) << "still holding an empty grenade";
    // The server flew them and blew them up (a 3 x 3 x 3 block action in the thrower's name).
    EXPECT_TRUE(watcher.take(PACKET_BLOCK_ACTION, 4, nullptr, [&](const Packet& q) { return q[1] == id && q[2] == (uint8_t)BlockAction::GRENADE; }));

    // Choosing the grenade again gives the gun back at the next step (too soon for the
    // server to hear of it), and a click throws nothing.
    client.key("4");
    sleep_ms(600);
    client.mouse_button(1, true);
    sleep_ms(300);
    client.mouse_button(1, false);
    EXPECT_FALSE(watcher.take(PACKET_GRENADE, 1.5, nullptr, from_client));
    EXPECT_TRUE(view(id).alive) << "a grenade came down on the thrower";
}

// T opens the chat line, the typed text goes out with Return and reaches the watcher; the
// watcher's answer (and the client's own line, as the server sends it to everyone) are in
// the client's log.
TEST_F(GameSession, ChatLinesGoBothWays) {
    GameClient& client = add_client("Tester");
    const int   id = join_and_spawn(client);
    ASSERT_GE(id, 0);
    ScriptedPlayer watcher;
    ASSERT_TRUE(watcher.join(port));
    watcher.forget();

    // Letters no game key is bound to, so a lost T leaves nothing behind.
    const char* text = "hullo-bigblock";
    Packet      p;
    bool        sent = false;
    for (int attempt = 0; attempt < 3 && !sent; attempt++) {
        client.key("t");
        sleep_ms(300);
        client.type(text);
        client.key("Return");
        sent = watcher.take(PACKET_CHAT, 3, &p, [&](const Packet& q) { return q[1] == id; });
    }
    ASSERT_TRUE(sent) << "the watcher got no chat from player " << id;
    PacketChat chat;
    ASSERT_TRUE(read_PacketChat(p.data() + 1, (int)p.size() - 1, &chat));
    EXPECT_EQ(chat.type, ChatType::ALL);
    EXPECT_STREQ(chat.text, text);
    EXPECT_TRUE(wait_for(3, [&] { return client.log_has(std::string("Tester (Blue): ") + text); }));

    watcher.say("pick a colour");
    EXPECT_TRUE(wait_for(3, [&] {
        watcher.pump(5);
        return client.log_has("Watcher (Green): pick a colour");
    }));
}
