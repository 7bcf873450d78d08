/*
 * Keeps a process-wide list of weak references to capture cores and sweeps leftover capture
 * folders off the disk. Registration and the quit share the list under one mutex. The sweep does
 * not consult the list and goes by the folder name's prefix, so it has to run before this process
 * makes capture folders of its own.
 */
#include "app/modules/stream_capture_folders.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "app/modules/stream_capture_core.h"
#include "base/log.h"

namespace stelvane {

namespace fs = std::filesystem;

namespace {

std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}

std::vector<std::weak_ptr<StreamCaptureCore>>& registry() {
    static std::vector<std::weak_ptr<StreamCaptureCore>> r;
    return r;
}

}  // namespace

void register_stream_capture(const std::shared_ptr<StreamCaptureCore>& core) {
    std::lock_guard<std::mutex> l(registry_mutex());
    auto& r = registry();
    // Entries of destroyed cores are dropped on each registration, so the list does not grow with
    // every capture ever made.
    r.erase(std::remove_if(r.begin(), r.end(), [](const auto& w) { return w.expired(); }), r.end());
    r.push_back(core);
}

void end_all_stream_captures() {
    std::vector<std::shared_ptr<StreamCaptureCore>> live;
    {
        std::lock_guard<std::mutex> l(registry_mutex());
        for (const auto& w : registry())
            if (auto core = w.lock()) live.push_back(std::move(core));
        registry().clear();
    }
    // Runs outside the registry lock; the shared_ptrs in live keep each core in existence until
    // its end_now has returned.
    for (const auto& core : live) core->end_now();
}

int remove_stale_stream_capture_folders(const std::string& temp_root) {
    std::error_code ec;
    const fs::path root = temp_root.empty() ? fs::temp_directory_path(ec) : fs::path(temp_root);
    if (root.empty()) return 0;
    int removed = 0;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // rfind with position 0 matches only at the start of the name, which makes it a prefix
        // test.
        if (name.rfind(STREAM_CAPTURE_FOLDER_PREFIX, 0) != 0) continue;
        // A link is not ours to follow: only a real folder is a capture folder.
        std::error_code kind_error;
        if (!fs::is_directory(it->symlink_status(kind_error)) || kind_error) continue;
        std::error_code remove_error;
        fs::remove_all(it->path(), remove_error);
        if (remove_error) {
            log_warning("[STREAM_CAPTURE] No se pudo eliminar la carpeta de captura anterior %s: %s",
                        {it->path().string(), remove_error.message()});
            continue;
        }
        log_info("[STREAM_CAPTURE] Carpeta de captura anterior eliminada: %s", {it->path().string()});
        ++removed;
    }
    return removed;
}

}  // namespace stelvane
