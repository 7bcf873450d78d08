#pragma once
// Capture exclusion on macOS: the native window's sharing type set to none,
// so screenshots, recordings and screen sharing leave it out. The AppKit call
// is MacWindowOps'; a widget without a native window yet is left alone.
// User-interface thread.
#include <memory>

#include "macos/mac_window_ops.h"
#include "platform/capture_exclusion.h"

namespace stelvane {

class MacCaptureExclusion final : public CaptureExclusion {
public:
    explicit MacCaptureExclusion(std::shared_ptr<MacWindowOps> ops);
    CaptureSystem system() const override { return CaptureSystem::MacOS; }
    CaptureExclusionResult apply(QWidget* widget) override;

private:
    std::shared_ptr<MacWindowOps> ops_;
};

}  // namespace stelvane
