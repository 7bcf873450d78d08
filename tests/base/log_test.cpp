#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "base/guard.h"
#include "base/log.h"
#include "base/log_capture.h"
#include "base/rotating_file_sink.h"
#include "support/temp_dir.h"

TEST(Log, FileLinesCarryTimestampLevelAndVerbatimMessage) {
    TempDir dir;
    logging_reset();
    ASSERT_TRUE(logging_add_rotating_file(dir.file("error.log"), 10485760, 5));
    log_info("[WS_CLIENT] ✅ conectado %s", {"sí"});
    log_warning("100% literal without args");
    log_debug("never in the file");
    logging_reset();
    const std::string text = dir.read("error.log");
    const std::regex line1(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO\] \[WS_CLIENT\] ✅ conectado sí\n)");
    EXPECT_TRUE(std::regex_search(text, line1)) << text;
    EXPECT_NE(text.find("[WARNING] 100% literal without args\n"), std::string::npos);
    EXPECT_EQ(text.find("never in the file"), std::string::npos);
}

TEST(Log, RotationKeepsBackupsUnderPythonNames) {
    TempDir dir;
    const std::string path = dir.file("error.log");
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
    std::thread t([] { guarded("worker", [] { throw std::runtime_error("kaput"); }); });
    t.join();
    set_uncaught_exception_hook(nullptr);
    EXPECT_TRUE(capture.contains_substring("Uncaught exception\nstd::runtime_error: kaput")) << capture.dump();
    EXPECT_EQ(hooked, "std::runtime_error: kaput");
}

TEST(Log, CaptureSeesDebugWithoutChangingTheLevel) {
    LogCapture capture;
    log_debug("[I18N] detalle %r", {"x"});
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "[I18N] detalle 'x'"));
    EXPECT_EQ(logging_level(), LogLevel::Info);
}
