/*
 * Shows a non-modal error box and sends its outcome through one handler, on_finished. That handler
 * tells a close caused by a restored connection from a Retry, which restarts the connect sequence,
 * and from the remaining outcomes, which ask the application to quit. When the restarted sequence
 * runs out of retries, its callback shows a new box.
 */
#include "island/connection/overlay_retry_dialog.h"

#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>

#include "app/helpers/localization.h"
#include "backend/backend_client_core.h"
#include "backend/simple_websocket_client.h"
#include "base/guard.h"
#include "base/log.h"
#include "island/connection/island_connection_events.h"
#include "island/connection/island_connection_host.h"
#include "island/connection/overlay_connect_sequence.h"

namespace stelvane {

OverlayRetryDialog& OverlayRetryDialog::of(IslandConnectionHost& host) {
    return host.retry_dialog();
}

OverlayRetryDialog::OverlayRetryDialog(IslandConnectionHost& host) : QObject(nullptr), host_(host) {}

// initial changes the message text and nothing else.
void OverlayRetryDialog::_show_websocket_retry_dialog(bool initial) {
    const std::string message = stelvane::tr(initial ? "dialog.ws_retry_initial" : "dialog.ws_retry_reconnect");
    auto* box = new QMessageBox(&host_.island_window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Critical);
    box->setWindowTitle(QString::fromStdString(stelvane::tr("dialog.ws_retry_title")));
    box->setText(QString::fromStdString(stelvane::tr("dialog.ws_retry_question", {{"message", message}})));
    box->setStandardButtons(QMessageBox::Retry | QMessageBox::Close);
    box->setDefaultButton(QMessageBox::Retry);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    if (const auto& icon_path = host_.environment().app_icon_path) {
        const QString icon = QString::fromStdString(icon_path());
        if (QFileInfo::exists(icon)) box->setWindowIcon(QIcon(icon));
    }
    box->setModal(false);
    // The box deletes itself on close, so the member is a QPointer, which turns null by itself and
    // cannot dangle.
    _retry_dialog = box;
    connect(box, &QMessageBox::finished, this,
            [this](int result) { guarded("retry dialog finished", [&] { on_finished(result); }); });
    box->show();
}

void OverlayRetryDialog::close_for_restored_connection() {
    if (!_retry_dialog || !_retry_dialog->isVisible()) return;
    // Set before close(), because finished reaches on_finished during that call with a result
    // other than Retry; without the flag the application would quit.
    _closing_dialog_due_to_connection = true;
    QMessageBox* box = _retry_dialog;
    _retry_dialog = nullptr;
    box->close();
    print_line("[WEBVIEW] ✅ Conexión restablecida - diálogo cerrado");
}

void OverlayRetryDialog::on_finished(int result) {
    _retry_dialog = nullptr;
    if (_closing_dialog_due_to_connection) {
        _closing_dialog_due_to_connection = false;
        return;
    }
    SimpleWebSocketClient* client = host_.ws_client();
    // Retry without a client falls through to the quit below.
    if (result == QMessageBox::Retry && client) {
        BackendConnectionState& state = client->core().connection();
        state.set_reconnect_attempts(0);
        state.set_transport_error_retry_count(0);
        state.set_failure_dialog_emitted(false);
        OverlayConnectSequence& sequence = host_.connect_sequence();
        // Aborting moves the generation on even when no sequence is active, so leftover polls and
        // timers do nothing.
        sequence._abort_ws_connect_sequence("reintento desde diálogo");
        QPointer<OverlayRetryDialog> self(this);
        sequence._start_ws_connect_sequence(
            "Reconexión manual",
            [self] {
                // Runs later from the sequence's poll, when this dialog object may already be
                // gone.
                if (self) self->_show_websocket_retry_dialog(true);
            },
            true);
        return;
    }
    print_line("[WEBVIEW] Usuario cerró diálogo de error - saliendo de la aplicación");
    emit host_.connection_events().quit_wanted();
}

}  // namespace stelvane
