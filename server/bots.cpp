// bots: see bots.h.
//
// [SECTION] State
// [SECTION] Processes
// [SECTION] Telling bots from people, and the balance
// [SECTION] Interface
#include "bots.h"

#include "base/log.h"
#include "connections.h"
#include "rules.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern char** environ;

// ===========================================================================
// [SECTION] State
// ===========================================================================
namespace {

constexpr double BALANCE_INTERVAL = 0.5;   // bots reaped, clients told apart, teams balanced this often
constexpr double START_INTERVAL = 0.15;    // one bot started at most this often
constexpr double RESTART_PAUSE = 2.0;      // a bot that ended is started again after this,
constexpr double RESTART_PAUSE_MAX = 30.0; // doubling while it keeps ending within a minute
constexpr double STOP_WAIT = 3.0;          // seconds a bot has to leave before SIGKILL
constexpr double CHOOSE_SECONDS = 30.0;    // a person in the team menu is waited for this long

// Names of the bots, by their place (shown in game with a "Bot " before them).
const char* const NAMES[PRACTICE_PLAYERS_MAX] = {
    "Ash",   "Birch", "Cedar", "Dale",  "Elm",   "Fern",  "Gale",  "Heath", "Iris",  "Juniper", "Kestrel",
    "Linden", "Moss", "Nettle", "Oak",  "Pine",  "Quill", "Rowan", "Sage",  "Thorn", "Umber",   "Vale",
    "Willow", "Yew",  "Alder", "Bramble", "Clover", "Dune", "Ember", "Flint", "Grove", "Hazel",
};

struct Bot {
    pid_t    pid = -1;             // -1: not running
    char     token[BOT_TOKEN_SIZE] = {};
    char     name[PLAYER_NAME_SIZE] = {};
    uint8_t  team = TEAM_1;        // the team it was started for
    int      client = -1;          // its client slot once it answered the version query
    double   started = -1e9;
    double   next_start = 0;       // not started again before then
    double   pause = RESTART_PAUSE;
    int      restarts = 0;
    bool     leaving = false;      // told to go (to make room): its end is no fault
};

// Per run: set up by bots_start, emptied by bots_stop.
struct BotsState {
    int         wanted = 0;        // the configuration's count
    std::string program;
    Bot         bots[PRACTICE_PLAYERS_MAX];
    double      next_balance = 0;
    double      next_start = 0;
    std::mt19937_64 rng;
};

BotsState bots_state;

}  // namespace

// The bot program: the configuration's, or the one beside this program ("tolvane-bot"
// where it is installed, "bot" in a build).
static std::string bots_program() {
    if (clients.config.bot_program[0])
        return clients.config.bot_program;
    char      self[512];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return "";
    self[n] = 0;
    std::string dir(self);
    dir = dir.substr(0, dir.find_last_of('/') + 1);
    for (const char* name : {"tolvane-bot", "bot"}) {
        const std::string path = dir + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return dir + "tolvane-bot";
}

static void bots_token(char* out) {
    static const char HEX[] = "0123456789abcdef";
    // 128 bits from the kernel's generator when it can be read, else from the run's.
    uint8_t bytes[16];
    bool    read_ok = false;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        read_ok = read(fd, bytes, sizeof(bytes)) == (ssize_t)sizeof(bytes);
        close(fd);
    }
    if (!read_ok)
        for (uint8_t& b : bytes)
            b = (uint8_t)bots_state.rng();
    for (int i = 0; i < 16; i++) {
        out[2 * i] = HEX[bytes[i] >> 4];
        out[2 * i + 1] = HEX[bytes[i] & 15];
    }
    out[32] = 0;
}

