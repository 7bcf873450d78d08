/*
 * Presents the overlay to its neighbours through one interface that covers both the window side
 * and the backend side. Calls are passed on with their arguments and results unchanged. Most go to
 * the overlay itself, while a fresh token comes from the backend client and dictation from the
 * subsystems. Nothing is cached, so an answer reflects the overlay at the moment of the call.
 */
#include "island/overlay_hosts_host.h"

#include "island/connection/overlay_backend_client.h"
#include "island/hosts/island_hosts_host.h"
#include "island/transparent_overlay.h"

namespace stelvane {

namespace {

// Holds no state besides the reference, so two of these for one overlay would answer alike.
class OverlayHostsHost final : public IslandHostsHost {
public:
    explicit OverlayHostsHost(TransparentOverlay& overlay) : overlay_(overlay) {}

    // IslandWindowHost
    QWidget& island_window() override { return overlay_.island_window(); }
    // Results given as plain pointers, here and below, stay owned on the overlay's side; callers
    // must not delete them.
    QWebEngineView* web_view() const override { return overlay_.web_view(); }
    IslandWebPage* island_web_page() const override { return overlay_.island_web_page(); }
    bool page_loaded() const override { return overlay_.page_loaded(); }
    bool _webview_available() const override { return overlay_._webview_available(); }
    bool welcome_mode() const override { return overlay_.welcome_mode(); }
    const Json& widget_settings() const override { return overlay_.widget_settings(); }
    // Taken by value and moved on: a caller that moves its settings in causes no copy in this
    // step, and one that passes an lvalue keeps its own.
    void set_widget_settings(Json settings) override { overlay_.set_widget_settings(std::move(settings)); }
    int selected_monitor_index() const override { return overlay_.selected_monitor_index(); }
    // The index goes on as given; no range is applied at this level.
    void set_selected_monitor_index(int index) override { overlay_.set_selected_monitor_index(index); }
    const OverlayEnvironment& environment() const override { return overlay_.environment(); }
    IslandNativeConfig* native_config() const override { return overlay_.native_config(); }
    bool overlay_shut_down() const override { return overlay_.overlay_shut_down(); }
    OverlayTimers& timers() override { return overlay_.timers(); }
    bool stream_live() override { return overlay_.stream_live(); }
    OverlayWindowBehaviour& window_behaviour() override { return overlay_.window_behaviour(); }
    OverlayVibrancy* vibrancy() const override { return overlay_.vibrancy(); }
    IslandStacking& stacking() override { return overlay_.stacking(); }
    IslandWindowEvents& window_events() override { return overlay_.window_events(); }

    // IslandHostsHost
    void inject_island_event(const std::string& event, const Json& payload) override {
        overlay_.inject_island_event(event, payload);
    }
    SimpleWebSocketClient* ws_client() const override { return overlay_.ws_client(); }
    std::shared_ptr<BackendClientCore> client_core() const override { return overlay_.client_core(); }
    // Asks the backend client on each call instead of keeping a token here, so a caller should ask
    // again when it needs one rather than store the last. The result is optional, and an empty one
    // has to be handled.
    std::optional<std::string> fresh_backend_token() override {
        return OverlayBackendClient::of(overlay_).get_fresh_jwt();
    }
    const Json& chat_widget_settings() const override { return overlay_.chat_widget_settings(); }
    void set_chat_widget_settings(Json settings) override { overlay_.set_chat_widget_settings(std::move(settings)); }
    std::string ui_language() const override { return overlay_.ui_language(); }
    int server_port() const override { return overlay_.server_port(); }
    // The overlay's result is returned as it is, here and in the two conversation calls below, so
    // a caller can tell a false outcome from a true one.
    bool send_conversation_message_from_ui(const std::string& text, const std::string& attachment_json) override {
        return overlay_.send_conversation_message_from_ui(text, attachment_json);
    }
    bool send_conversation_approval_from_ui(const std::string& approval_id, bool approved,
                                            bool remember_for_action) override {
        return overlay_.send_conversation_approval_from_ui(approval_id, approved, remember_for_action);
    }
    bool request_conversation_commands_from_ui() override { return overlay_.request_conversation_commands_from_ui(); }
    // Borrowed from the shared pointer in the subsystems: null when that member is empty, and
    // valid only as long as some shared pointer still holds the object.
    OverlayDictationHost* dictation() const override { return overlay_.subsystems().dictation.get(); }

private:
    // A reference, not ownership: the overlay has to outlive this host.
    TransparentOverlay& overlay_;
};

}  // namespace

// The caller gets sole ownership. Construction only stores the reference and makes no call on the
// overlay.
std::unique_ptr<IslandHostsHost> make_overlay_hosts_host(TransparentOverlay& overlay) {
    return std::make_unique<OverlayHostsHost>(overlay);
}

}  // namespace stelvane
