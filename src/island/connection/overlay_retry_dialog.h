#pragma once
// The non-modal retry-or-close dialog after a connect sequence gave up. Only
// its own Retry opens it again (Retry starts the sequence "Reconexión
// manual", whose exhaustion brings the dialog back); Close quits the
// application; a connection that comes back closes it without either. UI thread.
#include <QMessageBox>
#include <QObject>
#include <QPointer>

namespace stelvane {

class IslandConnectionHost;

class OverlayRetryDialog final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayRetryDialog)

public:
    // The overlay's own, as its connection host holds it.
    static OverlayRetryDialog& of(IslandConnectionHost& host);
    explicit OverlayRetryDialog(IslandConnectionHost& host);

    void _show_websocket_retry_dialog(bool initial = false);
    // The connection came back: closes an open dialog, which then neither retries nor quits.
    void close_for_restored_connection();
    QMessageBox* dialog() const { return _retry_dialog; }

private:
    void on_finished(int result);

    IslandConnectionHost& host_;
    QPointer<QMessageBox> _retry_dialog;
    bool _closing_dialog_due_to_connection = false;
};

}  // namespace stelvane