// ===========================================================================
// [SECTION] Processes
// ===========================================================================
static void bots_spawn(int index, uint8_t team) {
    Bot& b = bots_state.bots[index];
    bots_token(b.token);
    snprintf(b.name, sizeof(b.name), "Bot %s", NAMES[index]);
    b.team = team;
    b.client = -1;

    char port[16], seed[16], address[64], parent[32], token_env[64];
    snprintf(port, sizeof(port), "%u", (unsigned)connections_port());
    snprintf(address, sizeof(address), "zel://127.0.0.1:%s", port);
    snprintf(seed, sizeof(seed), "%u", clients.config.seed * 131u + (uint32_t)index * 7919u + (uint32_t)b.restarts);
    snprintf(parent, sizeof(parent), "TOLVANE_BOT_PARENT=%ld", (long)getpid());
    snprintf(token_env, sizeof(token_env), "TOLVANE_BOT_TOKEN=%s", b.token);
    const char* team_text = team == TEAM_1 ? "1" : "2";
    const char* argv[] = {bots_state.program.c_str(), "--name", b.name, "--team", team_text, "--skill",
                          clients.config.bot_skill, "--seed", seed, address, nullptr};
    std::vector<const char*> env;
    for (char** e = environ; *e; e++)
        if (strncmp(*e, "TOLVANE_BOT_PARENT=", 19) != 0 && strncmp(*e, "TOLVANE_BOT_TOKEN=", 18) != 0)
            env.push_back(*e);
    env.push_back(parent);
    env.push_back(token_env);
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t     pid = -1;
    const int r = posix_spawn(&pid, argv[0], &actions, nullptr, (char* const*)argv, (char* const*)env.data());
    posix_spawn_file_actions_destroy(&actions);
    b.started = clients_now();
    if (r != 0) {
        log_error("cannot start the bot program %s: %s", argv[0], strerror(r));
        b.pid = -1;
        b.next_start = clients_now() + RESTART_PAUSE_MAX;
        return;
    }
    b.pid = pid;
    log_info("bot %s started for team %i (pid %ld)", b.name, team, (long)pid);
}

