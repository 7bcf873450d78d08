// ctest: TIMEOUT 300
// Each room's library is linked whole beside only the rooms it uses
// (src/stelvane_rooms.cmake): the program links every room, so a call into a
// room above, declared by hand rather than included, would link there and go
// unnoticed. Tried here on a small project of three rooms built with the
// same functions, once in order and once with each kind of wrong call, which
// the program's own link lets through.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace stelvane {

// A namespace of its own: the rig's test files share unity sources.
namespace room_link_check {

namespace {

struct BuildRun {
    int exit_code = -1;  // -1: did not finish or crashed
    std::string output;  // stdout and stderr merged
};

BuildRun run_cmake(const QStringList& arguments) {
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(STELVANE_CMAKE_COMMAND), arguments);
    BuildRun run;
    // A bound for a hung build only; the project is four files.
    if (!cmake.waitForFinished(120000)) {
        cmake.kill();
        cmake.waitForFinished();
    } else if (cmake.exitStatus() == QProcess::NormalExit) {
        run.exit_code = cmake.exitCode();
    }
    run.output = cmake.readAll().toStdString();
    return run;
}

using Files = std::vector<std::pair<std::string, std::string>>;

// low < mid < high, and side beside mid: each calls only the rooms it uses.
Files project_in_order() {
    return {
        {"CMakeLists.txt",
         "cmake_minimum_required(VERSION 3.25)\n"
         "project(rooms CXX)\n"
         "set(STELVANE_ROOMS low mid side high)\n"
         "include(" STELVANE_SOURCE_DIR "/src/stelvane_rooms.cmake)\n"
         "stelvane_add_room(low)\n"
         "stelvane_add_room(mid USES low)\n"
         "stelvane_add_room(side USES low)\n"
         "stelvane_add_room(high USES mid side)\n"
         "stelvane_add_room_link_checks()\n"
         "add_executable(program main.cpp)\n"
         "target_link_libraries(program PRIVATE stelvane::high)\n"},
        {"main.cpp", "int high_value();\nint main() { return high_value() == 5 ? 0 : 1; }\n"},
        {"low/low.cpp", "int low_value() { return 1; }\n"},
        {"mid/mid.cpp", "int low_value();\nint mid_value() { return low_value() + 1; }\n"},
        {"side/side.cpp", "int low_value();\nint side_value() { return low_value() + 2; }\n"},
        {"high/high.cpp",
         "int mid_value();\nint side_value();\nint high_value() { return mid_value() + side_value(); }\n"},
    };
}

// Configures the project in `dir` and builds `target` (empty: everything).
BuildRun build(const TempDir& dir, const Files& files, const std::string& target = {}) {
    for (const auto& [name, text] : files) dir.write("project/" + name, text);
    const QString source = QString::fromStdString(dir.file("project"));
    const QString binary = QString::fromStdString(dir.file("build"));
    BuildRun configure = run_cmake({QStringLiteral("-S"), source, QStringLiteral("-B"), binary});
    if (configure.exit_code != 0) return configure;
    QStringList arguments{QStringLiteral("--build"), binary};
    if (!target.empty()) arguments << QStringLiteral("--target") << QString::fromStdString(target);
    BuildRun built = run_cmake(arguments);
    built.output = configure.output + built.output;
    return built;
}

}  // namespace

TEST(RoomLinkCheck, RoomsThatCallOnlyWhatTheyUseBuild) {
    TempDir dir;
    const BuildRun run = build(dir, project_in_order());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    for (const char* check : {"stelvane_low_link_check", "stelvane_mid_link_check", "stelvane_high_link_check"})
        EXPECT_NE(run.output.find(check), std::string::npos) << check << "\n" << run.output;
}

TEST(RoomLinkCheck, ACallIntoARoomNotUsedFailsTheBuild) {
    struct Case {
        const char* file;
        const char* text;
        const char* symbol;  // named by the failed link
    };
    const Case cases[] = {
        // Upwards: the program, linking every room, would resolve it.
        {"low/low.cpp", "int high_value();\nint low_value() { return high_value() > 0 ? 1 : 0; }\n", "high_value"},
        // Sideways, into a room of the same layer.
        {"mid/mid.cpp", "int side_value();\nint mid_value() { return side_value() + 1; }\n", "side_value"},
    };
    for (const Case& c : cases) {
        Files files = project_in_order();
        for (auto& [name, text] : files)
            if (name == c.file) text = c.text;
        TempDir dir;
        // The program alone links: every room is there to resolve the call.
        const BuildRun program = build(dir, files, "program");
        EXPECT_EQ(program.exit_code, 0) << c.file << "\n" << program.output;
        const BuildRun run = build(dir, files);
        EXPECT_NE(run.exit_code, 0) << c.file << "\n" << run.output;
        EXPECT_NE(run.output.find(c.symbol), std::string::npos) << c.file << "\n" << run.output;
    }
}

}  // namespace room_link_check
}  // namespace stelvane
