// The handler table: every backend event name bound to its handler, registered
// once on the one Socket.IO client. Handlers run on the Socket.IO client's one
// handler thread in arrival order; they hold the core only while they run.
#include "backend/backend_handler_table.h"

#include <optional>
#include <string>

#include "backend/backend_client_core.h"
#include "backend/backend_event_handlers.h"
#include "backend/backend_event_names.h"
#include "backend/backend_preferences.h"
#include "backend/client_tool_dispatcher.h"
#include "backend/desktop_tool_entries.h"
#include "base/log.h"
#include "net/socketio_client.h"

namespace stelvane {

namespace {

using Args = SocketIOClient::Args;
using Handler = void (BackendEventHandlers::*)(BackendClientCore&, const Json&);
using FamilyHandler = void (BackendEventHandlers::*)(BackendClientCore&, const std::string&, const Json&);

// The static null gives the returned reference something that outlives the call when an event
// carries no arguments. Otherwise the reference points into args, so it must not be kept after the
// handler returns.
const Json& first_argument(const Args& args) {
    static const Json none;
    return args.empty() ? none : args.front();
}

void log_unhandled(const std::string& event) {
    log_debug("[WS_CLIENT] Sin manejador instalado para %s", {Json(event)});
}

// Tool answers go out on the client's one Socket.IO client while it is
// connected; once the client is gone they are dropped like during an outage.
ClientToolDispatcher::Transport tool_transport(const std::weak_ptr<BackendClientCore>& weak) {
    // The closures below are stored in the desktop tools, which are reached through the core
    // itself. They capture weak pointers so that the stored transport does not keep the core
    // alive.
    ClientToolDispatcher::Transport t;
    t.connected = [weak] {
        auto core = weak.lock();
        // The order matters: the core is tested first, then its Socket.IO client, and only then is
        // the connection asked for its state.
        return core && core->sio() && core->connection().connected();
    };
    t.send = [weak](const Json& payload, std::string* error) {
        auto core = weak.lock();
        if (!core) {
            // The error text is optional, so it is written only when the caller passed somewhere
            // to put it; the false result reports the failure either way.
            if (error) *error = "client gone";
            return false;
        }
        return core->emit_event("tool:result", &payload, error);
    };
    return t;
}

}  // namespace

// Call this once per client. If the core has already expired, the event entries are still
// registered, but the tool set-up in the middle is skipped.
void register_handler_table(SocketIOClient& s, const std::weak_ptr<BackendClientCore>& weak) {
    // Runs body with the core, if it still exists.
    auto with_core = [weak](auto body) {
        // The closure outlives this function, so weak and body are copied into it. The locked
        // pointer is held until body returns, which keeps the core alive for the whole handler
        // even if its last other owner lets go meanwhile.
        return [weak, body](const Args& args) {
            if (auto core = weak.lock()) body(*core, args);
        };
    };
    // Captures by reference are enough here because bind is called only during registration. The
    // entry it stores copies the event name and the member pointer instead.
    auto bind = [&](const std::string& event, Handler handler) {
        s.on(event, with_core([event, handler](BackendClientCore& c, const Args& args) {
                 // The handlers are looked up at each event, not at registration, so the table can
                 // be filled before they are installed. Until then an event is logged at debug
                 // level and dropped.
                 auto h = c.handlers();
                 if (!h) return log_unhandled(event);
                 ((*h).*handler)(c, first_argument(args));
             }));
    };
    // Each member of a family gets its own forwarding entry that names it.
    auto bind_family = [&](const std::string& event, FamilyHandler handler) {
        // Same lookup as in bind, with the name passed on: "conversation:error" reaches
        // _on_conversation_event with that string as its event argument, which is how one method
        // tells the members of its family apart.
        s.on(event, with_core([event, handler](BackendClientCore& c, const Args& args) {
                 auto h = c.handlers();
                 if (!h) return log_unhandled(event);
                 ((*h).*handler)(c, event, first_argument(args));
             }));
    };

    s.on_connect([weak] {
        if (auto c = weak.lock()) c->events()._on_connect();
    });
    s.on_disconnect([weak](const std::string& reason) {
        // An empty reason becomes nullopt, so the connection events see either a real text or no
        // reason at all.
        if (auto c = weak.lock())
            c->events()._on_disconnect(reason.empty() ? std::nullopt : std::optional<std::string>(reason));
    });
    s.on_connect_error([weak](const Json& data) {
        if (auto c = weak.lock()) c->events()._on_connect_error(data);
    });
    // The reconnect entries and the heartbeat go to the connection events object rather than
    // through bind, so they work even while no handlers are installed.
    s.on("reconnect",
         with_core([](BackendClientCore& c, const Args& a) { c.events()._on_reconnect(first_argument(a)); }));
    s.on("reconnect_attempt",
         with_core([](BackendClientCore& c, const Args& a) { c.events()._on_reconnect_attempt(first_argument(a)); }));
    s.on("reconnect_error",
         with_core([](BackendClientCore& c, const Args& a) { c.events()._on_reconnect_error(first_argument(a)); }));
    s.on("reconnect_failed", with_core([](BackendClientCore& c, const Args&) { c.events()._on_reconnect_failed(); }));
    bind("nba:received", &BackendEventHandlers::_on_nba);
    bind("status:response", &BackendEventHandlers::_on_status);
    s.on("heartbeat",
         with_core([](BackendClientCore& c, const Args& a) { c.events()._on_heartbeat(first_argument(a)); }));
    // Both names share one free function, which is not told which of the two arrived.
    for (const char* event : {"preferences:current", "preferences:updated"}) {
        s.on(event, with_core([](BackendClientCore& c, const Args& a) { _on_preferences(c, first_argument(a)); }));
    }
    // The transport and the tool entries are set before "tool:execute" is bound below, so the
    // first request arriving through that entry already finds both in place.
    if (auto core = weak.lock()) {
        core->desktop_tools().tools().set_transport(tool_transport(weak));
        register_desktop_tool_entries(core->desktop_tools().tools(), weak);
    }
    s.on("tool:execute", with_core([](BackendClientCore& c, const Args& a) {
             c.desktop_tools().tools()._on_tool_execute(first_argument(a));
         }));
    // The two name arrays drive these loops, so a name added to an array is bound without any
    // change here.
    for (const char* event : CONVERSATION_EVENTS) bind_family(event, &BackendEventHandlers::_on_conversation_event);
    for (const char* event : CHAT_RELAY_EVENTS) bind_family(event, &BackendEventHandlers::_on_chat_widget_event);
    bind("twitch:reauth:completed", &BackendEventHandlers::_on_twitch_reauth_completed);
    bind("twitch:reauth:required", &BackendEventHandlers::_on_twitch_reauth_required);
    bind("engagement:response", &BackendEventHandlers::_on_engagement_response);
    bind("engagement:update", &BackendEventHandlers::_on_engagement_update);
    bind("engagement:error", &BackendEventHandlers::_on_engagement_error);
    bind("stream:active", &BackendEventHandlers::_on_stream_active);
    bind("stream:inactive", &BackendEventHandlers::_on_stream_inactive);
    bind("stream:error", &BackendEventHandlers::_on_stream_error);
    bind("stream:capture:state", &BackendEventHandlers::_on_remote_capture_state);
    bind("interview:open", &BackendEventHandlers::_on_interview_open);
    bind("interview:round", &BackendEventHandlers::_on_interview_round);
    bind("interview:complete", &BackendEventHandlers::_on_interview_complete);
    bind("interview:error", &BackendEventHandlers::_on_interview_error);
    bind("update-stream-params", &BackendEventHandlers::_on_update_stream_params);
    // Like the bound handlers, the catch-all gets only the first argument, or null when there is
    // none. It does not depend on installed handlers.
    s.on_any([weak](const std::string& event, const Args& args) {
        if (auto c = weak.lock()) c->handoff()._on_any_event(event, first_argument(args));
    });
}

}  // namespace stelvane
