// cmake --install and the Debian package, built from this build tree: every file in its
// place with its mode, a desktop entry that validates and registers zel:// links, and a
// package whose file list, control fields and dependencies are right and that lintian
// passes without an error or a warning.
#include "test_install.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace test_install;

namespace {

unsigned mode_of(const fs::path& p) {
    struct stat st = {};
    return lstat(p.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0u;
}

// The Debian package that owns each shared library the program names (its NEEDED
// entries, where the dynamic linker finds them here): what the package's Depends must
// name. The libraries those pull in are their packages' business.
std::set<std::string> library_packages(const fs::path& program, std::string* trace) {
    std::set<std::string> packages;
    std::string           dynamic, ldd;
    if (run("readelf -d " + quoted(program.string()), &dynamic) != 0 || run("ldd " + quoted(program.string()), &ldd) != 0) {
        *trace = dynamic + ldd;
        return packages;
    }
    std::set<std::string> needed;
    std::istringstream    entries(dynamic);
    std::string           line;
    while (std::getline(entries, line)) {
        const size_t open = line.find('['), close = line.find(']');
        if (line.find("(NEEDED)") != std::string::npos && open != std::string::npos && close > open)
            needed.insert(line.substr(open + 1, close - open - 1));
    }
    std::istringstream lines(ldd);
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string        name, arrow, path;
        words >> name >> arrow >> path;
        if (arrow != "=>" || path.empty() || path[0] != '/' || !needed.count(name))
            continue;
        // dpkg knows a library by the path its package installed (/lib may be a link to
        // /usr/lib): the real path is asked first, then the linker's.
        std::string owner;
        for (const std::string& p : {fs::canonical(path).string(), path}) {
            if (run("dpkg-query -S " + quoted(p), &owner) == 0) {
                owner = owner.substr(0, owner.find('\n'));
                break;
            }
            owner.clear();
        }
        *trace += line + " -> " + owner;
        if (!owner.empty())
            packages.insert(owner.substr(0, owner.find_first_of(":,")));
    }
    EXPECT_EQ(packages.size() > 0, needed.size() > 0) << *trace;
    return packages;
}

// The package names of a Depends field ("a (>= 1), b | c" gives a, b, c).
std::set<std::string> depends_names(const std::string& field) {
    std::set<std::string> names;
    size_t                start = 0;
    while (start <= field.size()) {
        const size_t      end = std::min(field.find_first_of(",|", start), field.size());
        std::istringstream alternative(field.substr(start, end - start));
        std::string        name;
        if (alternative >> name)
            names.insert(name);
        start = end + 1;
    }
    return names;
}

std::string control_field(const fs::path& deb, const char* field) {
    std::string out;
    run("dpkg-deb -f " + quoted(deb.string()) + " " + field, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

}  // namespace

TEST(InstallTree, PutsEveryFileInItsPlaceWithItsMode) {
    TestTempDir tmp("tolvane_install_");
    ASSERT_TRUE(install_into(tmp.path));
    const fs::path usr = tmp.path / "usr";
    EXPECT_EQ(files_below(tmp.path), [] {
        std::set<std::string> with_usr;
        for (const std::string& f : expected_install())
            with_usr.insert("usr/" + f);
        return with_usr;
    }());
    for (const char* program : {"bin/tolvane", "bin/tolvane-practice-server", "bin/tolvane-bot"})
        EXPECT_EQ(mode_of(usr / program), 0755u) << program;
    for (const std::string& f : expected_install()) {
        if (f.rfind("bin/", 0) != 0) {
            EXPECT_EQ(mode_of(usr / f), 0644u) << f;
        }
    }
    // The default settings are the run directory's, byte for byte.
    EXPECT_EQ(read_text(usr / "share/tolvane/config.ini"), read_text(fs::path(TEST_SOURCE_DIR) / "data/config.ini"));

    std::string out;
    EXPECT_EQ(run("desktop-file-validate " + quoted((usr / "share/applications/tolvane.desktop").string()), &out), 0)
        << out;
    const std::string entry = read_text(usr / "share/applications/tolvane.desktop");
    for (const char* line : {"\nExec=tolvane %u\n", "\nMimeType=x-scheme-handler/zel;\n", "\nIcon=tolvane\n"})
        EXPECT_NE(entry.find(line), std::string::npos) << line << entry;
    for (const char* page : {"tolvane.6.gz", "tolvane-practice-server.6.gz", "tolvane-bot.6.gz"}) {
        const fs::path p = usr / "share/man/man6" / page;
        EXPECT_EQ(run("{ man --warnings -l " + quoted(p.string()) + " > /dev/null; }", &out), 0) << out;
        EXPECT_TRUE(out.empty()) << page << ": " << out;
    }
}

TEST(DebianPackage, HoldsTheInstallDependsOnItsLibrariesAndPassesLintian) {
    TestTempDir tmp("tolvane_package_");
    std::string out;
    ASSERT_EQ(run(quoted(TEST_CPACK_COMMAND) + " --config " + quoted((build_dir() / "CPackConfig.cmake").string()) +
                      " -B " + quoted(tmp.path.string()),
                  &out),
              0)
        << out;
    const fs::path deb = tmp.path / "tolvane_0.1.5_amd64.deb";
    ASSERT_TRUE(fs::exists(deb)) << out;

    // The install's files, the programs in /usr/games as Debian's policy has them for games,
    // every one owned by root.
    std::set<std::string> expected;
    for (const std::string& f : expected_install())
        expected.insert("./usr/" + (f.rfind("bin/", 0) == 0 ? "games/" + f.substr(4) : f));
    ASSERT_EQ(run("dpkg-deb --fsys-tarfile " + quoted(deb.string()) + " | tar -tv", &out), 0) << out;
    std::set<std::string> listed;
    std::istringstream    lines(out);
    std::string           line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string        perms, owner, size, date, time, path;
        fields >> perms >> owner >> size >> date >> time >> path;
        EXPECT_EQ(owner, "root/root") << line;
        if (perms[0] == 'd') {
            EXPECT_EQ(perms, "drwxr-xr-x") << line;
        } else {
            listed.insert(path);
        }
    }
    EXPECT_EQ(listed, expected);

    EXPECT_EQ(control_field(deb, "Package"), "tolvane");
    EXPECT_EQ(control_field(deb, "Version"), "0.1.5");
    EXPECT_EQ(control_field(deb, "Section"), "games");
    EXPECT_EQ(control_field(deb, "Architecture"), "amd64");
    EXPECT_EQ(control_field(deb, "Recommends"), "xdg-utils");
    // Every library the program links comes with its package.
    std::string trace;
    const std::set<std::string> needed = library_packages(build_dir() / "run/client", &trace);
    for (const char* p : {"libglfw3", "libglew2.2", "libopenal1", "libenet7", "libdeflate0", "liblodepng0", "libstb0"})
        EXPECT_TRUE(needed.count(p)) << p << " not found among the client's libraries:\n" << trace;
    const std::set<std::string> depends = depends_names(control_field(deb, "Depends"));
    for (const std::string& p : needed)
        EXPECT_TRUE(depends.count(p)) << p << " missing from Depends: " << control_field(deb, "Depends");

    // Without --suppress: the package's own override must be what silences its one tag.
    const int lintian = run("lintian --fail-on error,warning " + quoted(deb.string()), &out);
    EXPECT_EQ(lintian, 0) << out;
    EXPECT_EQ(out.find("E: "), std::string::npos) << out;
    EXPECT_EQ(out.find("W: "), std::string::npos) << out;
}
