#include "macos/mac_capture_exclusion.h"

#include <QWidget>

#include "base/log.h"

namespace stelvane {

MacCaptureExclusion::MacCaptureExclusion(std::shared_ptr<MacWindowOps> ops) : ops_(std::move(ops)) {}

CaptureExclusionResult MacCaptureExclusion::apply(QWidget* widget) {
    if (!widget) return {CaptureExclusionStatus::Failed, "no widget"};
    if (!ops_) return {CaptureExclusionStatus::Unsupported, {}};
    try {
        // Asking for the id creates the native view when there is none yet;
        // its window exists once the widget has been shown.
        const WId view = widget->winId();
        const MacWindowRef window = view ? ops_->window_of_view(view) : nullptr;
        if (!window) return {CaptureExclusionStatus::NoWindow, {}};
        ops_->set_sharing_type_none(window);
        return {CaptureExclusionStatus::Applied, {}};
    } catch (...) {
        return {CaptureExclusionStatus::Failed, current_exception_message()};
    }
}

}  // namespace stelvane
