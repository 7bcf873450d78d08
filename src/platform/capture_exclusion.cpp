#include "platform/capture_exclusion.h"

#include <QWidget>
#include <mutex>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "platform/service_slot.h"

namespace stelvane {

namespace {

#ifdef Q_OS_WIN
class WindowsCaptureExclusion final : public CaptureExclusion {
public:
    CaptureSystem system() const override { return CaptureSystem::Windows; }
    CaptureExclusionResult apply(QWidget* widget) override {
        if (!widget) return {CaptureExclusionStatus::Failed, "no widget"};
        // Asking for the id creates the native window when there is none yet.
        const HWND hwnd = reinterpret_cast<HWND>(widget->winId());
        // WDA_EXCLUDEFROMCAPTURE; no fallback to the monitor-only affinity.
        if (SetWindowDisplayAffinity(hwnd, 0x11)) return {CaptureExclusionStatus::Applied, {}};
        return {CaptureExclusionStatus::Refused, {}};
    }
};
#endif

// X11 and Wayland offer no per-window capture exclusion.
class UnsupportedCaptureExclusion final : public CaptureExclusion {
public:
    CaptureSystem system() const override { return CaptureSystem::Other; }
    CaptureExclusionResult apply(QWidget*) override { return {CaptureExclusionStatus::Unsupported, {}}; }
};

}  // namespace

std::unique_ptr<CaptureExclusion> make_platform_capture_exclusion() {
#ifdef Q_OS_WIN
    return std::make_unique<WindowsCaptureExclusion>();
#else
    return std::make_unique<UnsupportedCaptureExclusion>();
#endif
}

CaptureExclusion& capture_exclusion() {
    return *lasting_service_slot<CaptureExclusion>().get_or_make(make_platform_capture_exclusion);
}

void set_capture_exclusion(std::shared_ptr<CaptureExclusion> instance) {
    lasting_service_slot<CaptureExclusion>().replace(std::move(instance));
}

}  // namespace stelvane
