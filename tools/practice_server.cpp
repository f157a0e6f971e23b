// practice_server: a local game server to practise on without the internet.
//
//   practice_server [--port N] [--bind HOST] [--seed N | --map FILE.vxl] [--mode ctf|tc]
//                   [--cache-dir DIR] [--max-players N] [--respawn SECONDS]
//                   [--capture-limit N] [--name TEXT] [--map-cycle SECONDS [--cycle-maps N]]
//                   [--bots N] [--bot-skill easy|normal|hard|expert] [--bot-program PATH]
//                   [--field N]
//
// Then start the client with -zel://127.0.0.1:32887. Ctrl-C stops the server and tells the
// clients "Server shutdown".
#include "practice.h"

#include "base/log.h"
#include "base/text.h"
#include "bot/bot_aim.h"  // the skill names the bots know

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Shared by the signal handler and the loop at the end of main. It is atomic because a signal can
// arrive at any point in that loop, and the loop must see the change on its next test.
static std::atomic<bool> stop_requested{false};

// Sets the flag and does nothing else, since little is allowed inside a signal handler. The
// logging and the shutdown happen in main, once the practice_step in progress has returned.
static void on_signal(int) { stop_requested = true; }

// The caller picks the stream: stdout when help was asked for, stderr after a command line error.
// The arguments after the text must keep the order of its % conversions, so a new option that
// prints a limit needs its argument at the matching place.
static void usage(FILE* out, const char* program) {
    fprintf(out,
            "usage: %s [options]\n"
            "A local practice server for Tolvane (ENet on UDP; also answers the server\n"
            "browser's ping and LAN discovery on the same port).\n"
            "\n"
            "  --port N            UDP port (default %u)\n"
            "  --bind HOST         address to listen on (default 127.0.0.1; 0.0.0.0 for all)\n"
            "  --seed N            seed of the generated map (default 1)\n"
            "  --map FILE.vxl      serve this 512 x 512 x 64 VXL map instead\n"
            "  --mode ctf|tc       capture the intel (default) or territory control\n"
            "  --cache-dir DIR     also write the map to DIR under the client's cache name\n"
            "                      (run the client with DIR = its cache/ to skip the download)\n"
            "  --max-players N     1 to %i (default %i)\n"
            "  --respawn SECONDS   respawn delay (default 5)\n"
            "  --capture-limit N   captures that win a round (default 10)\n"
            "  --name TEXT         name shown in the server browser\n"
            "  --map-cycle SECONDS change the map every SECONDS (1 to 86400): the\n"
            "                      generator's map for the next seed, seed + 1 each time\n"
            "  --cycle-maps N      with --map-cycle: go round N maps (seed to seed + N - 1)\n"
            "                      and start over; 1 serves the same map again each time\n"
            "  --bots N            N bots play too (0 to %i, default 0), balanced between the\n"
            "                      teams around the people who join\n"
            "  --bot-skill S       how well they aim and react: easy, normal (default), hard\n"
            "                      or expert\n"
            "  --bot-program PATH  the bot program (default: tolvane-bot or bot beside this one)\n"
            "  --field N           the spawns, intel, bases and territories within N x N blocks\n"
            "                      around the map's centre (%i to %i, default %i: the whole map)\n"
            "  --help              this text\n"
            "\n"
            "Then connect the client: client -zel://127.0.0.1:%u\n",
            program, PRACTICE_DEFAULT_PORT, PRACTICE_PLAYERS_MAX, PRACTICE_PLAYERS_MAX, PRACTICE_PLAYERS_MAX - 1,
            PRACTICE_FIELD_MIN, PRACTICE_FIELD_FULL, PRACTICE_FIELD_FULL, PRACTICE_DEFAULT_PORT);
}

// Copies text whole or not at all: on false, out is left as it was, so a long path or name is
// refused rather than cut short.
static bool copy_text(char* out, size_t size, const char* text) {
    // size counts the terminating zero, so a buffer of 64 takes at most 63 characters; a text of
    // exactly 64 is refused.
    if (strlen(text) >= size)
        return false;
    memcpy(out, text, strlen(text) + 1);
    return true;
}

