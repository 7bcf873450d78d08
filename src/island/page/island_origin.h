#pragma once
// The island page's own origin. The web channel's bridge is given only to a
// document of exactly this origin, and the island view navigates only within
// it: a foreign page must never reach the native slots (sign-out, quit,
// messages sent as the streamer).
#include <QString>

class QUrl;

namespace stelvane {

QString island_origin(int server_port);                   // "http://127.0.0.1:<port>"
QString island_page_url(int server_port);                 // the origin + "/index.html"
bool is_island_origin(const QUrl& url, int server_port);  // exact scheme, host and port

}  // namespace stelvane
