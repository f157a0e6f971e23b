// paths: see paths.h.
#include "base/paths.h"

#include "base/file.h"
#include "base/log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ---------------------------------------------------------------------------
// State (per run: set by paths_init at start-up, cleared by paths_reset)
// ---------------------------------------------------------------------------
static struct {
    PathsMode   mode = PATHS_RUN_DIRECTORY;
    std::string data;    // "" (run directory) or "<prefix>/share/tolvane/"
    std::string config;  // "" or ".../tolvane/" for config.ini and servers.txt
    std::string user;    // "" or ".../tolvane/" for logs, cache, screenshots, maps, demos
    std::vector<std::pair<int, std::string>> notes;  // what paths_log reports, at its level
} paths;

static const char* const APP_FOLDER = "tolvane";
static const char* const DEFAULT_CONFIG = "config.ini";

// ---------------------------------------------------------------------------
// The decision
// ---------------------------------------------------------------------------
PathsEnvironment paths_environment() {
    PathsEnvironment env;
    char program[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", program, sizeof(program) - 1);
    if (n > 0) {
        program[n] = 0;
        env.program = program;
    }
    if (const char* v = getenv("HOME"))
        env.home = v;
    if (const char* v = getenv("XDG_CONFIG_HOME"))
        env.xdg_config_home = v;
    if (const char* v = getenv("XDG_DATA_HOME"))
        env.xdg_data_home = v;
    struct passwd  entry;
    struct passwd* found = nullptr;
    char           buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir)
        env.account_home = found->pw_dir;
    return env;
}

// The folder without its trailing slashes ("/" stays "/").
static std::string without_trailing_slashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// The program's "tolvane/" folder below base, an absolute folder ("" when base is none).
static std::string app_root(const std::string& base) {
    const std::string b = without_trailing_slashes(base);
    return (b == "/" ? "" : b) + "/" + APP_FOLDER + "/";
}

// A base folder the player's files may go below: absolute, and short enough that the
// program's folder below it fits PATHS_ROOT_MAX.
static bool usable_base(const std::string& base) {
    return !base.empty() && base[0] == '/' && app_root(base).size() <= PATHS_ROOT_MAX;
}

// The XDG folder: the variable's value when it is usable, else home/fallback.
static std::string xdg_base(const char* variable, const std::string& value, const std::string& home,
                            const char* fallback) {
    if (usable_base(value))
        return value;
    if (!value.empty())
        paths.notes.push_back({LOG_WARN, std::string(variable) + " '" + value + "' is ignored: " +
                                             (value[0] != '/' ? "not an absolute path" : "too long")});
    return without_trailing_slashes(home) + fallback;
}

// The install prefix when the program is <prefix>/bin/<name> (or <prefix>/games/<name>,
// where the Debian package puts it) beside the data files' <prefix>/share/tolvane/
// config.ini; "" otherwise.
static std::string install_prefix(const std::string& program) {
    const size_t slash = program.rfind('/');
    if (program.empty() || program[0] != '/' || slash == std::string::npos || slash == 0)
        return "";
    const std::string bin = program.substr(0, slash);
    const size_t      up = bin.rfind('/');
    const std::string folder = bin.substr(up + 1);
    if (folder != "bin" && folder != "games")
        return "";
    const std::string prefix = bin.substr(0, up);
    const std::string marker = prefix + "/share/" + APP_FOLDER + "/" + DEFAULT_CONFIG;
    return file_exists(marker.c_str()) ? (prefix.empty() ? "/" : prefix) : "";
}

