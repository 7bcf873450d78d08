// ctest: RESOURCE_LOCK port_8000 port_8085 ports_3001_3005
// ctest: TIMEOUT 240
// The program as a Linux desktop installs it: `cmake --install` of the built
// tree into a throw-away DESTDIR (the desktop entry and the AppStream file
// validated by the desktop's own tools, the theme icons at every size), the
// installed program started from that tree and serving the welcome island
// from the installed page folder, and the Debian package `cpack -G DEB`
// makes of the same tree with the run-time dependencies scripts/install-deps.sh
// keeps.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "net/http_client.h"
#include "shell/shell_test_helpers.h"
#include "support/env_guard.h"
#include "support/file_environment.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

using namespace shell_test;
namespace fs = std::filesystem;

namespace {

STELVANE_FILE_ENVIRONMENT(new SingleInstanceTurn);

const char* const APP_ID = "app.stelvane.Desktop";
const int ICON_SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// `cmake --install` of the build into `destdir` under `prefix`.
ProcessResult install_into(const std::string& destdir, const std::string& prefix) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DESTDIR", QString::fromStdString(destdir));
    return run_process(STELVANE_CMAKE_COMMAND,
                       {"--install", STELVANE_BINARY_DIR, "--prefix", QString::fromStdString(prefix)}, env, 120000);
}

// Every regular file and link under `root`, as paths relative to it.
std::set<std::string> tree_of(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory() && !entry.is_symlink()) continue;
        out.insert(fs::relative(entry.path(), root).string());
    }
    return out;
}

// The RUN_PACKAGES list of scripts/install-deps.sh, in its order.
std::vector<std::string> run_packages() {
    const std::string script = slurp(fs::path(STELVANE_SOURCE_DIR) / "scripts" / "install-deps.sh");
    std::smatch m;
    if (!std::regex_search(script, m, std::regex(R"(RUN_PACKAGES=\(([^)]*)\))"))) return {};
    std::vector<std::string> out;
    std::istringstream lines(m[1].str());
    std::string line;
    while (std::getline(lines, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        while (words >> word) out.push_back(word);
    }
    return out;
}

// Width and height from a PNG file's IHDR chunk; {0, 0} when it is no PNG.
std::pair<int, int> png_size(const fs::path& path) {
    const std::string data = slurp(path);
    if (data.size() < 24 || data.compare(1, 3, "PNG") != 0 || data.compare(12, 4, "IHDR") != 0) return {0, 0};
    const auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(data[at]) << 24) | (static_cast<unsigned char>(data[at + 1]) << 16) |
               (static_cast<unsigned char>(data[at + 2]) << 8) | static_cast<unsigned char>(data[at + 3]);
    };
    return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

// The value of `key` in the [Desktop Entry] group of a desktop file.
std::string desktop_value(const std::string& entry, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(
            entry, m, std::regex("(^|\n)" + std::regex_replace(key, std::regex(R"([\[\]])"), R"(\$&)") + "=([^\n]*)")))
        return "";
    return m[2].str();
}

