// bot: one bot joined to a game server on this machine (installed as tolvane-bot).
//
//   bot [--name NAME] [--team 1|2|auto] [--weapon rifle|smg|shotgun|auto]
//       [--skill easy|normal|hard|expert] [--seed N] [--go-to X,Y,Z] [--figures FILE]
//       [--verbose] zel://127.0.0.1:32887
//
// A headless player of the protocol on the core library: no window, no OpenGL, no sound.
// It refuses every server that is not on this machine (127.0.0.0/8 and ::1; names through
// the hosts file only). It plays until the server goes away (exit 0), until SIGTERM or
// SIGINT (it leaves the server, exit 0), or until its parent dies when the practice server
// started it; a connect that fails exits 1, a refused address or bad options 2.
//
// The practice server starts its bots with TOLVANE_BOT_TOKEN (the text it knows them by,
// answered to its version query) and TOLVANE_BOT_PARENT (its process id: the bot goes when
// that process does) in the environment. TOLVANE_BOT_FIGURES=DIR (bench/bot_figures.sh)
// makes a bot without --figures write its figures to DIR/bot-<pid>.txt.
#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "base/paths.h"
#include "bot/bot_client.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <string>
#include <vector>

static volatile sig_atomic_t stop_signal = 0;

static void on_signal(int signal_number) { stop_signal = signal_number; }

static void usage(FILE* out, const char* program) {
    fprintf(out,
            "usage: %s [options] zel://<host>:<port>\n"
            "One bot for a Tolvane game on this machine (the server must be on 127.0.0.0/8 or ::1).\n"
            "\n"
            "  --name NAME         player name (default Bot)\n"
            "  --team 1|2|auto     team to join (default auto: the one with fewer players)\n"
            "  --weapon W          rifle, smg, shotgun or auto (default auto)\n"
            "  --skill S           easy, normal, hard or expert (default normal)\n"
            "  --seed N            seed of its choices (default 1)\n"
            "  --go-to X,Y,Z       walk to this floor cell (map coordinates) and stay, no fights\n"
            "  --figures FILE      write what it measured there when it ends\n"
            "  --verbose           log at INFO (default: warnings and errors)\n"
            "  --help              this text\n",
            program);
}

// The figures a run leaves: CPU seconds, frames, and the path searches' times.
static void write_figures(const char* path, double seconds, long frames) {
    FILE* f = fopen(path, "w");
    if (!f) {
        fprintf(stderr, "cannot write %s\n", path);
        return;
    }
    struct timespec cpu = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    BotBrainFigures fig;
    brain_figures(&fig);
    fprintf(f, "seconds %.3f\nframes %ld\ncpu %.3f\nsearches %d\nsearch_seconds %.6f\nsearch_worst %.6f\n", seconds,
            frames, (double)cpu.tv_sec + cpu.tv_nsec / 1e9, fig.searches, fig.search_seconds, fig.search_worst);
    fprintf(f, "search_times");
    if (fig.search_times)
        for (float t : *fig.search_times)
            fprintf(f, " %.6f", t);
    fprintf(f, "\n");
    fclose(f);
}

