#pragma once
// The island page's bridge object, registered on the page's web channel as
// "stelvane" (the page's window.stelvaneNative). Each slot relays one page
// action to the overlay, the backend client or a neighbouring room, catches
// every failure, logs it under "[ISLAND_BRIDGE]" and answers its neutral
// value. Slots run on the UI thread; none blocks the channel.
#include <QObject>
#include <QString>
#include <QVariantList>

namespace stelvane {

class TransparentOverlay;

class IslandBridge final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IslandBridge)

public:
    explicit IslandBridge(TransparentOverlay* overlay);

public slots:
    void uiEvent(const QString& name);
    void islandHeight(int height);
    void islandGlassRect(int x, int y, int w, int h, int radius);
    void islandGlassRect(int x, int y, int w, int h, int radius, int shoulder);
    // The page's painted boxes and auto-hide snapshot, as JSON text, when they change.
    void islandPainted(int document, const QString& report);
    void acknowledgeMarquee();
    void applyChannelConfig(const QString& payload);
    void openAppMenu(double x, double y);
    void setComposerKeyboardCapture(bool enabled);
    bool sendConversationMessage(const QString& text, const QString& attachment_json = QString());
    bool sendConversationApproval(const QString& approval_id, bool approved, bool remember_for_action);
    void interviewEvent(const QString& event_name, const QString& payload);
    // The page-flag poll's notes: a flag was raised; the page reports its raises.
    void pageFlagRaised(int generation);
    void pageFlagsReported(int generation);
    bool requestConversationCommands();
    bool requestConversationHistory();
    void startVoiceDictation(const QString& language, const QString& device_id);
    void stopVoiceDictation();
    void notifyPttCancelled();
    QVariantList getAudioInputDevices();
    QString getSystemVoiceLang();
    void requestViewerProfile(const QString& twitch_user_id);
    void openChatUserCard(const QString& twitch_user_id, const QString& display_name);

private:
    void start_interview(const std::string& entry_point);

    TransparentOverlay* _overlay;
};

}  // namespace stelvane
