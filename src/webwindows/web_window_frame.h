#pragma once
// The frame the connect and preferences windows build alike: title, size,
// primary screen, flags, icon, and one black web view filling the window,
// on the default profile and with the settings both frontends need. What a
// window adds (its bridge, its interceptor, its load handling) comes after.
// UI thread only; a failure escapes to the window's constructor.
#include <string>

class QMainWindow;
class QWebEngineView;

namespace stelvane {

struct WebWindowTraits;
class WebWindowPage;

struct WebWindowFrame {
    QWebEngineView* view = nullptr;  // in the central widget's layout
    WebWindowPage* page = nullptr;   // the view's page, kept on `frontend_origin`
};

// `icon_path` becomes the window icon when that file exists.
WebWindowFrame setup_web_window_frame(QMainWindow& window, const WebWindowTraits& traits, const std::string& icon_path,
                                      const std::string& frontend_origin);

}  // namespace stelvane