TEST(InstallTree, HoldsTheProgramItsPagesTheDesktopEntryAndEveryIconSize) {
    TempDir dest;
    const ProcessResult installed = install_into(dest.path(), "/usr/local");
    ASSERT_TRUE(installed.finished && installed.exit_code == 0) << installed.out << installed.err;
    const fs::path prefix = fs::path(dest.path()) / "usr" / "local";

    const fs::path program = prefix / "bin" / "StelvaneDesktop";
    ASSERT_TRUE(fs::is_regular_file(program));
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
    const fs::path data = prefix / "share" / "stelvane-desktop";
    for (const char* file : {"dynamic_island_static/index.html", "dynamic_island_static/chat-widget.html",
                             "dynamic_island_static/island.js", "app/icons/mascot_256.png", "app/icons/tray_idle.png"})
        EXPECT_TRUE(fs::is_regular_file(data / file)) << file;
    const fs::path shipped = fs::path(STELVANE_SOURCE_DIR) / "resources" / "dynamic_island_static";
    EXPECT_EQ(slurp(data / "dynamic_island_static" / "index.html"), slurp(shipped / "index.html"));
    // The pages are several scripts each: every one a page names is installed as shipped.
    const std::regex script_tag(R"re(<script src="([^"]+)")re");
    for (const char* page : {"index.html", "chat-widget.html"}) {
        const std::string html = slurp(data / "dynamic_island_static" / page);
        std::size_t named = 0;
        for (std::sregex_iterator it(html.begin(), html.end(), script_tag), end; it != end; ++it, ++named) {
            const std::string file = (*it)[1].str();
            const fs::path installed_file = data / "dynamic_island_static" / file;
            EXPECT_TRUE(fs::is_regular_file(installed_file) && slurp(installed_file) == slurp(shipped / file))
                << page << " names " << file;
        }
        EXPECT_GT(named, 1u) << page;
    }

    const fs::path desktop = prefix / "share" / "applications" / (std::string(APP_ID) + ".desktop");
    const fs::path metainfo = prefix / "share" / "metainfo" / (std::string(APP_ID) + ".metainfo.xml");
    ASSERT_TRUE(fs::is_regular_file(desktop));
    ASSERT_TRUE(fs::is_regular_file(metainfo));
    const ProcessResult desktop_check =
        run_process("desktop-file-validate", {QString::fromStdString(desktop.string())});
    EXPECT_TRUE(desktop_check.finished && desktop_check.exit_code == 0) << desktop_check.out << desktop_check.err;
    EXPECT_EQ(desktop_check.out.find("error:"), std::string::npos) << desktop_check.out;
    const ProcessResult appstream_check =
        run_process("appstreamcli", {"validate", "--no-net", QString::fromStdString(metainfo.string())});
    EXPECT_TRUE(appstream_check.finished && appstream_check.exit_code == 0)
        << appstream_check.out << appstream_check.err;

    const std::string entry = slurp(desktop);
    EXPECT_EQ(desktop_value(entry, "Exec"), "StelvaneDesktop");
    EXPECT_EQ(desktop_value(entry, "Icon"), APP_ID);
    // Qt names the windows' class after the application name the start-up sets.
    EXPECT_EQ(desktop_value(entry, "StartupWMClass"), "Stelvane");
    EXPECT_FALSE(desktop_value(entry, "Comment").empty());
    EXPECT_FALSE(desktop_value(entry, "Comment[es]").empty());
    EXPECT_NE(desktop_value(entry, "Categories").find("AudioVideo;"), std::string::npos);

    for (int size : ICON_SIZES) {
        const std::string dim = std::to_string(size) + "x" + std::to_string(size);
        const fs::path icon = prefix / "share" / "icons" / "hicolor" / dim / "apps" / (std::string(APP_ID) + ".png");
        EXPECT_EQ(png_size(icon), std::make_pair(size, size)) << icon;
    }
}

TEST(InstallTree, TheInstalledProgramServesTheWelcomeIslandFromItsInstalledPages) {
    TempDir dest;
    TempDir home;
    const ProcessResult installed = install_into(dest.path(), "/usr/local");
    ASSERT_TRUE(installed.finished && installed.exit_code == 0) << installed.out << installed.err;
    const fs::path prefix = fs::path(dest.path()) / "usr" / "local";
    const std::string pages = (prefix / "share" / "stelvane-desktop" / "dynamic_island_static").string();

    EnvGuard env;
    env.set("APPDATA", home.file("roaming"));
    env.set("LOCALAPPDATA", home.file("local"));
    env.set("XDG_RUNTIME_DIR", home.path());
    env.unset("STELVANE_ENV");
    QProcess program;
    program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    program.start(QString::fromStdString((prefix / "bin" / "StelvaneDesktop").string()), {"--target", "local"});
    ASSERT_TRUE(program.waitForStarted(5000));
    std::string out;
    const auto wait_out = [&](const std::string& part, int timeout_ms) {
        return wait_for_output(program, out, part, timeout_ms);
    };
    ASSERT_TRUE(wait_out("[WELCOME] Island en estado welcome", 40000)) << out;
    const std::string log = home.read("local/Stelvane/error.log");
    std::smatch served;
    ASSERT_TRUE(std::regex_search(
        log, served, std::regex(R"(HTTP_SERVER sirviendo en (http://127\.0\.0\.1:[0-9]+/index\.html) desde ([^\n]*))")))
        << log;
    EXPECT_EQ(served[2].str(), pages);
    // The island's web view fetched its page and script from that server
    // (its request lines go to standard error).
    std::string err;
    ASSERT_TRUE(wait_until(
        [&] {
            err += program.readAllStandardError().toStdString();
            return err.find("\"GET /index.html HTTP/1.1\" 200") != std::string::npos &&
                   err.find("\"GET /island.js") != std::string::npos;
        },
        20000))
        << err;
    const HttpResponse page = http_get(served[1].str(), {}, 5000);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, slurp(fs::path(pages) / "index.html"));

    // The desktop entry's StartupWMClass names the program's windows. The
    // search walks every window of the suite's X server, and one that another
    // test closes meanwhile ends it in BadWindow: it is asked again.
    ProcessResult windows;
    EXPECT_TRUE(wait_until(
        [&] {
            windows = run_process("xdotool", {"search", "--class", "^Stelvane$"});
            return windows.finished && windows.exit_code == 0 && !windows.out.empty();
        },
        20000))
        << windows.out << windows.err;

    ::kill(static_cast<pid_t>(program.processId()), SIGINT);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

// Every folder under `root`, as paths relative to it.
std::set<std::string> folders_of(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_directory() && !entry.is_symlink()) out.insert(fs::relative(entry.path(), root).string());
    return out;
}

// The uninstall the README names (the build's `uninstall` target runs this
// script): what the install put there goes, with the folders it made, and
// what was there before stays, an empty folder included. A second install
// over the first changes nothing of that.
TEST(InstallTree, TheUninstallLeavesNothingOfItsOwnAndKeepsWhatWasThere) {
    const auto uninstall = [](const std::string& destdir) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DESTDIR", QString::fromStdString(destdir));
        return run_process(STELVANE_CMAKE_COMMAND,
                           {"-DMANIFEST=" STELVANE_BINARY_DIR "/install_manifest.txt",
                            "-DFOLDERS=" STELVANE_BINARY_DIR "/install_folders.txt", "-P",
                            STELVANE_SOURCE_DIR "/packaging/uninstall.cmake"},
                           env, 120000);
    };
    for (const int installs : {1, 2}) {
        TempDir dest;
        const fs::path prefix = fs::path(dest.path()) / "usr" / "local";
        fs::create_directories(prefix / "share" / "applications");
        fs::create_directories(prefix / "bin");
        { std::ofstream(prefix / "bin" / "another-program") << "#!/bin/sh\n"; }
        const std::set<std::string> folders_before = folders_of(dest.path());
        for (int i = 0; i < installs; ++i) {
            const ProcessResult installed = install_into(dest.path(), "/usr/local");
            ASSERT_TRUE(installed.finished && installed.exit_code == 0) << installed.out << installed.err;
        }
        ASSERT_TRUE(fs::is_regular_file(prefix / "bin" / "StelvaneDesktop"));
        const ProcessResult removed = uninstall(dest.path());
        ASSERT_TRUE(removed.finished && removed.exit_code == 0) << removed.out << removed.err;
        EXPECT_EQ(tree_of(dest.path()), std::set<std::string>{"usr/local/bin/another-program"}) << installs;
        EXPECT_EQ(folders_of(dest.path()), folders_before) << installs << " install(s):\n" << removed.out;
    }
    // Nothing installed: said so, and nothing is touched.
    TempDir untouched;
    const ProcessResult again = uninstall(untouched.path());
    EXPECT_NE(again.exit_code, 0);
    EXPECT_NE((again.out + again.err).find("Nothing to uninstall"), std::string::npos) << again.out << again.err;
}

