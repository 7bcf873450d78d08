#include "island/controller/overlay_stream_capture.h"

#include "island/hosts/stream_capture_host.h"
#include "island/overlay_parts.h"
#include "island/transparent_overlay.h"

namespace stelvane {

OverlayStreamCapture& OverlayStreamCapture::of(TransparentOverlay& overlay) {
    return overlay.parts().stream_capture();
}

OverlayStreamCapture::OverlayStreamCapture(TransparentOverlay& overlay)
    : QObject(nullptr),
      view_(overlay_stream_capture_view(overlay)),
      host_(std::make_unique<StreamCaptureHost>(*view_, this)) {}

// The host goes first: dropping its capture must not outlive the view it uses.
OverlayStreamCapture::~OverlayStreamCapture() {
    host_.reset();
}

}  // namespace stelvane
