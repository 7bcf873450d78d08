#pragma once
// The web windows the island opens: the connect wizard and the preferences
// page in embedded windows (at most one of each; asking again brings the open
// one to the front), and the web console in Chrome, by hand or once per stream
// by itself when the streamer wants it. One per overlay, a child of it, found
// through of(). UI thread only.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

namespace stelvane {

class ConnectWindow;
class PreferencesWindowApi;
class TransparentOverlay;

class OverlayWebWindows final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayWebWindows)

public:
    static OverlayWebWindows& of(TransparentOverlay& overlay);

    void open_connect();
    void open_preferences(const std::string& route = "/preferences");
    void open_dashboard() { open_preferences("/preferences"); }
    void open_mossgarden_dashboard();

    void set_auto_open_dashboard(bool enabled);
    void _maybe_auto_open_console(const std::string& stream_id);
    void forget_auto_opened_console() { _console_auto_opened_stream_id.reset(); }
    const std::optional<std::string>& console_auto_opened_stream_id() const { return _console_auto_opened_stream_id; }

    ConnectWindow* connect_window() const;
    QWidget* connect_window_widget() const { return connect_window_; }
    QWidget* dashboard_window() const { return dashboard_window_; }
    bool connect_window_open() const;

    // The frontend URLs the windows load, with the token bridge's port when it listens.
    static std::string connect_url(const std::string& base, const std::string& token, std::optional<int> bridge_port);
    static std::string preferences_url(const std::string& base, const std::string& route,
                                       std::optional<int> bridge_port);

private:
    friend class OverlayParts;  // builds the overlay's one instance
    explicit OverlayWebWindows(TransparentOverlay& overlay);
    void balloon(const std::string& text_key, const std::string& error, bool warning, int msecs);
    void bring_forward(QWidget* window);

    TransparentOverlay& overlay_;
    // Guarded pointers: a window's destruction clears the field only while it
    // still holds that window, so a hidden window replaced by a new one cannot
    // clear its successor when it finally goes.
    QPointer<QWidget> connect_window_;
    QPointer<QWidget> dashboard_window_;
    PreferencesWindowApi* dashboard_api_ = nullptr;  // the same object as dashboard_window_, while that lives
    std::optional<std::string> _console_auto_opened_stream_id;
};

}  // namespace stelvane
