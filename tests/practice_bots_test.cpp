// The practice server's bots: the server on a thread of the test starts the build's bot
// program for each bot (processes of their own, joined over loopback), and the tests watch
// the game through the server's queries and its log. A player of this process (bot_client
// without a token) stands in for a person where one is needed.
#include "practice.h"

#include "base/log.h"
#include "bot/bot_client.h"
#include "game/game_state.h"
#include "net/network.h"
#include "net/packets.h"
#include "test_bots.h"
#include "test_support.h"
#include "test_wait.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

PracticeConfig bots_config(int bots) {
    PracticeConfig config;
    config.seed = 3;  // dry and hilly around the centre
    config.bots = bots;
    snprintf(config.bot_program, sizeof(config.bot_program), "%s", test_bot_program().c_str());
    config.field_size = 48;
    config.respawn_seconds = 5.0f;  // a fight won gives its team the field for a while
    snprintf(config.bot_skill, sizeof(config.bot_skill), "easy");  // carriers live longer: a short game
    return config;
}

struct Counts {
    int bots[2] = {0, 0};    // joined, by team
    int people[2] = {0, 0};
};

Counts count_players() {
    Counts c;
    for (int id = 0; id < PRACTICE_PLAYERS_MAX; id++) {
        PracticePlayerView v;
        if (!practice_player((uint8_t)id, &v) || !v.joined || v.team > TEAM_2)
            continue;
        (v.bot ? c.bots : c.people)[v.team]++;
    }
    return c;
}

int joined_alive_bots() {
    int n = 0;
    for (int id = 0; id < PRACTICE_PLAYERS_MAX; id++) {
        PracticePlayerView v;
        n += practice_player((uint8_t)id, &v) && v.bot && v.joined && v.alive;
    }
    return n;
}

// The lines of the log that refuse a hit or a block for a reason of the shooter's own. A hit
// that was on its way when the server had already judged its shooter dead is refused too, but
// that is the two ends of a connection crossing, not a fault of either: it is left out.
std::vector<std::string> refusals(const std::string& log) {
    std::vector<std::string> out;
    size_t                   at = 0;
    while ((at = log.find("refused", at)) != std::string::npos) {
        const size_t start = log.rfind('\n', at) + 1;
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(start, end - start);
        if (line.find("the shooter is not alive") == std::string::npos)
            out.push_back(line);
        at = end;
    }
    return out;
}

// Kills between two different players by a gun, the spade or a grenade ("A killed B (type
// 0..3)").
int kills_between_players(const std::string& log) {
    static const std::regex kill("INFO .*: (.+) killed (.+) \\(type ([0-3])\\)");
    int                     n = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), kill); it != std::sregex_iterator(); ++it)
        n += (*it)[1] != (*it)[2];
    return n;
}

}  // namespace

// Two teams of bots play capture the intel on a small field until one team captures: they
// fetch the enemy intel, fight on the way (a kill between bots), and the server refuses none
// of their hits or blocks.
TEST(PracticeBots, TwoTeamsPlayCaptureTheIntelUntilOneCaptures) {
    TestLogCapture     log;
    TestPracticeServer server(bots_config(4));
    ASSERT_TRUE(wait_for(60, [&] { return server.port != 0 || server.failed; }));
    ASSERT_FALSE(server.failed);
    ASSERT_TRUE(wait_for(60, [] { return joined_alive_bots() == 4; }));
    const Counts c = count_players();
    EXPECT_EQ(2, c.bots[TEAM_1]);
    EXPECT_EQ(2, c.bots[TEAM_2]);
    const bool captured = wait_for(150, [] {
        uint8_t a = 0, b = 0;
        practice_scores(&a, &b);
        return a + b > 0;
    }, 100);
    const std::string text = log.text();
    EXPECT_TRUE(captured) << text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
    EXPECT_GT(kills_between_players(text), 0);
    const std::vector<std::string> refused = refusals(text);
    EXPECT_TRUE(refused.empty()) << refused.size() << " refused, the first: " << refused[0];
}

// The bots play on after a map change (they join again like everyone), and when the server
// stops they leave with everyone: every bot process ends by itself, cleanly.
TEST(PracticeBots, SurviveAMapChangeAndLeaveCleanlyWhenTheServerStops) {
    TestLogCapture log;
    std::vector<long> pids;
    {
        PracticeConfig config = bots_config(2);
        config.map_cycle_seconds = 8;
        config.cycle_maps = 2;
        TestPracticeServer server(config);
        ASSERT_TRUE(wait_for(60, [&] { return server.port != 0 || server.failed; }));
        ASSERT_FALSE(server.failed);
        ASSERT_TRUE(wait_for(60, [] { return joined_alive_bots() == 2; }));
        const uint32_t first = practice_map_crc();
        ASSERT_TRUE(wait_for(60, [&] { return practice_map_crc() != first; }));
        // The change makes everyone join again: both bots play on the new map.
        EXPECT_TRUE(wait_for(60, [] { return joined_alive_bots() == 2; }));
        PracticeBotView bots[4];
        const int       n = practice_bots(bots, 4);
        ASSERT_EQ(2, n);
        for (int i = 0; i < n; i++) {
            EXPECT_GT(bots[i].pid, 0);
            EXPECT_EQ(0, bots[i].restarts) << bots[i].name << " ended on the way";
            pids.push_back(bots[i].pid);
        }
    }  // the server stops
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("bots stopped: 2 left cleanly, 0 ended otherwise, 0 killed")) << text;
    for (long pid : pids)
        EXPECT_TRUE(kill((pid_t)pid, 0) == -1 && errno == ESRCH) << "bot process " << pid << " still there";
}

