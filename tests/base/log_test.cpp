/*
 * Checks the log from the message to the bytes on disk: formatting, levels, rotation by size, and
 * the escaping that keeps outside text on one line. The file tests call logging_reset before they
 * add their file and again before they read it back, so no other sink and no open file is
 * involved. The others use LogCapture, which takes records in memory. Guard belongs here because
 * an exception that escapes a thread's work ends up as a log record and in a hook.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "base/guard.h"
#include "base/log.h"
#include "base/log_capture.h"
#include "base/rotating_file_sink.h"
#include "support/temp_dir.h"

namespace stelvane {

TEST(Log, FileLinesCarryTimestampLevelAndVerbatimMessage) {
    TempDir dir;
    logging_reset();
    ASSERT_TRUE(logging_add_rotating_file(dir.file("error.log"), 10485760, 5));
    log_info("[WS_CLIENT] ✅ conectado %s", {"sí"});
    // Without arguments the text is not treated as a format, so the percent sign stays as it is.
    log_warning("100% literal without args");
    log_debug("never in the file");
    logging_reset();
    const std::string text = dir.read("error.log");
    const std::regex line1(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO\] \[WS_CLIENT\] ✅ conectado sí\n)");
    EXPECT_TRUE(std::regex_search(text, line1)) << text;
    EXPECT_NE(text.find("[WARNING] 100% literal without args\n"), std::string::npos);
    // The level is Info by default, so the debug record does not reach the file.
    EXPECT_EQ(text.find("never in the file"), std::string::npos);
}

TEST(Log, RotationKeepsBackupsUnderPythonNames) {
    TempDir dir;
    const std::string path = dir.file("error.log");
    // The limit is 100 bytes with two backups. A line has 42 bytes (digit, 40 x, line break), so
    // two make 84 and a third would make 126. The ten lines thus form five pairs: 8 and 9 in the
    // current file, 6 and 7 in ".1", 4 and 5 in ".2", and the older ones are dropped.
    RotatingFile file(path, 100, 2);
    ASSERT_TRUE(file.open(nullptr));
    const std::string line(40, 'x');
    for (int i = 0; i < 10; ++i) file.write(std::to_string(i) + line + "\n");
    file.flush();
    EXPECT_TRUE(std::filesystem::exists(path + ".1"));
    EXPECT_TRUE(std::filesystem::exists(path + ".2"));
    EXPECT_FALSE(std::filesystem::exists(path + ".3"));
    // Rolled over before a record would reach the limit: each file holds two 42-byte lines.
    EXPECT_EQ(std::filesystem::file_size(path), 84u);
    EXPECT_EQ(dir.read("error.log").substr(0, 1), "8");
    EXPECT_EQ(dir.read("error.log.1").substr(0, 1), "6");
}

TEST(Guard, UncaughtExceptionIsLoggedAndSwallowed) {
    LogCapture capture;
    std::string hooked;
    set_uncaught_exception_hook([&](const char*, const std::string& text) { hooked = text; });
    // The exception is thrown on another thread, where one that escaped would end the whole
    // process. Joining first makes it certain that the hook has run before its text is read.
    std::thread t([] { guarded("worker", [] { throw std::runtime_error("kaput"); }); });
    t.join();
    // The hook refers to a local variable, so it has to be removed before the test returns.
    set_uncaught_exception_hook(nullptr);
    EXPECT_TRUE(capture.contains_substring("Uncaught exception\nstd::runtime_error: kaput")) << capture.dump();
    EXPECT_EQ(hooked, "std::runtime_error: kaput");
}

// Every record is one line whatever text it carries; only the traceback
// appendix stands on the line below, and it cannot add lines of its own either.
TEST(Log, OutsideTextCannotStartALineOfItsOwn) {
    TempDir dir;
    logging_reset();
    ASSERT_TRUE(logging_add_rotating_file(dir.file("error.log"), 10485760, 5));
    const std::string forged = "2026-01-01 00:00:00 [ERROR] forged";
    // An array and not a pointer, because the text holds a NUL: sizeof gives the full length, less
    // the closing NUL, where a plain C string would end after "nul".
    static const char controls[] = "nul\0, bell\a, esc\x1b[31m, tab\t, del\x7f";
    struct Case {
        std::string value;
        std::string written;
    };
    const std::vector<Case> cases{
        {"a\n" + forged, "a\\n" + forged},
        {"a\r" + forged, "a\\r" + forged},
        {"a\r\n" + forged, "a\\r\\n" + forged},
        {std::string(controls, sizeof controls - 1), "nul\\x00, bell\\x07, esc\\x1b[31m, tab\\t, del\\x7f"},
        {"nel\u0085 ls\u2028 ps\u2029 kept: é ñ 😀 \\n", "nel\\x85 ls\\u2028 ps\\u2029 kept: é ñ 😀 \\n"},
        {"\xff\xc2 bytes as they are", "\xff\xc2 bytes as they are"},
    };
    for (const Case& c : cases) log_error("[CALLBACK_SERVER] Auth0 error: %s — %s", {"x", c.value});
    log_warning(std::string("verbatim\nmessage"));
    try {
        throw std::runtime_error("what\n" + forged);
    } catch (...) {
        // Called inside the handler, since the line below the record is built from the exception
        // being handled: its type and its what() text.
        log_exception("[WS_CLIENT] Error en monitor loop: %s", {"boom\r\nhere"});
    }
    log_error_with_trace("[CALLBACK_SERVER] No se pudo iniciar: %s", {"busy\n"}, "listen: busy\n" + forged);
    logging_reset();

    const std::string text = dir.read("error.log");
    std::vector<std::string> lines;
    std::size_t start = 0;
    // After the loop, start is one past the last line break. If it equals the size of the text, no
    // unfinished line was left over.
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    EXPECT_EQ(start, text.size()) << "the file ends with a line break";
    // Five lines beyond the table: one for the warning, and two each for the exception and the
    // trace, a record and its appendix.
    ASSERT_EQ(lines.size(), cases.size() + 5) << text;
    const std::regex head(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[(ERROR|WARNING)\] )");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(std::regex_search(lines[i], head)) << lines[i];
        // The timestamp has 19 characters and a space follows, so position 20 is where the level
        // begins.
        EXPECT_EQ(lines[i].substr(20), "[ERROR] [CALLBACK_SERVER] Auth0 error: x — " + cases[i].written);
    }
    std::size_t i = cases.size();
    EXPECT_EQ(lines[i++].substr(20), "[WARNING] verbatim\\nmessage");
    EXPECT_EQ(lines[i++].substr(20), "[ERROR] [WS_CLIENT] Error en monitor loop: boom\\r\\nhere");
    // The appendix has no timestamp of its own, so it is compared whole. Its inner line break is
    // escaped, which leaves the forged text in the middle of a line.
    EXPECT_EQ(lines[i++], "std::runtime_error: what\\n" + forged);
    EXPECT_EQ(lines[i++].substr(20), "[ERROR] [CALLBACK_SERVER] No se pudo iniciar: busy\\n");
    EXPECT_EQ(lines[i++], "listen: busy\\n" + forged);
    for (const std::string& line : lines) EXPECT_NE(line.substr(0, forged.size()), forged) << text;
}

TEST(Log, CaptureSeesDebugWithoutChangingTheLevel) {
    LogCapture capture;
    log_debug("[I18N] detalle %r", {"x"});
    // %r puts quotes around the text, as Python's repr does. The capture receives a debug record
    // although the level, checked next, is still Info.
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "[I18N] detalle 'x'"));
    EXPECT_EQ(logging_level(), LogLevel::Info);
}

}  // namespace stelvane
