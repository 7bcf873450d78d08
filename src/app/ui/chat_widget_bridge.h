#pragma once
// The chat page's only way into native code: the object "chatWidget" on the
// panel's web channel (the page's window.diduzUhatNative). Each slot converts
// the page's arguments and forwards them to one operation of the panel; it
// keeps no state and never hands the page a credential. Trailing parameters
// the page leaves out take the declared defaults (the web channel picks the
// overload with the page's argument count among moc's default-argument
// clones). User-interface thread only.
#include <QObject>
#include <QString>

namespace stelvane {

class ChatWidgetOverlay;

class ChatWidgetBridge final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatWidgetBridge)

public:
    explicit ChatWidgetBridge(ChatWidgetOverlay* overlay);

public slots:
    void ready();
    bool sendMessage(const QString& target, const QString& text, const QString& reply_parent_message_id = QString(),
                     const QString& attachment_json = QString());
    void startVoiceDictation(const QString& lang, const QString& deviceId = QString());
    void stopVoiceDictation();
    QString getSystemVoiceLang();
    bool sendApproval(const QString& approval_id, bool approved, bool remember);
    bool moderateMessage(const QString& action, const QString& user_id, const QString& message_id, int duration_seconds,
                         const QString& reason);
    bool followUser(const QString& user_id);
    bool lookupUser(const QString& login);
    bool sendAnnouncement(const QString& message, const QString& color = QStringLiteral("purple"));
    bool updateChatSettings(const QString& payload_json);
    bool executeBuiltinChatCommand(const QString& action, const QString& value = QString());
    bool openStreamlink(const QString& channel);
    bool requestModerationAuthorization();
    bool openExternalUrl(const QString& url);
    bool requestCommands();
    bool requestLinkPreview(const QString& url, bool include_thumbnail = false);
    void setPinned(bool pinned);
    void setAutoHideSeconds(int seconds);
    void updateSettings(const QString& payload_json);
    void previewSettings(const QString& payload_json);
    void setComposerFocused(bool focused);
    void reveal();
    void toggle();
    void requestClose();
    void beginVerticalDrag(int screen_y);
    void requestViewerProfile(const QString& twitch_user_id);
    bool notifyHighlight(bool reveal_widget, bool flash, bool play_sound);

private:
    ChatWidgetOverlay* const _overlay;
};

}  // namespace stelvane