// The bots balance the teams around a person: whichever team the person joins, the bots
// make the teams even. The person here names itself like a bot and answers the version
// query with the bots' text but no token of this server's: it counts as a person.
TEST(PracticeBots, BalanceTheTeamsAroundThePeople) {
    TestPracticeServer server(bots_config(3));
    ASSERT_TRUE(wait_for(60, [&] { return server.port != 0 || server.failed; }));
    ASSERT_FALSE(server.failed);
    ASSERT_TRUE(wait_for(60, [] { return joined_alive_bots() == 3; }));

    BotClientConfig person;
    snprintf(person.address, sizeof(person.address), "zel://127.0.0.1:%u", (unsigned)server.port.load());
    snprintf(person.brain.name, sizeof(person.brain.name), "Bot Ash");
    person.brain.team = TEAM_2;
    person.brain.fight = false;
    char why[256];
    ASSERT_TRUE(bot_client_start(&person, why, sizeof(why))) << why;
    // On team 2 with one bot; two bots on team 1.
    const auto even = [](int people_team) {
        const Counts c = count_players();
        return c.people[people_team] == 1 && c.people[1 - people_team] == 0 && c.bots[people_team] == 1 &&
               c.bots[1 - people_team] == 2;
    };
    EXPECT_TRUE(test_bot_play_until(60, [&] { return even(TEAM_2); }));
    PracticePlayerView me;
    ASSERT_TRUE(practice_player(local_player_id, &me));
    EXPECT_FALSE(me.bot) << "a name and the bots' version text do not make a bot";
    EXPECT_STREQ("Bot Ash", me.name);

    // The person changes team: a bot goes over to team 2.
    network_send_record(PacketTeamChange{local_player_id, TEAM_1}, write_PacketTeamChange);
    EXPECT_TRUE(test_bot_play_until(60, [&] { return even(TEAM_1); }));
    bot_client_stop();
}

// A bot process that dies is started again and plays on.
TEST(PracticeBots, ABotThatDiesIsStartedAgain) {
    TestPracticeServer server(bots_config(1));
    ASSERT_TRUE(wait_for(60, [&] { return server.port != 0 || server.failed; }));
    ASSERT_FALSE(server.failed);
    ASSERT_TRUE(wait_for(60, [] { return joined_alive_bots() == 1; }));
    PracticeBotView bot;
    ASSERT_EQ(1, practice_bots(&bot, 1));
    ASSERT_EQ(0, kill((pid_t)bot.pid, SIGKILL));
    EXPECT_TRUE(wait_for(60, [&] {
        PracticeBotView again;
        return practice_bots(&again, 1) == 1 && again.restarts == 1 && again.pid > 0 && again.pid != bot.pid &&
               joined_alive_bots() == 1;
    }));
}

// The bot program refuses a server beyond this machine: it says so and ends with status 2,
// having sent nothing.
TEST(PracticeBots, TheBotProgramRefusesAnAddressBeyondThisMachine) {
    int err[2];
    ASSERT_EQ(0, pipe(err));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    const std::string program = test_bot_program();
    const char*       argv[] = {program.c_str(), "zel://8.8.8.8:32887", nullptr};
    pid_t             pid = -1;
    ASSERT_EQ(0, posix_spawn(&pid, argv[0], &actions, nullptr, (char* const*)argv, environ));
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    std::string text;
    char        buf[256];
    ssize_t     n;
    while ((n = read(err[0], buf, sizeof(buf))) > 0)
        text.append(buf, (size_t)n);
    close(err[0]);
    int status = 0;
    ASSERT_TRUE(wait_for_child(pid, 30, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_NE(std::string::npos, text.find("refusing 8.8.8.8")) << text;
}

// Bots may fill the server; a person who connects then takes the place of one, which leaves
// and is not started again while the person plays.
TEST(PracticeBots, APersonTakesABotsPlaceOnAFullServer) {
    PracticeConfig config = bots_config(2);
    config.max_players = 2;
    TestPracticeServer server(config);
    ASSERT_TRUE(wait_for(60, [&] { return server.port != 0 || server.failed; }));
    ASSERT_FALSE(server.failed);
    ASSERT_TRUE(wait_for(60, [] { return joined_alive_bots() == 2; }));
    BotClientConfig person;
    snprintf(person.address, sizeof(person.address), "zel://127.0.0.1:%u", (unsigned)server.port.load());
    snprintf(person.brain.name, sizeof(person.brain.name), "Person");
    person.brain.fight = false;
    char why[256];
    ASSERT_TRUE(bot_client_start(&person, why, sizeof(why))) << why;
    EXPECT_TRUE(test_bot_play_until(60, [] {
        const Counts c = count_players();
        return network_joined() && c.people[0] + c.people[1] == 1 && c.bots[0] + c.bots[1] == 1;
    }));
    // A few seconds on, the bot that left has not come back.
    test_bot_play_until(4, [] { return false; });
    const Counts c = count_players();
    EXPECT_EQ(1, c.bots[0] + c.bots[1]);
    EXPECT_EQ(1, c.people[0] + c.people[1]);
    bot_client_stop();
}
