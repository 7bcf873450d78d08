#pragma once
// What the island page gets on every load: one script with the overlay's
// page styles (transparent, non-scrolling), the scroll lock, the hit test
// the click-through relies on and a few page utilities; and the web channel
// client that gives the page its bridge as window.stelvaneNative.
#include <optional>
#include <string>

namespace stelvane {

// packaged: the delivered build, which also marks the body and hides the
// page's developer-only elements.
std::string island_bootstrap_script(bool packaged);

// The one-line client run after Qt's qwebchannel.js. The page learns that
// its bridge is there from the window event "stelvane-native-ready".
inline constexpr const char* ISLAND_CHANNEL_CLIENT =
    "if(window.qt&&qt.webChannelTransport){new QWebChannel(qt.webChannelTransport,function(c){window.stelvaneNative=c."
    "objects.stelvane;window.dispatchEvent(new Event('stelvane-native-ready'));});}";

// Qt's channel script (":/qtwebchannel/qwebchannel.js", present once a web
// view exists), a newline and the client; none when the resource cannot be read.
std::optional<std::string> island_channel_client_script();

}  // namespace stelvane