int main(int argc, char** argv) {
    PracticeConfig config;
    // Options are read left to right and each overwrites its own field, so when one is given twice
    // the later value wins.
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        // Tested before the check for a value, because help is the one option that takes none. It
        // counts only where an option is expected: in "--name --help" the second word becomes the
        // name.
        if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) {
            usage(stdout, argv[0]);
            return 0;
        }
        // The last word has nothing after it to be its value, so a known option without a value
        // and an unknown one both end here.
        if (i + 1 >= argc) {
            fprintf(stderr, "%s: unknown option or missing value: %s\n", argv[0], arg);
            usage(stderr, argv[0]);
            return 2;
        }
        // Moves i on to the value, and the loop's own i++ then steps past it. With "--port 4000
        // --seed 7", i goes from 1 to 2 here and the next round starts at 3 with --seed.
        const char* value = argv[++i];
        long        n = 0;
        bool        ok = true;
        if (!strcmp(arg, "--port")) {
            ok = text_parse_long(value, 0, 65535, &n);
            // Stored before ok is looked at, as in the other number branches. That does no harm,
            // because a bad value ends the program below before config is used.
            config.port = (uint16_t)n;
        } else if (!strcmp(arg, "--bind")) {
            ok = copy_text(config.bind_host, sizeof(config.bind_host), value);
        } else if (!strcmp(arg, "--seed")) {
            ok = text_parse_long(value, 0, 0xFFFFFFFFL, &n);
            config.seed = (uint32_t)n;
        } else if (!strcmp(arg, "--map")) {
            ok = copy_text(config.map_file, sizeof(config.map_file), value);
        } else if (!strcmp(arg, "--cache-dir")) {
            ok = copy_text(config.cache_dir, sizeof(config.cache_dir), value);
        } else if (!strcmp(arg, "--mode")) {
            ok = !strcmp(value, "ctf") || !strcmp(value, "tc");
            // Any word but "tc" gives 0 here, but only "ctf" gets past the ok check with it.
            config.mode = !strcmp(value, "tc") ? 1 : 0;
        } else if (!strcmp(arg, "--max-players")) {
            ok = text_parse_long(value, 1, PRACTICE_PLAYERS_MAX, &n);
            config.max_players = (int)n;
        } else if (!strcmp(arg, "--respawn")) {
            ok = text_parse_long(value, 0, 255, &n);
            config.respawn_seconds = (float)n;
        } else if (!strcmp(arg, "--capture-limit")) {
            ok = text_parse_long(value, 1, 255, &n);
            // The upper limit of 255 is the largest value that fits in the uint8_t.
            config.capture_limit = (uint8_t)n;
        } else if (!strcmp(arg, "--map-cycle")) {
            ok = text_parse_long(value, 1, 86400, &n);
            config.map_cycle_seconds = (int)n;
        } else if (!strcmp(arg, "--cycle-maps")) {
            ok = text_parse_long(value, 1, 1000000, &n);
            config.cycle_maps = (int)n;
        } else if (!strcmp(arg, "--bots")) {
            // The limit comes from the fixed maximum, not from config.max_players, so --bots and
            // --max-players can be given in either order.
            ok = text_parse_long(value, 0, PRACTICE_PLAYERS_MAX - 1, &n);
            config.bots = (int)n;
        } else if (!strcmp(arg, "--bot-skill")) {
            // The name is looked up first, and an unknown one gives a negative result and is never
            // copied. What config keeps is the text, not the number found.
            ok = aim_skill_by_name(value) >= 0 && copy_text(config.bot_skill, sizeof(config.bot_skill), value);
        } else if (!strcmp(arg, "--bot-program")) {
            ok = copy_text(config.bot_program, sizeof(config.bot_program), value);
        } else if (!strcmp(arg, "--field")) {
            ok = text_parse_long(value, PRACTICE_FIELD_MIN, PRACTICE_FIELD_FULL, &n);
            config.field_size = (int)n;
        } else if (!strcmp(arg, "--name")) {
            ok = copy_text(config.name, sizeof(config.name), value);
        } else {
            fprintf(stderr, "%s: unknown option: %s\n", argv[0], arg);
            usage(stderr, argv[0]);
            return 2;
        }
        // The one check for all the branches above.
        if (!ok) {
            fprintf(stderr, "%s: bad value for %s: %s\n", argv[0], arg, value);
            return 2;
        }
    }
    // Exit status 1 means the server did not start, while 2 is kept for a bad command line.
    if (!practice_start(&config))
        return 1;
    // Installed only after the start has succeeded, so until then Ctrl-C has its usual effect and
    // ends the process at once.
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    // Each step also changes the map when the rotation says so.
    while (!stop_requested)
        practice_step(5);
    log_info("stopping");
    practice_stop();
    return 0;
}
