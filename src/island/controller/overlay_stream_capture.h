#pragma once
// The overlay's one stream capture host, made on first use as a child of the
// overlay, so every room reaches the same live state through the controller.
// UI thread only.
#include <QObject>
#include <memory>

namespace stelvane {

class StreamCaptureHost;
class StreamCaptureHostView;
class TransparentOverlay;

class OverlayStreamCapture final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayStreamCapture)

public:
    static OverlayStreamCapture& of(TransparentOverlay& overlay);
    ~OverlayStreamCapture() override;

    StreamCaptureHost& host() { return *host_; }

private:
    friend class OverlayParts;  // builds the overlay's one instance
    explicit OverlayStreamCapture(TransparentOverlay& overlay);

    std::unique_ptr<StreamCaptureHostView> view_;
    std::unique_ptr<StreamCaptureHost> host_;
};

}  // namespace stelvane
