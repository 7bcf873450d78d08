/*
 * Turns the page's Qt arguments into standard strings and JSON, then makes one call on the panel
 * for each slot. Operations on the panel itself, such as pinning, dragging and settings, run
 * inside guarded(), while actions such as sending or moderating are called directly because they
 * catch their callback's exceptions themselves. JSON payloads share one parser, but the slots
 * differ in what they do with valid JSON that is not an object. Results that take time do not come
 * back through the slot: they reach the page later as pushed events.
 */
#include "app/ui/chat_widget_bridge.h"

#include <optional>
#include <string>

#include "app/ui/chat_widget_overlay.h"
#include "base/guard.h"
#include "base/json.h"
#include "base/py_json.h"
#include "base/text.h"

namespace stelvane {

namespace {

// Empty means "{}"; nullopt when the text is not JSON at all.
std::optional<Json> parsed_payload(const QString& payload_json) {
    // Without this, an omitted payload would go to the parser as empty text, which is not valid
    // JSON.
    const std::string text = payload_json.isEmpty() ? std::string("{}") : payload_json.toStdString();
    Json parsed = py_loads(text);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace

// The panel is also the QObject parent, so it deletes the bridge with itself and the raw pointer
// needs no null test in the slots.
ChatWidgetBridge::ChatWidgetBridge(ChatWidgetOverlay* overlay) : QObject(overlay), _overlay(overlay) {}

void ChatWidgetBridge::ready() {
    guarded("chat widget bridge", [&] { _overlay->on_native_ready(); });
}

bool ChatWidgetBridge::sendMessage(const QString& target, const QString& text, const QString& reply_parent_message_id,
                                   const QString& attachment_json) {
    // A reply id or attachment the page leaves out is a null QString, which converts to "", the
    // value send_message treats as absent.
    return _overlay->send_message(target.toStdString(), text.toStdString(), reply_parent_message_id.toStdString(),
                                  attachment_json.toStdString());
}

void ChatWidgetBridge::startVoiceDictation(const QString& lang, const QString& deviceId) {
    // A blank device id becomes nullopt, so the callback can tell "no choice" from a named device:
    // "  " gives nullopt and " mic1 " gives "mic1".
    const std::string device = py_strip(deviceId.toStdString());
    _overlay->start_voice_dictation(lang.toStdString(),
                                    device.empty() ? std::nullopt : std::optional<std::string>(device));
}

void ChatWidgetBridge::stopVoiceDictation() {
    _overlay->stop_voice_dictation();
}

QString ChatWidgetBridge::getSystemVoiceLang() {
    return QString::fromStdString(_overlay->get_system_voice_lang());
}

bool ChatWidgetBridge::sendApproval(const QString& approval_id, bool approved, bool remember) {
    return _overlay->send_approval(approval_id.toStdString(), approved, remember);
}

bool ChatWidgetBridge::moderateMessage(const QString& action, const QString& user_id, const QString& message_id,
                                       int duration_seconds, const QString& reason) {
    return _overlay->moderate_message(action.toStdString(), user_id.toStdString(), message_id.toStdString(),
                                      duration_seconds, reason.toStdString());
}

bool ChatWidgetBridge::followUser(const QString& user_id) {
    return _overlay->follow_user(user_id.toStdString());
}

bool ChatWidgetBridge::lookupUser(const QString& login) {
    return _overlay->lookup_user(login.toStdString());
}

bool ChatWidgetBridge::sendAnnouncement(const QString& message, const QString& color) {
    return _overlay->send_announcement(message.toStdString(), color.toStdString());
}

bool ChatWidgetBridge::updateChatSettings(const QString& payload_json) {
    const std::optional<Json> parsed = parsed_payload(payload_json);
    if (!parsed) return false;
    // Text that is not JSON is refused, but valid JSON of another kind, such as [1,2], is
    // forwarded as an empty object and the callback still runs.
    return _overlay->update_chat_settings(parsed->is_object() ? *parsed : Json::object());
}

bool ChatWidgetBridge::executeBuiltinChatCommand(const QString& action, const QString& value) {
    return _overlay->execute_builtin_chat_command(action.toStdString(), value.toStdString());
}

bool ChatWidgetBridge::openStreamlink(const QString& channel) {
    return _overlay->open_streamlink(channel.toStdString());
}

bool ChatWidgetBridge::requestModerationAuthorization() {
    // Returns before the browser is opened; true only says that the hand-off is waiting for its
    // turn.
    return _overlay->request_moderation_authorization();
}

bool ChatWidgetBridge::openExternalUrl(const QString& url) {
    return _overlay->open_external_url(url.toStdString());
}

bool ChatWidgetBridge::requestCommands() {
    return _overlay->request_commands();
}

bool ChatWidgetBridge::requestLinkPreview(const QString& url, bool include_thumbnail) {
    return _overlay->request_link_preview(url.toStdString(), include_thumbnail);
}

void ChatWidgetBridge::setPinned(bool pinned) {
    guarded("chat widget bridge", [&] { _overlay->set_pinned(pinned, true); });
}

void ChatWidgetBridge::setAutoHideSeconds(int seconds) {
    guarded("chat widget bridge", [&] { _overlay->set_auto_hide_seconds(seconds, true); });
}

void ChatWidgetBridge::updateSettings(const QString& payload_json) {
    guarded("chat widget bridge", [&] {
        const std::optional<Json> parsed = parsed_payload(payload_json);
        // Unlike updateChatSettings, a payload such as [] or 3 is ignored here and not replaced by
        // an empty object. The slot returns nothing, so the page is not told.
        if (parsed && parsed->is_object()) _overlay->update_settings(*parsed, true);
    });
}

void ChatWidgetBridge::previewSettings(const QString& payload_json) {
    guarded("chat widget bridge", [&] {
        const std::optional<Json> parsed = parsed_payload(payload_json);
        // Applies the same object test as updateSettings, but calls the panel's separate preview
        // operation.
        if (parsed && parsed->is_object()) _overlay->preview_settings(*parsed);
    });
}

void ChatWidgetBridge::setComposerFocused(bool focused) {
    guarded("chat widget bridge", [&] { _overlay->set_composer_focused(focused); });
}

void ChatWidgetBridge::reveal() {
    guarded("chat widget bridge", [&] { _overlay->reveal("ear"); });
}

void ChatWidgetBridge::toggle() {
    guarded("chat widget bridge", [&] { _overlay->toggle_from_ear(); });
}

void ChatWidgetBridge::requestClose() {
    // The panel closes in a later turn of the loop, so this slot can return to the page while the
    // channel and the view still exist.
    _overlay->request_close();
}

void ChatWidgetBridge::beginVerticalDrag(int screen_y) {
    guarded("chat widget bridge", [&] { _overlay->begin_vertical_drag(screen_y); });
}

void ChatWidgetBridge::requestViewerProfile(const QString& twitch_user_id) {
    // The profile arrives later as "viewer:profile:result", matched to this call by its userId.
    _overlay->request_viewer_profile(twitch_user_id.toStdString());
}

bool ChatWidgetBridge::notifyHighlight(bool reveal_widget, bool flash, bool play_sound) {
    return _overlay->notify_highlight(reveal_widget, flash, play_sound);
}

}  // namespace stelvane