// Bots that ended: reaped, and started again after a pause that grows while they keep
// ending soon after their start.
static void bots_reap() {
    const double now = clients_now();
    for (Bot& b : bots_state.bots) {
        if (b.pid <= 0)
            continue;
        int         status = 0;
        const pid_t r = waitpid(b.pid, &status, WNOHANG);
        if (r != b.pid)
            continue;
        if (b.leaving) {
            log_info("bot %s left", b.name);
            if (b.client >= 0 && clients.slots[b.client].bot)
                connections_drop(&clients.slots[b.client]);
            b.pid = -1;
            b.client = -1;
            b.leaving = false;
            b.next_start = now + RESTART_PAUSE;
            continue;
        }
        log_warn("bot %s (pid %ld) ended (%s %i); starting it again", b.name, (long)b.pid,
                 WIFSIGNALED(status) ? "signal" : "status", WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        // Its connection would linger until it timed out: its player leaves now.
        if (b.client >= 0 && clients.slots[b.client].bot)
            connections_drop(&clients.slots[b.client]);
        b.pid = -1;
        b.client = -1;
        if (now - b.started >= 60.0)
            b.pause = RESTART_PAUSE;  // it played a while: a first fault
        b.next_start = now + b.pause;
        b.pause = std::min(b.pause * 2.0, RESTART_PAUSE_MAX);
        b.restarts++;
    }
}

// ===========================================================================
// [SECTION] Telling bots from people, and the balance
// ===========================================================================
static int bots_of_token(const char* version) {
    const size_t n = strlen(BOT_VERSION_PREFIX);
    if (strncmp(version, BOT_VERSION_PREFIX, n) != 0)
        return -1;
    for (int i = 0; i < PRACTICE_PLAYERS_MAX; i++) {
        const Bot& b = bots_state.bots[i];
        if (b.pid > 0 && b.token[0] && strcmp(version + n, b.token) == 0)
            return i;
    }
    return -1;
}

static void bots_match() {
    for (Bot& b : bots_state.bots)
        if (b.client >= 0 && (!clients.slots[b.client].peer || !clients.slots[b.client].bot))
            b.client = -1;
    for (int id = 0; id < PRACTICE_PLAYERS_MAX; id++) {
        Client& c = clients.slots[id];
        if (!c.peer) {
            c.bot = false;
            continue;
        }
        const int index = bots_of_token(c.version);
        c.bot = index >= 0;
        if (index >= 0)
            bots_state.bots[index].client = id;
    }
}

// The team a bot plays on now: its client's, or the one it was started for.
static uint8_t bots_team_of(const Bot& b) {
    if (b.client >= 0) {
        const Client& c = clients.slots[b.client];
        if (c.joined && (c.next_team == TEAM_1 || c.next_team == TEAM_2))
            return c.next_team;
    }
    return b.team;
}

// How many bots should play, and how many of them on team 1.
static void bots_targets(int* count, int* team_1) {
    int people[2] = {0, 0}, connected_people = 0;
    for (const Client& c : clients.slots) {
        // A client that has not answered the version query yet may be a bot just started.
        if (!c.peer || c.bot || (!c.version[0] && !c.joined))
            continue;
        connected_people++;
        if (c.joined && (c.next_team == TEAM_1 || c.next_team == TEAM_2))
            people[c.next_team]++;
    }
    const int room = std::max(0, clients.config.max_players - connected_people);
    const int n = std::min(bots_state.wanted, room);
    *count = n;
    *team_1 = std::clamp((people[1] - people[0] + n) / 2, 0, n);
}

// One step of the balance: a missing bot is started on the team that lacks one, a bot too
// many on a team is moved to the other one, a bot beyond the count ends.
static void bots_balance() {
    const double now = clients_now();
    int          count = 0, team_1 = 0;
    bots_targets(&count, &team_1);
    int running = 0, on_team[2] = {0, 0};
    for (const Bot& b : bots_state.bots)
        if (b.pid > 0 && !b.leaving) {
            running++;
            on_team[bots_team_of(b)]++;
        }
    const int want[2] = {team_1, count - team_1};
    // Too many: the last one ends (its player leaves with its connection).
    if (running > count) {
        for (int i = PRACTICE_PLAYERS_MAX - 1; i >= 0; i--) {
            Bot& b = bots_state.bots[i];
            if (b.pid > 0 && !b.leaving) {
                log_info("bot %s leaves to make room", b.name);
                kill(b.pid, SIGTERM);
                b.leaving = true;
                break;
            }
        }
        return;
    }
    // Missing: started on the team that lacks more.
    if (running < count && now >= bots_state.next_start) {
        for (int i = 0; i < count; i++) {
            Bot& b = bots_state.bots[i];
            if (b.pid > 0 || now < b.next_start)
                continue;
            const uint8_t team = want[0] - on_team[0] >= want[1] - on_team[1] ? TEAM_1 : TEAM_2;
            bots_spawn(i, team);
            bots_state.next_start = now + START_INTERVAL;
            break;
        }
        return;
    }
    // A person still choosing a team will change the balance: it waits for the choice.
    for (const Client& c : clients.slots)
        if (c.peer && !c.bot && c.version[0] && !c.joined && now - c.connected_at < CHOOSE_SECONDS)
            return;
    // A team with a bot too many and the other with one too few: one moves over, a dead one
    // (or one not yet spawned) first, never the one carrying an intel if another will do.
    for (int from = 0; from < 2; from++) {
        const int to = 1 - from;
        if (on_team[from] <= want[from] || on_team[to] >= want[to])
            continue;
        Bot* pick = nullptr;
        int  best = -1;
        for (Bot& b : bots_state.bots) {
            if (b.pid <= 0 || b.client < 0 || bots_team_of(b) != from)
                continue;
            const Client& c = clients.slots[b.client];
            if (!c.joined)
                continue;
            const int score = (c.alive ? 0 : 2) + (rules_carries_intel(&c) ? 0 : 1);
            if (score > best) {
                best = score;
                pick = &b;
            }
        }
        if (pick) {
            log_info("bot %s moves to team %i for the balance", pick->name, to);
            rules_change_team(&clients.slots[pick->client], (uint8_t)to);
            pick->team = (uint8_t)to;
        }
        return;
    }
}

// ===========================================================================
// [SECTION] Interface
// ===========================================================================
void bots_start() {
    bots_state = BotsState();
    bots_state.wanted = std::clamp(clients.config.bots, 0, PRACTICE_PLAYERS_MAX - 1);
    bots_state.rng.seed(clients.config.seed ^ 0x5eedb075u);
    if (bots_state.wanted == 0)
        return;
    bots_state.program = bots_program();
    if (access(bots_state.program.c_str(), X_OK) != 0) {
        log_error("no bot program at %s: playing without bots", bots_state.program.c_str());
        bots_state.wanted = 0;
        return;
    }
    log_info("%i bots (%s) from %s", bots_state.wanted, clients.config.bot_skill, bots_state.program.c_str());
}

void bots_update() {
    if (bots_state.wanted == 0 && bots_state.next_balance == 0)
        return;
    const double now = clients_now();
    if (now < bots_state.next_balance)
        return;
    bots_state.next_balance = now + BALANCE_INTERVAL;
    bots_reap();
    bots_match();
    if (bots_state.wanted > 0)
        bots_balance();
}

void bots_stop() {
    std::vector<pid_t> running;
    for (const Bot& b : bots_state.bots)
        if (b.pid > 0)
            running.push_back(b.pid);
    if (running.empty()) {
        bots_state = BotsState();
        return;
    }
    // They were told "Server shutdown" with every client: most are leaving already.
    int         left = 0, ended = 0, killed = 0;
    const auto  reap_all = [&](double seconds) {
        const double until = clients_now() + seconds;
        while (!running.empty() && clients_now() < until) {
            for (size_t i = 0; i < running.size();) {
                int status = 0;
                if (waitpid(running[i], &status, WNOHANG) == running[i]) {
                    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                        left++;
                    else
                        ended++;
                    running.erase(running.begin() + (long)i);
                } else {
                    i++;
                }
            }
            if (!running.empty())
                usleep(10000);
        }
    };
    reap_all(1.0);
    for (pid_t pid : running)
        kill(pid, SIGTERM);
    reap_all(STOP_WAIT);
    for (pid_t pid : running) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        killed++;
    }
    log_info("bots stopped: %i left cleanly, %i ended otherwise, %i killed", left, ended, killed);
    bots_state = BotsState();
}

Client* bots_make_room() {
    for (int i = PRACTICE_PLAYERS_MAX - 1; i >= 0; i--) {
        Bot& b = bots_state.bots[i];
        if (b.pid <= 0 || b.leaving || b.client < 0 || !clients.slots[b.client].bot)
            continue;
        Client* c = &clients.slots[b.client];
        log_info("bot %s leaves to make room for a person", b.name);
        kill(b.pid, SIGTERM);
        b.leaving = true;
        connections_drop(c);
        b.client = -1;
        return c;
    }
    return nullptr;
}

bool bots_is_bot(const Client* c) { return c->bot; }

int bots_list(PracticeBotView* out, int max) {
    int n = 0;
    for (int i = 0; i < PRACTICE_PLAYERS_MAX && n < max; i++) {
        const Bot& b = bots_state.bots[i];
        if (b.pid <= 0 && b.restarts == 0)
            continue;
        PracticeBotView& v = out[n++];
        v.pid = b.pid;
        v.client = b.client;
        v.team = bots_team_of(b);
        v.restarts = b.restarts;
        memcpy(v.name, b.name, sizeof(v.name));
    }
    return n;
}
