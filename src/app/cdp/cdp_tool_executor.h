#pragma once
// The desktop side of the agent's browser tool: keeps its settings, makes sure
// a Chrome with remote debugging answers on the loopback interface (starting
// one where allowed), chooses the page target, and runs one browser action at
// a time over the DevTools protocol, answering each with a result record.
//
// Threads: execute_action runs on a tool request's worker thread and holds
// _lock for the whole action; update_config may run at the same time on any
// thread and never waits for an action (the settings have a small lock of
// their own, and an action works on the values it read when it needed them).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace stelvane {

class DevToolsConnection;
class DocumentRequestGuard;

// update_config's arguments; each left out keeps its setting.
struct CdpConfigUpdate {
    std::optional<std::string> host;  // replaces when not empty
    std::optional<int> port;          // replaces when not 0
    std::optional<bool> auto_launch;
    std::optional<bool> headless;
    std::optional<std::string> user_data_dir;
};

// Why no browser can be driven: auto launch off and nothing listening; auto
// launch on but no Chrome could be started; started but never answered
// (followed by the port and ".").
inline constexpr const char* CDP_UNAVAILABLE_AUTO_LAUNCH_OFF =
    "CDP no disponible. Habilita lanzamiento automático o inicia Chrome con --remote-debugging-port.";
inline constexpr const char* CDP_UNAVAILABLE_NO_CHROME =
    "CDP no disponible. No se encontró Chrome o no se pudo iniciar: instala Google Chrome o Chromium, o inicia "
    "Chrome con --remote-debugging-port.";
inline constexpr const char* CDP_UNAVAILABLE_NO_ANSWER_PREFIX =
    "CDP no disponible. Chrome se inició pero no respondió en el puerto de depuración ";

// How the executor reaches the machine; the defaults are the Chrome launcher's.
struct CdpExecutorHooks {
    std::function<bool(const std::string& host, int port)> probe;
    std::function<bool(int port, bool headless, const std::optional<std::string>& user_data_dir)> launch;
    std::function<void(double seconds)> sleep;
};

// Judges the address of the page the executor drives: asked for every
// document the tab requests (the request is failed in the browser when the
// gate refuses it), before every action and again once an action that can
// leave the page has landed. Kept between actions, so it must not refer to
// anything that may die before the executor.
using PageUrlGate = std::function<bool(const std::string& url)>;

class CDPToolExecutor final {
public:
    static constexpr int LAUNCH_POLLS = 40;
    static constexpr double LAUNCH_POLL_PAUSE_SEC = 0.25;
    static constexpr int HTTP_TIMEOUT_MS = 5000;

    struct Settings {
        std::string host;
        int port = 9222;
        bool auto_launch = false;
        bool headless = true;
        std::optional<std::string> user_data_dir;
    };

    explicit CDPToolExecutor(std::string host = "127.0.0.1", int port = 9222, bool auto_launch = false,
                             bool headless = true, std::optional<std::string> user_data_dir = std::nullopt,
                             CdpExecutorHooks hooks = {});
    // Closes the tab its document guard watches (the tab an action under a gate opened).
    ~CDPToolExecutor();
    CDPToolExecutor(const CDPToolExecutor&) = delete;
    CDPToolExecutor& operator=(const CDPToolExecutor&) = delete;

    // Any thread; also forgets the page target, always. The forgotten tab
    // stays guarded until the next action, which closes it.
    void update_config(const CdpConfigUpdate& update = {});

    // One browser action; every ordinary failure becomes
    // {success: false, action, error}. Worker thread. `navigate` loads only
    // http and https addresses (others: the refusal below, the browser not
    // touched). With a gate, a document request the gate refuses (during the
    // action or since the one before) and a page the gate refuses are left
    // for about:blank and the action answered
    // {success: false, action, error, code: "URL_NOT_ALLOWED", url}; so is
    // an action whose command failed because a refused document's error page
    // replaced the page under it.
    Json execute_action(const std::string& action, const Json& params, const PageUrlGate& gate = {});

    Settings settings() const;
    std::optional<int> managed_port() const;
    std::optional<std::string> target_ws_url() const;
    std::int64_t next_id() const { return _next_id.load(); }

private:
    int _pick_free_port();
    // False with the reason the streamer reads in `why`.
    bool _ensure_debugger_available(std::string* why = nullptr);
    Json _http_json(const std::string& path, const std::string& method = "GET");
    std::string _ensure_target_ws_url();
    void _activate_browser_window();

    Json _send_command(DevToolsConnection& ws, const std::string& method, const Json& params = Json());
    Json _js_eval(DevToolsConnection& ws, const std::string& expression);
    void _wait_ready_state(DevToolsConnection& ws, double timeout_sec = 10.0);
    Json _execute_action_async(const std::string& action, const Json& params, const PageUrlGate& gate);
    // The action itself, on the open connection.
    Json run_action(DevToolsConnection& ws, const std::string& action, const Json& params, std::int64_t wait_ms,
                    const PageUrlGate& gate);
    // The refusal record when the page's current address fails the gate (it is
    // then left for about:blank); null when the page may be driven.
    Json refuse_page_if_not_allowed(DevToolsConnection& ws, const std::string& action, const PageUrlGate& gate);
    Json refusal(DevToolsConnection& ws, const std::string& action, const std::string& url);
    // The tab's document guard, in place (and given this gate) before the
    // action's first command; the guard of a tab given up for another closes it.
    void guard_documents(const std::string& target, const PageUrlGate& gate);
    // The first address the guard refused since the last look; empty when none.
    std::string take_refused_document();

    Json navigate(DevToolsConnection& ws, const std::string& action, const Json& params, std::int64_t wait_ms);
    // The pause after an action; with a guard it ends as soon as a document is refused.
    void pause_ms(std::int64_t ms);

    CdpExecutorHooks hooks_;
    mutable std::mutex settings_m_;  // guards the fields below up to _target_ws_url
    Settings settings_;
    std::optional<std::string> _target_ws_url;
    std::optional<int> _managed_port;  // touched only while _lock is held
    std::atomic<std::int64_t> _next_id{1};
    std::mutex _lock;
    std::unique_ptr<DocumentRequestGuard> guard_;  // touched only while _lock is held
    std::vector<std::string> refused_documents_;   // taken from guard_, not yet answered for; under _lock
};

}  // namespace stelvane
