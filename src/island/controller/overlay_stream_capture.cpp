#include "island/controller/overlay_stream_capture.h"

#include "island/hosts/stream_capture_host.h"
#include "island/transparent_overlay.h"

namespace stelvane {

OverlayStreamCapture& OverlayStreamCapture::of(TransparentOverlay& overlay) {
    auto* found = overlay.findChild<OverlayStreamCapture*>(QString(), Qt::FindDirectChildrenOnly);
    return found ? *found : *new OverlayStreamCapture(overlay);
}

OverlayStreamCapture::OverlayStreamCapture(TransparentOverlay& overlay)
    : QObject(&overlay),
      view_(overlay_stream_capture_view(overlay)),
      host_(std::make_unique<StreamCaptureHost>(*view_, this)) {}

// The host goes first: dropping its capture must not outlive the view it uses.
OverlayStreamCapture::~OverlayStreamCapture() {
    host_.reset();
}

}  // namespace stelvane
