#pragma once
// Exclusion of a native window from screen capture (recording, streaming and
// screen-sharing tools keep seeing the desktop without it). Windows sets the
// window's display affinity, macOS its sharing type; X11 and Wayland have no
// such property, so the Linux layer says so instead of pretending.
#include <memory>
#include <string>

class QWidget;

namespace stelvane {

enum class CaptureExclusionStatus {
    Applied,      // the window is now excluded
    Refused,      // the system call said no (Windows before 10 version 2004)
    NoWindow,     // no native window holds the widget yet (macOS); nothing done
    Unsupported,  // this platform cannot exclude windows from capture
    Failed,       // something went wrong on the way; see error
};

enum class CaptureSystem { Windows, MacOS, Other };

struct CaptureExclusionResult {
    CaptureExclusionStatus status = CaptureExclusionStatus::Unsupported;
    std::string error;
};

class CaptureExclusion {
public:
    virtual ~CaptureExclusion() = default;
    virtual CaptureSystem system() const = 0;
    // User-interface thread. May create the widget's native window.
    virtual CaptureExclusionResult apply(QWidget* widget) = 0;
};

// The implementation of the platform the program was built for.
std::unique_ptr<CaptureExclusion> make_platform_capture_exclusion();

// The process-wide instance used by the program (the platform's unless a test
// installed another). set_capture_exclusion(nullptr) restores the platform's.
CaptureExclusion& capture_exclusion();
void set_capture_exclusion(std::shared_ptr<CaptureExclusion> instance);

}  // namespace stelvane
