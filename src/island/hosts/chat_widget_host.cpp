#include "island/hosts/chat_widget_host.h"

#include <optional>

#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWidget>
#include <array>

#include "app/helpers/chat_widget_config.h"
#include "app/helpers/localization.h"
#include "app/helpers/screen_list.h"
#include "app/helpers/widget_preferences.h"
#include "app/ui/chat_widget_overlay.h"
#include "backend/simple_websocket_client.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/py_values.h"
#include "island/hosts/overlay_dictation_host.h"
#include "island/window/island_stacking.h"
#include "macos/chat_glass_sync.h"

namespace stelvane {

namespace {

bool is_settings_event(const std::string& event) {
    return event == "twitch:chat:settings:ack" || event == "twitch:chat:settings:current";
}

bool enabled_in(const Json& settings) {
    return chat_setting_enabled(settings);
}

}  // namespace

ChatWidgetHost::ChatWidgetHost(PanelFactory factory) : factory_(std::move(factory)) {
    if (!factory_) {
        factory_ = [](IslandHostsHost& overlay, const std::string& html_url, const Json& settings,
                      ChatWidgetCallbacks callbacks) -> ChatWidgetPanel* {
            return new ChatWidgetOverlay(html_url, settings, std::move(callbacks), &overlay.island_window(),
                                         overlay.environment().system_name);
        };
    }
}

ChatWidgetHost::~ChatWidgetHost() {
    delete glass_sync_.data();
}

ChatWidgetCallbacks ChatWidgetHost::callbacks_for(IslandHostsHost& overlay) {
    // Each callback reaches the overlay, not a snapshot of its fields; the
    // panel is the overlay's child, so it never outlives it.
    IslandHostsHost* o = &overlay;
    ChatWidgetCallbacks c;
    c.screen_provider = [o]() -> QScreen* {
        QScreen* screen = get_monitor_by_index(Json(o->selected_monitor_index()));
        return screen ? screen : get_primary_screen();
    };
    c.send_channel = [this, o](const std::string& text, const std::string& reply) {
        return send_twitch_chat_message_from_ui(*o, text, reply);
    };
    c.send_copilot = [o](const std::string& text, const std::string& attachment) {
        return o->send_conversation_message_from_ui(text, attachment);
    };
    c.send_approval = [o](const std::string& id, bool approved, bool remember) {
        return o->send_conversation_approval_from_ui(id, approved, remember);
    };
    c.moderate_message = [this, o](const std::string& action, const std::string& user, const std::string& message,
                                   std::int64_t duration, const std::string& reason) {
        return send_twitch_moderation_from_ui(*o, action, user, message, duration, reason);
    };
    c.request_commands = [o] { return o->request_conversation_commands_from_ui(); };
    c.follow_user = [this, o](const std::string& user) { return send_twitch_follow_from_ui(*o, user); };
    c.lookup_user = [this, o](const std::string& login) { return lookup_twitch_user_from_ui(*o, login); };
    c.send_announcement = [this, o](const std::string& message, const std::string& color) {
        return send_twitch_announcement_from_ui(*o, message, color);
    };
    c.update_chat_settings = [this, o](const Json& settings) {
        return send_twitch_chat_settings_from_ui(*o, settings);
    };
    c.execute_builtin_chat_command = [this, o](const std::string& action, const std::string& value) {
        return execute_twitch_chat_command_from_ui(*o, action, value);
    };
    c.request_link_preview = [this, o](const std::string& url, bool include_thumbnail) {
        return request_chat_link_preview_from_ui(*o, url, include_thumbnail);
    };
    c.start_voice_dictation = [this, o](const std::string& lang, const std::optional<std::string>& device) {
        _start_chat_voice_dictation(*o, lang, device);
    };
    c.stop_voice_dictation = [o] {
        if (OverlayDictationHost* d = o->dictation()) d->stop_voice_dictation(*o);
    };
    c.get_system_voice_lang = [o]() -> std::string {
        OverlayDictationHost* d = o->dictation();
        return d ? d->default_voice_lang(*o) : std::string();
    };
    c.settings_changed = [this, o](const Json& settings) { _on_chat_widget_settings_changed(*o, settings); };
    c.close_widget = [this, o] { set_chat_widget_enabled(*o, false); };
    c.geometry_changed = [this, o] { _sync_chat_glass(*o); };
    bind_profile_and_browser_callbacks(c, overlay);
    return c;
}

ChatWidgetPanel* ChatWidgetHost::_create_chat_widget(IslandHostsHost& overlay) {
    if (overlay.welcome_mode() || overlay_shutdown_) return nullptr;
    if (panel_) return panel_;
    const std::string url = "http://127.0.0.1:" + std::to_string(overlay.server_port()) + "/chat-widget.html";
    panel_ = factory_(overlay, url, overlay.chat_widget_settings(), callbacks_for(overlay));
    if (!panel_) return nullptr;
    panel_->set_event_room_listener([this, life = std::weak_ptr<int>(life_), meant = panel_] {
        if (!life.expired() && panel_ == meant) push_held();
    });
    const Json& island = overlay.widget_settings();
    const bool protect = island_setting_content_protection(island);
    if (protect && overlay.environment().apply_content_protection)
        overlay.environment().apply_content_protection(panel_->panel_window(), "chat widget");
    glass_ = glass_factory_ ? glass_factory_(panel_->panel_window(), protect) : nullptr;
    // The filter of an earlier panel watched a window that is gone.
    if (glass_sync_) glass_sync_->deleteLater();
    glass_sync_ = new ChatGlassSync(&overlay.island_window(), [this, o = &overlay] { _sync_chat_glass(*o); });
    panel_->panel_window()->installEventFilter(glass_sync_);
    QPointer<QWidget> alive = panel_->panel_window();
    for (int delay : {APPEARANCE_DELAY_MS, APPEARANCE_LATE_DELAY_MS}) {
        QTimer::singleShot(delay, &overlay.island_window(), [this, o = &overlay, alive] {
            if (alive && panel_ && panel_->panel_window() == alive)
                apply_chat_appearance(*o, normalize_island_appearance(island_setting_appearance(o->widget_settings())));
        });
    }
    // The events of the time without a panel, in arrival order, then the language.
    std::deque<std::pair<std::string, Json>> pending;
    pending.swap(buffer_);
    // The stream the panel's header names goes first: a long time without a
    // panel may have pushed it out of the bounded buffer.
    if (!last_stream_.is_null()) panel_->push_event("chat:widget:stream", last_stream_);
    for (const auto& [event, payload] : pending) panel_->push_event(event, payload);
    // The late push repeats the language in effect when it fires: a change
    // made in between (the streamer switching it right after opening the
    // panel) has reached the page already and must not be undone.
    auto language = [o = &overlay] { return Json{{"language", o->ui_language() == "en" ? "en" : "es"}}; };
    panel_->push_event("set-language", language());
    push_later(overlay, LANGUAGE_REPUSH_DELAY_MS, "set-language", language);
    return panel_;
}

void ChatWidgetHost::_start_chat_voice_dictation(IslandHostsHost& overlay, const std::string& language,
                                                 const std::optional<std::string>& device_id) {
    OverlayDictationHost* dictation = overlay.dictation();
    if (!dictation) return;
    // The results go to the chat page that asked, never to the island page:
    // the page is named even when it has gone by the time they arrive.
    QWebEnginePage* page = panel_ ? panel_->page() : nullptr;
    dictation->start_voice_dictation_for_page(overlay, language, device_id, page);
}

void ChatWidgetHost::push_later(IslandHostsHost& overlay, int delay_ms, const std::string& event,
                                std::function<Json()> payload) {
    // Reaches only the panel it was meant for, and only while that one is alive.
    QPointer<QWidget> alive = panel_->panel_window();
    ChatWidgetPanel* meant = panel_;
    QTimer::singleShot(delay_ms, &overlay.island_window(), [this, alive, meant, event, payload = std::move(payload)] {
        if (alive && panel_ == meant) meant->push_event(event, payload());
    });
}

void ChatWidgetHost::show_chat_widget(IslandHostsHost& overlay) {
    if (overlay.welcome_mode() || !enabled_in(overlay.chat_widget_settings())) return;
    ChatWidgetPanel* panel = _create_chat_widget(overlay);
    if (!panel) return;
    panel->show_panel();
    // A panel shown while the island is behind a popup goes behind it too.
    if (island_stacking(overlay).lowered()) island_stacking(overlay)._set_chat_widget_topmost(false);
    apply_chat_appearance(overlay, normalize_island_appearance(island_setting_appearance(overlay.widget_settings())));
    if (SimpleWebSocketClient* client = overlay.ws_client()) client->connect_twitch_chat();
}

void ChatWidgetHost::set_chat_widget_enabled(IslandHostsHost& overlay, bool enabled) {
    if (overlay.welcome_mode()) return;
    Json settings = overlay.chat_widget_settings();
    set_chat_setting_enabled(settings, enabled);
    overlay.set_chat_widget_settings(std::move(settings));
    _save_chat_widget_settings(overlay);
    if (enabled) {
        show_chat_widget(overlay);
    } else {
        _shutdown_chat_widget(overlay);
    }
    log_info("[CHAT_WIDGET] %s", {Json(enabled ? "habilitado" : "deshabilitado")});
}

void ChatWidgetHost::_save_chat_widget_settings(IslandHostsHost& overlay) {
    overlay.set_chat_widget_settings(normalize_chat_widget_settings(overlay.chat_widget_settings()));
    save_chat_widget_config(overlay.environment().config_dir(), overlay.chat_widget_settings());
}

void ChatWidgetHost::_on_chat_widget_settings_changed(IslandHostsHost& overlay, const Json& settings) {
    // The panel may change every setting but whether it exists.
    const bool enabled = enabled_in(overlay.chat_widget_settings());
    Json next = normalize_chat_widget_settings(settings);
    set_chat_setting_enabled(next, enabled);
    overlay.set_chat_widget_settings(std::move(next));
    _save_chat_widget_settings(overlay);
}

void ChatWidgetHost::_persist_confirmed_twitch_chat_settings(IslandHostsHost& overlay, const Json& payload) {
    if (!payload.is_object()) return;
    Json merged = overlay.chat_widget_settings();
    bool any = false;
    for (const char* key : CHAT_WIDGET_CHAT_MODE_KEYS) {
        const auto it = payload.find(key);
        if (it == payload.end()) continue;
        merged[key] = *it;
        any = true;
    }
    if (!any) return;
    overlay.set_chat_widget_settings(normalize_chat_widget_settings(merged));
    _save_chat_widget_settings(overlay);
    if (panel_) panel_->update_settings(overlay.chat_widget_settings(), false);
}

namespace {

// A history longer than the feed can hold: only its newest messages, the
// ones the feed would keep (a channel's history can be 150,000 messages).
std::optional<Json> bounded_history(const Json& payload) {
    if (!payload.is_object()) return std::nullopt;
    const auto it = payload.find("messages");
    if (it == payload.end() || !it->is_array() || it->size() <= ChatWidgetHost::CHAT_HISTORY_MAX_MESSAGES)
        return std::nullopt;
    const std::size_t total = it->size();
    Json bounded = Json::object();
    for (auto field = payload.begin(); field != payload.end(); ++field) {
        if (field.key() != "messages") bounded[field.key()] = *field;
    }
    Json newest = Json::array();
    for (std::size_t i = total - ChatWidgetHost::CHAT_HISTORY_MAX_MESSAGES; i < total; ++i) newest.push_back((*it)[i]);
    bounded["messages"] = std::move(newest);
    log_info("[CHAT_WIDGET] Historial de chat recortado a los %s mensajes más recientes (de %s)",
             {Json(ChatWidgetHost::CHAT_HISTORY_MAX_MESSAGES), Json(total)});
    return bounded;
}

}  // namespace

void ChatWidgetHost::inject_chat_widget_event(IslandHostsHost& overlay, const std::string& event, const Json& payload) {
    if (event == "twitch:chat:history") {
        if (std::optional<Json> bounded = bounded_history(payload)) {
            inject_chat_widget_event(overlay, event, *bounded);
            return;
        }
    }
    // Confirmed chat modes are kept whatever happens to the event itself.
    if (is_settings_event(event) && payload.is_object()) _persist_confirmed_twitch_chat_settings(overlay, payload);
    if (event == "chat:widget:stream") last_stream_ = payload;
    if (overlay.welcome_mode() || overlay_shutdown_) return;
    if (enabled_in(overlay.chat_widget_settings()) && panel_) {
        // Behind held events, or on a full road, an event waits here: the
        // road's bound is for storms, not for a burst it can carry.
        if (held_.empty() && panel_->has_event_room()) {
            panel_->push_event(event, payload);
            return;
        }
        held_.emplace_back(event, payload);
        if (held_.size() > HELD_EVENTS_MAX) {
            held_.pop_front();
            log_warning("[CHAT_WIDGET] Eventos retenidos truncados por exceso");
        }
        return;
    }
    buffer_.emplace_back(event, payload);
    if (buffer_.size() > EVENT_BUFFER_SIZE) buffer_.pop_front();
}

void ChatWidgetHost::push_held() {
    while (!held_.empty() && panel_ && panel_->has_event_room()) {
        std::pair<std::string, Json> next = std::move(held_.front());
        held_.pop_front();
        panel_->push_event(next.first, next.second);
    }
}

void ChatWidgetHost::_shutdown_chat_widget(IslandHostsHost&) {
    ChatWidgetPanel* panel = panel_;
    panel_ = nullptr;
    // What the closing panel could not take yet waits for the next one.
    for (auto& e : held_) buffer_.push_back(std::move(e));
    held_.clear();
    while (buffer_.size() > EVENT_BUFFER_SIZE) buffer_.pop_front();
    if (panel) panel->set_event_room_listener({});
    // The panel's window may go on receiving events while it closes (its
    // hide, its destruction): none of them may reach this host any more.
    if (glass_sync_) {
        if (panel && panel->panel_window()) panel->panel_window()->removeEventFilter(glass_sync_);
        delete glass_sync_.data();
    }
    std::unique_ptr<ChatGlass> glass = std::move(glass_);
    if (glass) {
        try {
            glass->remove();
        } catch (...) {
        }
    }
    if (!panel) return;
    try {
        panel->shutdown();
    } catch (...) {
        log_debug("[CHAT_WIDGET] Error durante cierre: %s", {Json(current_exception_message())});
    }
}

void ChatWidgetHost::_release_chat_widget(IslandHostsHost&) {
    overlay_shutdown_ = true;
    // The window is deleted while still shown: its hide must find no filter
    // and no panel here (the panel object is half destroyed by then).
    if (glass_sync_) {
        if (panel_ && panel_->panel_window()) panel_->panel_window()->removeEventFilter(glass_sync_);
        delete glass_sync_.data();
    }
    panel_ = nullptr;
    held_.clear();
    std::unique_ptr<ChatGlass> glass = std::move(glass_);
    if (glass) guarded("chat glass release", [&] { glass->remove(); });
}

void ChatWidgetHost::reposition_chat_widget(IslandHostsHost&) {
    if (!panel_) return;
    panel_->reposition(true);
    panel_->push_config();
}

bool ChatWidgetHost::set_chat_widget_stack_topmost(IslandHostsHost&, bool topmost) {
    return panel_ ? panel_->set_stack_topmost(topmost) : false;
}

void ChatWidgetHost::apply_chat_appearance(IslandHostsHost& overlay, const std::string& appearance) {
    if (!panel_) return;
    const Json given = appearance.empty() ? island_setting_appearance(overlay.widget_settings()) : Json(appearance);
    const std::string resolved = normalize_island_appearance(given);
    if (QWebEnginePage* page = panel_->page()) {
        try {
            // The value is always one of the two words, never the setting's own text.
            page->runJavaScript(
                QString::fromStdString("document.body && (document.body.dataset.appearance = '" + resolved + "');"));
        } catch (...) {
            log_debug("[APPEARANCE] chat dataset falló: %s", {Json(current_exception_message())});
        }
    }
    _sync_chat_glass(overlay);
}

void ChatWidgetHost::_sync_chat_glass(IslandHostsHost& overlay) {
    if (!panel_ || !glass_) return;
    // The island's preference, not an argument: the glass follows whatever it holds now.
    const bool wanted = normalize_island_appearance(island_setting_appearance(overlay.widget_settings())) == "glass";
    try {
        QWidget* window = panel_->panel_window();
        std::optional<ChatGlassRect> rect;
        if (wanted && window->isVisible())
            rect = chat_glass_rect(window->width(), window->height(), panel_->content_offset(),
                                   panel_->anchor_side() == "left");
        if (!rect) {
            glass_->set_rect(0, 0, 0, 0, 0);
            return;
        }
        glass_->set_rect(rect->x, rect->y, rect->w, rect->h, rect->radius, rect->shoulder, rect->shape);
    } catch (...) {
        log_debug("[APPEARANCE] chat glass sync falló: %s", {Json(current_exception_message())});
    }
}

}  // namespace stelvane
