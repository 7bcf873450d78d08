#pragma once
// The island's own cache clearing: the program's temporary entries and the
// cache folder ~/Stelvane/.cache, with "[CACHE]" console lines, then a balloon
// that says how it went. UI thread.
namespace stelvane {

class TransparentOverlay;
struct CacheFolders;

class OverlayCache final {
public:
    static void clear_cache(TransparentOverlay& overlay);
    static void clear_cache(TransparentOverlay& overlay, const CacheFolders& folders);
};

}  // namespace stelvane
