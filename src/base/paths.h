// paths: where the program reads its data files and keeps the player's files.
//
// The program runs in one of two ways, decided once at start-up from where the program
// itself lies (never from the working directory, which a launcher chooses):
// - From a run directory (build/run/, or a test's scratch directory): every path is
//   relative to the working directory, data files and player files alike. This is the
//   mode until paths_init says otherwise, so tests and tools that never call it keep it.
// - Installed: the program is <prefix>/bin/<name> (<prefix>/games/<name> in the Debian
//   package) and <prefix>/share/tolvane/config.ini exists (what cmake --install and the
//   Debian package lay out; /proc/self/exe gives the program's path with symbolic links
//   resolved, so a link to it elsewhere changes nothing). Data files are read from
//   <prefix>/share/tolvane/; the settings (config.ini,
//   servers.txt) live in $XDG_CONFIG_HOME/tolvane/, the logs, cache, screenshots, maps and
//   demos in $XDG_DATA_HOME/tolvane/, with the XDG defaults ~/.config and ~/.local/share.
//   As the XDG base directory rules say, a relative XDG value is ignored (so is one too
//   long for PATHS_ROOT_MAX), and the default is used instead: whatever the environment
//   holds, the player's files go below one absolute folder named "tolvane".
//
// Every place that opens a data file or a player file takes its path from here, with the
// file's relative name ("png/splash.png", "config.ini", "logs/12-20-2026.log").
//
// Threads: paths_init, paths_prepare, paths_log and paths_reset on the main thread at
// start-up (tests: before anything else reads a path); the path getters from any thread
// afterwards, since nothing changes then. No locks.
#pragma once

#include <string>

enum PathsMode {
    PATHS_RUN_DIRECTORY = 0,  // everything relative to the working directory
    PATHS_INSTALLED     = 1,  // data under the prefix, player files in the XDG folders
};

// Longest folder for the player's files that is accepted, "tolvane/" included: every
// name the program puts below it then fits its fixed path buffers (PATHS_SIZE).
constexpr size_t PATHS_ROOT_MAX = 200;
// A buffer for any path of a player's file: a root of at most PATHS_ROOT_MAX and the
// longest relative name the program makes (a demo named after its server).
constexpr size_t PATHS_SIZE = 512;

// What the decision reads, so that tests can give it any environment.
struct PathsEnvironment {
    std::string program;          // the running program, symbolic links resolved ("" unknown)
    std::string home;             // $HOME ("" when unset)
    std::string account_home;     // the home folder of the user's account ("" when none)
    std::string xdg_config_home;  // $XDG_CONFIG_HOME ("" when unset)
    std::string xdg_data_home;    // $XDG_DATA_HOME ("" when unset)
};

// This process's environment: /proc/self/exe, the variables, the password database.
PathsEnvironment paths_environment();

// Decides the mode and the folders. Returns false, with why set and nothing changed, when
// the program is installed but no absolute home folder is known to put the player's files
// in (neither $HOME nor the account's).
bool paths_init(const PathsEnvironment& env, std::string* why);

// Creates what is missing of the player's folders, and of the user_folders below the one
// for the player's files (paths_user): in a run directory as the program always did
// (0755, a failure ignored); installed with their parents, 0700 as the XDG rules ask for
// folders they create. Installed, a first start (no config.ini in the settings folder)
// also copies the default config.ini there from the data files. Returns false when a
// folder or the copy could not be made (paths_log says which); the program goes on.
bool paths_prepare(const char* const* user_folders, int count);

// Logs the mode's folders and whatever paths_init or paths_prepare passed over or could
// not do. After the log file is open, so that the lines reach it.
void paths_log();

// Back to the run-directory mode (tests).
void paths_reset();

PathsMode paths_mode();

// A data file by its name below the data folder ("kv6/intel.kv6"). Read only.
std::string paths_data(const char* relative);
// A settings file by its name ("config.ini", "servers.txt").
std::string paths_config(const char* name);
// A player's file or folder by its name below the folder for the player's files
// ("logs/12-20-2026.log", "screenshots"); "" gives that folder itself ("" in a run
// directory, else it ends in "/").
std::string paths_user(const char* relative);
