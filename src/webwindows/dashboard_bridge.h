#pragma once
// The native object the preferences page calls through its web channel
// ("dashboard", window.stelvaneDashboard in the page): restart the program,
// restart it after writing the widget preferences the page passes along (the
// backend's preferences push would race the relaunch), and open the service's
// web console in Chrome. It keeps no reference to the island: each call looks
// the active island up afresh.
//
// The web channel's transport is there in every document of the page, so a
// call is carried out only while the page shows a document of the frontend's
// origin; any other document's call is logged and dropped.
#include <QObject>
#include <QString>
#include <functional>

namespace stelvane {

class DashboardBridge final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardBridge)

public:
    // `trusted_document`: whether the page now shows a frontend document.
    DashboardBridge(std::function<bool()> trusted_document, QObject* parent);

public slots:
    void restartApp();
    void restartAppWithWidgetPreferences(const QString& widget_json);
    void openMossgardenDashboard();

private:
    bool allowed(const char* slot) const;
    std::function<bool()> trusted_document_;
};

}  // namespace stelvane