bool paths_init(const PathsEnvironment& env, std::string* why) {
    paths_reset();
    const std::string prefix = install_prefix(env.program);
    if (prefix.empty())
        return true;  // a run directory: everything stays relative
    // The home folder only serves as the defaults' base: absolute and short enough, or no
    // default can be named (which matters only when an XDG value is not usable).
    auto usable_home = [](const std::string& h) {
        return !h.empty() && h[0] == '/' && usable_base(without_trailing_slashes(h) + "/.local/share");
    };
    const std::string home = usable_home(env.home)           ? env.home
                             : usable_home(env.account_home) ? env.account_home
                                                             : "";
    if (home.empty() && !(usable_base(env.xdg_config_home) && usable_base(env.xdg_data_home))) {
        if (why)
            *why = "no folder for the player's files: neither HOME ('" + env.home +
                   "') nor the account's home folder is a usable absolute path";
        paths.notes.clear();
        return false;
    }
    paths.mode = PATHS_INSTALLED;
    paths.data = (prefix == "/" ? "" : prefix) + "/share/" + APP_FOLDER + "/";
    paths.config = app_root(xdg_base("XDG_CONFIG_HOME", env.xdg_config_home, home, "/.config"));
    paths.user = app_root(xdg_base("XDG_DATA_HOME", env.xdg_data_home, home, "/.local/share"));
    return true;
}

void paths_reset() {
    paths.mode = PATHS_RUN_DIRECTORY;
    paths.data.clear();
    paths.config.clear();
    paths.user.clear();
    paths.notes.clear();
}

PathsMode paths_mode() { return paths.mode; }

std::string paths_data(const char* relative) { return paths.data + relative; }
std::string paths_config(const char* name) { return paths.config + name; }
std::string paths_user(const char* relative) { return paths.user + relative; }

// ---------------------------------------------------------------------------
// Folders and the first start
// ---------------------------------------------------------------------------
// Makes folder and every missing parent with mode; true when it is a folder afterwards.
static bool make_folders(const std::string& folder, mode_t mode) {
    const std::string f = without_trailing_slashes(folder);
    for (size_t at = f.find('/', 1); at != std::string::npos; at = f.find('/', at + 1))
        mkdir(f.substr(0, at).c_str(), mode);  // an existing parent is no failure
    mkdir(f.c_str(), mode);
    return file_dir_exists(f.c_str());
}

// Writes data to path through a temporary file renamed over it, so that an interrupted
// first start leaves no half settings file.
static bool write_new_file(const std::string& path, const char* data, size_t length) {
    const std::string temp = path + ".new";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    const bool ok = done == length && fsync(fd) == 0;
    if (close(fd) != 0 || !ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// The default settings for a first start: nothing happens when anything (even something
// that is no file) already has the name.
static bool copy_default_config() {
    const std::string target = paths_config(DEFAULT_CONFIG);
    struct stat       st;
    if (lstat(target.c_str(), &st) == 0 || errno != ENOENT)
        return true;
    const std::string source = paths_data(DEFAULT_CONFIG);
    size_t            length = 0;
    char*             text = file_try_load(source.c_str(), &length);
    const bool        ok = text && write_new_file(target, text, length);
    free(text);
    if (ok)
        paths.notes.push_back({LOG_INFO, "First start: the default settings were copied to " + target});
    else
        paths.notes.push_back({LOG_WARN, "Could not copy the default settings " + source + " to " + target});
    return ok;
}

bool paths_prepare(const char* const* user_folders, int count) {
    if (paths.mode == PATHS_RUN_DIRECTORY) {
        for (int i = 0; i < count; i++)
            if (!file_dir_exists(user_folders[i]))
                mkdir(user_folders[i], 0755);
        return true;
    }
    bool ok = true;
    for (const std::string* root : {&paths.config, &paths.user})
        if (!make_folders(*root, 0700)) {
            paths.notes.push_back({LOG_WARN, "Could not make the folder " + *root});
            ok = false;
        }
    for (int i = 0; i < count && file_dir_exists(paths.user.c_str()); i++) {
        const std::string folder = paths_user(user_folders[i]);
        if (!file_dir_exists(folder.c_str()) && mkdir(folder.c_str(), 0700) != 0) {
            paths.notes.push_back({LOG_WARN, "Could not make the folder " + folder});
            ok = false;
        }
    }
    return copy_default_config() && ok;
}

void paths_log() {
    if (paths.mode == PATHS_INSTALLED)
        log_info("Installed: data files from %s, settings in %s, the player's files in %s", paths.data.c_str(),
                 paths.config.c_str(), paths.user.c_str());
    for (const auto& [level, text] : paths.notes)
        log_print(level | LOG_EVERY_LINE, __FILE_NAME__, __LINE__, "%s", text.c_str());
    paths.notes.clear();
}
