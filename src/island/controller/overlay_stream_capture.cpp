/*
 * Connects the stream capture host to the island. OverlayCaptureView turns the host's requests
 * into calls on the overlay, its controller and its tray, and into a dialog or clipboard write
 * where needed. It keeps nothing but the overlay reference and looks the subsystems up on each
 * call, so an absent controller or tray turns the request into a no-op or a false result.
 * OverlayStreamCapture owns both halves, with the view built before the host and destroyed after
 * it.
 */
#include "island/controller/overlay_stream_capture.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "app/helpers/localization.h"
#include "island/hosts/stream_capture_host.h"
#include "island/overlay_parts.h"
#include "island/overlay_subsystems.h"
#include "island/transparent_overlay.h"

namespace stelvane {

namespace {

class OverlayCaptureView final : public StreamCaptureHostView {
public:
    explicit OverlayCaptureView(TransparentOverlay& overlay) : overlay_(overlay) {}
    void inject_island_event(const std::string& event, const Json& payload) override {
        overlay_.inject_island_event(event, payload);
    }
    SimpleWebSocketClient* ws_client() override { return overlay_.ws_client(); }
    void start_connect_sequence() override {
        if (const auto& controller = overlay_.subsystems().controller)
            controller->start_ws_connect_sequence(overlay_, "stream_start", nullptr, false);
    }
    void live_state_changed() override {
        if (const auto& controller = overlay_.subsystems().controller) controller->_sync_live_icon(overlay_);
        // The tray follows once the current slot has finished with it.
        QPointer<TransparentOverlay> overlay(&overlay_);
        // A zero delay runs this on the next pass of the event loop. The overlay is the timer's
        // context and is checked again inside, so a closed island is not touched.
        QTimer::singleShot(0, &overlay_, [overlay] {
            if (overlay && overlay->subsystems().tray)
                overlay->subsystems().tray->_update_tray_connect_action(*overlay);
        });
    }

    // Blocks in a nested event loop until the streamer answers. Cancel is both the default and the
    // escape button, so Enter or closing the box keeps the stream, and only a click on accept
    // returns true.
    bool confirm_disconnect() override {
        QMessageBox box(&overlay_);
        box.setWindowTitle(QString::fromStdString(tr("dialog.disconnect_title")));
        box.setText(QString::fromStdString(tr("dialog.disconnect_body")));
        const std::string icon = overlay_.environment().app_icon_path ? overlay_.environment().app_icon_path() : "";
        // An empty path or a file that does not exist falls back to the style's warning picture.
        if (!icon.empty() && QFileInfo::exists(QString::fromStdString(icon)))
            box.setIconPixmap(QIcon(QString::fromStdString(icon)).pixmap(64, 64));
        else
            box.setIconPixmap(box.style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(64, 64));
        QPushButton* accept = box.addButton(QString::fromStdString(tr("button.accept")), QMessageBox::AcceptRole);
        QPushButton* cancel = box.addButton(QString::fromStdString(tr("button.cancel")), QMessageBox::RejectRole);
        box.setDefaultButton(cancel);
        box.setEscapeButton(cancel);
        box.exec();
        return box.clickedButton() == accept;
    }
    bool show_tray_message(const std::string& title, const std::string& body, bool warning) override {
        const auto& tray = overlay_.subsystems().tray;
        // False also when there is no tray subsystem, so the host can tell that no balloon was
        // shown.
        return tray && tray->show_message(overlay_, title, body, warning, 2000);
    }
    void set_clipboard_text(const std::string& text) override {
        if (QClipboard* clipboard = QApplication::clipboard()) clipboard->setText(QString::fromStdString(text));
    }

private:
    TransparentOverlay& overlay_;
};

}  // namespace

OverlayStreamCapture& OverlayStreamCapture::of(TransparentOverlay& overlay) {
    return overlay.parts().stream_capture();
}

// view_ is declared before host_ in the class, so it already exists when the host receives a
// reference to it; swapping the two fields would break this.
OverlayStreamCapture::OverlayStreamCapture(TransparentOverlay& overlay)
    : QObject(nullptr),
      view_(std::make_unique<OverlayCaptureView>(overlay)),
      host_(std::make_unique<StreamCaptureHost>(*view_, this)) {}

// The host goes first: dropping its capture must not outlive the view it uses.
OverlayStreamCapture::~OverlayStreamCapture() {
    host_.reset();
}

}  // namespace stelvane
