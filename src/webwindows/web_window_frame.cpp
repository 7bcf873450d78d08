/*
 * Dresses a window passed in by reference: window properties first, then an edge-to-edge central
 * widget, then the view with its page, and last colours and settings. The objects made here hang
 * below the window in Qt's parent tree. The returned struct therefore carries plain pointers, good
 * only while the window lives.
 */
#include "webwindows/web_window_frame.h"

#include <QFileInfo>
#include <QIcon>
#include <QMainWindow>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "app/helpers/web_settings.h"
#include "webwindows/web_window_page.h"
#include "webwindows/web_window_placement.h"

namespace stelvane {

WebWindowFrame setup_web_window_frame(QMainWindow& window, const WebWindowTraits& traits, const std::string& icon_path,
                                      const std::string& frontend_origin) {
    window.setWindowTitle(QString::fromUtf8(traits.title));
    window.resize(traits.width, traits.height);
    place_on_primary_screen(window);
    window.setWindowFlags(web_window_flags(traits));
    // Closing deletes the window, so it has to live on the heap; with WA_QuitOnClose off, closing
    // it as the last window does not end the application.
    window.setAttribute(Qt::WA_DeleteOnClose, true);
    window.setAttribute(Qt::WA_QuitOnClose, false);
    if (!icon_path.empty() && QFileInfo::exists(QString::fromStdString(icon_path)))
        window.setWindowIcon(QIcon(QString::fromStdString(icon_path)));

    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    window.setCentralWidget(central);
    WebWindowFrame frame;
    frame.view = new QWebEngineView(central);
    // The view is the page's parent because setPage() does not take ownership.
    frame.page = new WebWindowPage(QWebEngineProfile::defaultProfile(), frontend_origin, traits.tag, frame.view);
    frame.view->setPage(frame.page);
    const QString black = QStringLiteral("background-color: #000000;");
    if (traits.styles_whole_window)
        window.setStyleSheet(black);
    else
        central->setStyleSheet(black);
    frame.view->setStyleSheet(black);
    // The style sheets colour the widgets; the page has a background of its own, white by default,
    // which shows until a document covers it.
    frame.page->setBackgroundColor(Qt::black);
    QWebEngineSettings* settings = frame.view->settings();
    safe_set_attribute(settings, QWebEngineSettings::JavascriptEnabled, true);
    safe_set_attribute(settings, QWebEngineSettings::LocalStorageEnabled, true);
    safe_set_attribute(settings, QWebEngineSettings::JavascriptCanAccessClipboard, true);
    apply_webview_performance_settings(frame.view);
    layout->addWidget(frame.view);
    return frame;
}

}  // namespace stelvane