TEST(DebianPackage, DeclaresTheRunPackagesAndHoldsTheInstallTree) {
    TempDir work;
    const ProcessResult packed = run_process("cpack",
                                             {"--config", QString(STELVANE_BINARY_DIR) + "/CPackConfig.cmake", "-G",
                                              "DEB", "-B", QString::fromStdString(work.file("out"))},
                                             QProcessEnvironment::systemEnvironment(), 180000);
    ASSERT_TRUE(packed.finished && packed.exit_code == 0) << packed.out << packed.err;
    std::string deb;
    for (const auto& entry : fs::directory_iterator(work.file("out")))
        if (entry.path().extension() == ".deb") deb = entry.path().string();
    ASSERT_FALSE(deb.empty()) << packed.out;

    const ProcessResult info = run_process("dpkg-deb", {"--field", QString::fromStdString(deb), "Depends"});
    ASSERT_TRUE(info.finished && info.exit_code == 0) << info.err;
    std::vector<std::string> depends;
    std::string depends_line = info.out.substr(0, info.out.find('\n'));
    std::istringstream items(depends_line);
    for (std::string item; std::getline(items, item, ',');) {
        item.erase(0, item.find_first_not_of(' '));
        item = item.substr(0, item.find(' '));
        depends.push_back(item);
    }
    const std::vector<std::string> expected = run_packages();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(depends, expected) << depends_line;

    // The package holds exactly the tree `cmake --install` makes under /usr.
    const ProcessResult extracted =
        run_process("dpkg-deb", {"--extract", QString::fromStdString(deb), QString::fromStdString(work.file("deb"))});
    ASSERT_TRUE(extracted.finished && extracted.exit_code == 0) << extracted.err;
    const ProcessResult listed = run_process("dpkg-deb", {"--contents", QString::fromStdString(deb)});
    ASSERT_TRUE(listed.finished && listed.exit_code == 0) << listed.err;
    std::set<std::string> contents;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == 'd') continue;  // folders
        const std::size_t at = line.find(" ./usr/");
        ASSERT_NE(at, std::string::npos) << line;
        contents.insert(line.substr(at + 7));
    }
    const ProcessResult installed = install_into(work.file("tree"), "/usr");
    ASSERT_TRUE(installed.finished && installed.exit_code == 0) << installed.err;
    EXPECT_EQ(contents, tree_of(fs::path(work.file("tree")) / "usr"));

    // Every library the packaged program links comes from a declared package.
    const ProcessResult needed =
        run_process("readelf", {"-d", QString::fromStdString(work.file("deb") + "/usr/bin/StelvaneDesktop")});
    ASSERT_TRUE(needed.finished && needed.exit_code == 0) << needed.err;
    const std::set<std::string> declared(depends.begin(), depends.end());
    std::smatch m;
    std::string rest = needed.out;
    int libraries = 0;
    while (std::regex_search(rest, m, std::regex(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"))) {
        const std::string library = m[1].str();
        rest = m.suffix().str();
        ++libraries;
        const ProcessResult owner = run_process("dpkg", {"-S", QString::fromStdString("*/" + library)});
        std::set<std::string> owners;
        std::istringstream owner_lines(owner.out);
        for (std::string line; std::getline(owner_lines, line);) {
            std::istringstream packages(line.substr(0, line.rfind(": ")));
            for (std::string p; std::getline(packages, p, ',');) {
                p.erase(0, p.find_first_not_of(' '));
                owners.insert(p.substr(0, p.find(':')));
            }
        }
        bool covered = false;
        for (const std::string& p : owners) covered = covered || declared.count(p) > 0;
        EXPECT_TRUE(covered) << library << " comes from " << owner.out << " which Depends does not name";
    }
    EXPECT_GT(libraries, 5);
}

}  // namespace
}  // namespace stelvane
