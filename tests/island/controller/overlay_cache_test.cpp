// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 120
// The island's cache clearing: the program's own temporary entries and
// ~/Stelvane/.cache go (links as links, other accounts' entries and the
// running program's single-instance folder stay), each step says so on the
// console, and the balloon tells the streamer how it went.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/helpers/program_cache.h"
#include "base/log_capture.h"
#include "island/controller/overlay_cache.h"
#include "overlay_tray_test_support.h"
#include "support/captured_output.h"

namespace stelvane {

namespace island_test {
namespace {

namespace fs = std::filesystem;

class OverlayCacheTest : public TrayTestBase {};

TEST_F(OverlayCacheTest, TheProgramsTemporaryEntriesAndItsHomeCacheGoAndTheBalloonSaysSo) {
    TempDir sandbox;
    const fs::path tmp = sandbox.file("tmp"), home = sandbox.file("home"), elsewhere = sandbox.file("elsewhere");
    for (const fs::path& p : {tmp / "stelvane-dir" / "inner", home / "Stelvane" / ".cache" / "web",
                              home / ".cache" / "other", elsewhere, tmp / ("stelvane-" + std::to_string(::getuid()))})
        fs::create_directories(p);
    std::ofstream(elsewhere / "keep.txt") << "keep";
    std::ofstream(home / "Stelvane" / "settings.json") << "{}";
    std::ofstream(tmp / "stelvane-file.tmp") << "x";
    std::ofstream(tmp / "stelvane-dir" / "inner" / "f") << "x";
    std::ofstream(tmp / "other.tmp") << "x";
    fs::create_directory_symlink(elsewhere, tmp / "stelvane-link");

    TransparentOverlay& overlay = make_overlay(false, false, false);
    const std::string out = stdout_of([&] { OverlayCache::clear_cache(overlay, {tmp.string(), home.string()}); });

    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "stelvane-link")));
    EXPECT_FALSE(fs::exists(tmp / "stelvane-file.tmp"));
    EXPECT_FALSE(fs::exists(tmp / "stelvane-dir"));
    EXPECT_FALSE(fs::exists(home / "Stelvane" / ".cache"));
    // Only the cache goes: the folder's other files, other caches and what a link pointed at stay.
    EXPECT_TRUE(fs::exists(home / "Stelvane" / "settings.json"));
    EXPECT_TRUE(fs::exists(home / ".cache" / "other"));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
    EXPECT_TRUE(fs::exists(tmp / "other.tmp"));
    EXPECT_TRUE(fs::exists(tmp / ("stelvane-" + std::to_string(::getuid()))));
    for (const char* line :
         {"[CACHE] Limpiando cache de la aplicación...\n", "[CACHE] ✓ Archivo temporal eliminado: stelvane-file.tmp\n",
          "[CACHE] ✓ Directorio temporal eliminado: stelvane-dir\n", "[CACHE] ✅ Cache limpiado exitosamente\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    ASSERT_EQ(tray_->balloons.size(), 1u);
    EXPECT_EQ(tray_->balloons[0], std::make_tuple(tr("notify.title_client"), tr("notify.cache_cleared"),
                                                  TrayBalloonIcon::information, 3000));
}

// A sweep that could not take everything is not reported as a success; a
// temporary folder that cannot be read is the error balloon.
TEST_F(OverlayCacheTest, WhatCouldNotBeClearedIsNotReportedAsCleared) {
    TransparentOverlay& overlay = make_overlay(false, false, false);
    TempDir sandbox;
    const fs::path tmp = sandbox.file("tmp"), home = sandbox.file("home");
    fs::create_directories(tmp / "stelvane-locked" / "inner");
    fs::create_directories(home);
    std::ofstream(tmp / "stelvane-locked" / "inner" / "f") << "x";
    // A folder whose entries cannot be removed: read-only for an ordinary
    // account; as root (whom no mode stops) a mount point inside it, which
    // cannot be removed while mounted.
    const fs::path inner = tmp / "stelvane-locked" / "inner";
    const bool root = ::geteuid() == 0;
    bool locked = false;
    if (root) {
        fs::create_directories(inner / "mnt");
        locked = ::mount("cache-test", (inner / "mnt").c_str(), "tmpfs", 0, "size=16k") == 0;
    } else {
        locked = ::chmod(inner.c_str(), 0500) == 0;
    }
    ASSERT_TRUE(locked) << "could not make an entry that cannot be removed";
    const std::string out = stdout_of([&] { OverlayCache::clear_cache(overlay, {tmp.string(), home.string()}); });
    if (root)
        ::umount((inner / "mnt").c_str());
    else
        ::chmod(inner.c_str(), 0700);
    EXPECT_NE(out.find("[CACHE] ⚠️ No se pudo eliminar stelvane-locked"), std::string::npos) << out;
    EXPECT_EQ(out.find("[CACHE] ✅ Cache limpiado exitosamente"), std::string::npos) << out;
    ASSERT_EQ(tray_->balloons.size(), 1u);
    EXPECT_EQ(std::get<2>(tray_->balloons[0]), TrayBalloonIcon::warning);
    tray_->balloons.clear();

    LogCapture logs;
    OverlayCache::clear_cache(overlay, {sandbox.file("missing"), home.string()});
    EXPECT_TRUE(logs.contains_substring("[CACHE] Error limpiando cache: ")) << logs.dump();
    ASSERT_EQ(tray_->balloons.size(), 1u);
    EXPECT_EQ(std::get<0>(tray_->balloons[0]), tr("notify.title_client"));
    EXPECT_EQ(std::get<1>(tray_->balloons[0]).rfind("Error limpiando cache: ", 0), 0u)
        << std::get<1>(tray_->balloons[0]);
    EXPECT_EQ(std::get<2>(tray_->balloons[0]), TrayBalloonIcon::critical);
    EXPECT_EQ(std::get<3>(tray_->balloons[0]), 5000);
}

}  // namespace
}  // namespace island_test
}  // namespace stelvane