int main(int argc, char** argv) {
    BotClientConfig config;
    const char*     figures = nullptr;
    bool            verbose = false;
    const char*     address = nullptr;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) {
            usage(stdout, argv[0]);
            return 0;
        }
        if (!strcmp(arg, "--verbose")) {
            verbose = true;
            continue;
        }
        if (arg[0] != '-') {
            address = arg;
            continue;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "%s: unknown option or missing value: %s\n", argv[0], arg);
            usage(stderr, argv[0]);
            return 2;
        }
        const char* value = argv[++i];
        long        n = 0;
        bool        ok = true;
        if (!strcmp(arg, "--name")) {
            ok = strlen(value) > 0 && strlen(value) < sizeof(config.brain.name);
            if (ok)
                snprintf(config.brain.name, sizeof(config.brain.name), "%s", value);
        } else if (!strcmp(arg, "--team")) {
            ok = !strcmp(value, "1") || !strcmp(value, "2") || !strcmp(value, "auto");
            config.brain.team = !strcmp(value, "1") ? TEAM_1 : !strcmp(value, "2") ? TEAM_2 : BOT_TEAM_AUTO;
        } else if (!strcmp(arg, "--weapon")) {
            static const char* const NAMES[] = {"rifle", "smg", "shotgun", "auto"};
            ok = false;
            for (int w = 0; w < 4; w++)
                if (!strcmp(value, NAMES[w])) {
                    config.brain.weapon = w < 3 ? (uint8_t)w : BOT_WEAPON_AUTO;
                    ok = true;
                }
        } else if (!strcmp(arg, "--skill")) {
            const int s = aim_skill_by_name(value);
            ok = s >= 0;
            config.brain.skill = s;
        } else if (!strcmp(arg, "--seed")) {
            ok = text_parse_long(value, 0, 0xFFFFFFFFL, &n);
            config.brain.seed = (uint32_t)n;
        } else if (!strcmp(arg, "--go-to")) {
            int x, y, z;
            ok = sscanf(value, "%d,%d,%d", &x, &y, &z) == 3 && x >= 0 && x < 512 && y >= 0 && y < 512 && z >= 0 &&
                 z <= 64;
            config.brain.go_to = ok;
            config.brain.go_to_cell = {(int16_t)x, (int16_t)y, (int16_t)z};
            config.brain.fight = false;
        } else if (!strcmp(arg, "--figures")) {
            figures = value;
        } else {
            fprintf(stderr, "%s: unknown option: %s\n", argv[0], arg);
            usage(stderr, argv[0]);
            return 2;
        }
        if (!ok) {
            fprintf(stderr, "%s: bad value for %s: %s\n", argv[0], arg, value);
            return 2;
        }
    }
    if (!address) {
        usage(stderr, argv[0]);
        return 2;
    }
    if (strlen(address) >= sizeof(config.address)) {
        fprintf(stderr, "%s: address too long\n", argv[0]);
        return 2;
    }
    snprintf(config.address, sizeof(config.address), "%s", address);
    // Bots started by a figure script leave their figures in its folder.
    static char figures_path[512];
    if (!figures)
        if (const char* dir = getenv("TOLVANE_BOT_FIGURES")) {
            snprintf(figures_path, sizeof(figures_path), "%s/bot-%ld.txt", dir, (long)getpid());
            figures = figures_path;
        }
    if (const char* token = getenv("TOLVANE_BOT_TOKEN"))
        snprintf(config.token, sizeof(config.token), "%s", token);
    // Started by the practice server: leave with it, even when it is killed.
    if (const char* parent = getenv("TOLVANE_BOT_PARENT")) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if ((long)getppid() != atol(parent))
            return 0;  // it went before the bot could watch it
    }
    log_set_threshold(verbose ? LOG_INFO : LOG_WARN);
    // Installed, maps the client cached are read from the player's folder (run from a build,
    // from cache/ in the working directory); a bot writes nothing there.
    std::string why_paths;
    if (!paths_init(paths_environment(), &why_paths))
        log_warn("%s: maps are downloaded", why_paths.c_str());

    char why[256];
    if (!bot_client_start(&config, why, sizeof(why))) {
        fprintf(stderr, "%s: %s\n", argv[0], why);
        return 2;
    }
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    // 60 frames a second, as the game's steps; packets are taken as they come meanwhile.
    const double    frame = 1.0 / 60.0;
    const double    start = clock_seconds();
    double          next = start;
    long            frames = 0;
    BotClientStatus status = BOT_CLIENT_PLAYING;
    while (!stop_signal && status == BOT_CLIENT_PLAYING) {
        status = bot_client_frame();
        frames++;
        if (verbose && frames % 120 == 0) {
            char line[256];
            brain_describe(line, sizeof(line));
            log_info("%s", line);
        }
        next += frame;
        const double now = clock_seconds();
        if (next < now - 0.25)
            next = now;  // far behind (the machine was busy): no burst of frames to catch up
        const double wait = next - now;
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
    if (figures)
        write_figures(figures, clock_seconds() - start, frames);
    bot_client_stop();
    log_flush();
    return status == BOT_CLIENT_FAILED ? 1 : 0;
}
