#pragma once
// The session bootstrap of the web windows: a script that gives the service's
// own pages the streamer's backend token from inside the page (local storage
// and the headers of the page's own requests), plus the URL helpers that keep
// the token out of logs and out of the system browser.
//
// The token only ever reaches documents of the frontend's origin, and headers
// only go on requests to the frontend or the API origin: a page that navigated
// elsewhere, or a third-party request of the frontend, never sees it.
#include <QString>
#include <string>
#include <vector>

class QWebEnginePage;
class QWebEngineView;

namespace stelvane {

inline constexpr const char* WEB_CLIENT_TYPE = "Quenz";

// "scheme://host[:port]" as a browser's location.origin spells it (lower-case
// host, default port left out); empty for anything but http and https.
std::string web_origin_of(const std::string& url);

// The JavaScript of the bootstrap. `allowed_origins` starts with the frontend
// origin (the only documents it acts in) and may add the API origin (requests
// that also get the headers). Empty or missing token: only a console warning.
std::string build_web_auth_bootstrap_script(const std::string& jwt_token, const std::string& context_label,
                                            const std::vector<std::string>& allowed_origins);

// Adds the bootstrap to the page's scripts under `name`: at document creation,
// main world, main frame only. Nothing of that name is removed first.
void install_auth_bootstrap_script(QWebEnginePage* page, const QString& name, const std::string& source);
// Removes every script of that name; returns how many went.
int remove_auth_bootstrap_scripts(QWebEnginePage* page, const QString& name);

// The value of every `token` query parameter (after "?" or "&", case-sensitive,
// up to the next "&") replaced by "<redacted>"; nothing else changes.
std::string _redact_url_token(const std::string& url);
// The URL without any `token` query parameter (the one "?" dropped when
// nothing is left of the query); the fragment is kept.
std::string _strip_url_token(const std::string& url);

// Disposes of a view so that its renderer process ends with it: its page and
// then the view are scheduled for deletion; each failed step is reported.
void _teardown_web_view(QWebEngineView* web_view);

}  // namespace stelvane
