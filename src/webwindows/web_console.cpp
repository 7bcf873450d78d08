/*
 * Opens a page of the web frontend in a browser, signed in when a hand-off code can be had. The
 * two global entry points go through _open_web_url_authenticated, which picks the host and token
 * and sends the hand-off request from a detached worker. The worker reduces the answer to a code
 * or a message and posts back to the application's thread, where the final URL is built and the
 * browser started. A failed hand-off or a missing Chrome only changes how the page opens: without
 * a code, or in the default browser.
 */
#include "webwindows/web_console.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <thread>

#include "app/cdp/chrome_launcher.h"
#include "app/config/config.h"
#include "app/storage/user_storage.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_json.h"
#include "base/py_values.h"
#include "base/ui_thread.h"
#include "base/url_codec.h"
#include "net/http_client.h"
#include "platform/url_opener.h"

namespace stelvane {

namespace {

std::optional<std::string> which(const std::string& name) {
    const QString found = QStandardPaths::findExecutable(QString::fromStdString(name));
    if (found.isEmpty()) return std::nullopt;
    return found.toStdString();
}

bool path_exists(const std::string& path) {
    return QFileInfo::exists(QString::fromStdString(path));
}

// Logs the host, the path and whether there is a code, but not the code itself, because it can
// sign a browser in.
void open_console_url(const std::string& host, const std::string& path, const std::optional<std::string>& code) {
    print_line("[WEB_OPEN] Abriendo en Chrome: " + host + (path.empty() ? "/" : path) +
               " (handoff=" + (code ? "sí" : "no") + ")");
    _open_url_in_chrome(console_url(host, path, code));
}

}  // namespace

// As the default argument of _open_web_url_authenticated this runs at each such call, so the hosts
// are read from the configuration at that time.
WebHosts configured_web_hosts() {
    const RuntimeConfig& c = config();
    return {c.WEB_HOST, c.AUTH_PAGE_HOST, c.API_HOST};
}

std::string frontend_base_url(const WebHosts& hosts) {
    for (const std::string* host : {&hosts.web_host, &hosts.auth_page_host, &hosts.api_host})
        if (!host->empty()) return *host;
    return {};
}

// An empty code counts as none. The path is appended to the host as it stands, so it needs its
// leading slash; for code "abc" and path "/" the result is "H/#handoff=abc".
std::string console_url(const std::string& host, const std::string& path, const std::optional<std::string>& code) {
    if (code && !code->empty()) {
        if (path.empty() || path == "/") return host + "/#handoff=" + url_quote(*code);
        // Quoting keeps a "?", "&" or "#" in the path from mixing with this URL's own query and
        // fragment.
        return host + "/?returnTo=" + url_quote(path) + "#handoff=" + url_quote(*code);
    }
    return host + (path.empty() ? "/" : path);
}

// Turns each failure into no code plus a console line instead of an error, since the page is to
// open either way. The transport is checked before the status, and the status before the body.
HandoffOutcome read_handoff_response(const HttpResponse& response) {
    if (!response.answered())
        return {std::nullopt,
                "[WEB_OPEN] ⚠️ No se pudo obtener handoff (" + response.error + "); abro sin handoff"};
    if (response.status >= 400)
        return {std::nullopt,
                "[WEB_OPEN] ⚠️ handoff/create HTTP " + std::to_string(response.status) + "; abro sin handoff"};
    std::string error;
    const Json body = py_loads(response.body, &error);
    if (body.is_discarded() || !body.is_object()) {
        const std::string why = body.is_discarded() ? "respuesta no es JSON: " + error : "respuesta no es un objeto";
        return {std::nullopt, "[WEB_OPEN] ⚠️ No se pudo obtener handoff (" + why + "); abro sin handoff"};
    }
    const Json code = body.value("code", Json());
    // A missing, null, empty or zero code ends here with an empty message, so the page opens
    // without a code and nothing is printed about it.
    if (!py_truthy(code)) return {std::nullopt, ""};
    // A code that isn't a string is passed on as its JSON text: the number 123 becomes "123".
    return {code.is_string() ? code.get<std::string>() : py_dumps(code), ""};
}

// Decides only from its arguments: the platform name and the two lookups come from the caller, so
// each platform's choice can be exercised on another. A name other than "Darwin" or "Windows" gets
// the list of Linux executables.
std::optional<BrowserLaunch> chrome_launch_for(const std::string& platform_name, const std::string& url,
                                               const ExecutableLookup& which_fn, const PathExists& exists) {
    if (platform_name == "Darwin") {
        if (exists("/Applications/Google Chrome.app")) return BrowserLaunch{"open", {"-a", "Google Chrome", url}};
        return std::nullopt;
    }
    if (platform_name == "Windows") {
        // The search path comes first, then the two usual install folders, as an installed Chrome
        // need not be on the path.
        if (auto found = which_fn("chrome")) return BrowserLaunch{*found, {url}};
        for (const char* path : {"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
                                 "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe"})
            if (exists(path)) return BrowserLaunch{path, {url}};
        return std::nullopt;
    }
    for (const char* name : {"google-chrome", "chromium-browser", "chromium"})
        if (auto found = which_fn(name)) return BrowserLaunch{*found, {url}};
    return std::nullopt;
}

void _open_url_in_chrome(const std::string& url) {
    try {
        if (auto launch = chrome_launch_for(current_platform_name(), url, which, path_exists)) {
            QStringList arguments;
            for (const std::string& a : launch->arguments) arguments << QString::fromStdString(a);
            // The browser lives on by itself; what it reports (sandbox and GPU
            // notices, its wrapper script's own) is not the program's and stays
            // off the program's terminal.
            QProcess browser;
            browser.setProgram(QString::fromStdString(launch->program));
            browser.setArguments(arguments);
            browser.setStandardInputFile(QProcess::nullDevice());
            browser.setStandardOutputFile(QProcess::nullDevice());
            browser.setStandardErrorFile(QProcess::nullDevice());
            // The detached process doesn't depend on this QProcess, which is destroyed on return.
            if (browser.startDetached()) return;
            // Thrown so that a failed start takes the same way as any other failure: the catch
            // logs it and control falls through to the default browser.
            throw std::runtime_error("no se pudo iniciar " + launch->program);
        }
    } catch (...) {
        log_warning("[BROWSER] No se pudo abrir Chrome explícitamente (%s)", {Json(current_exception_message())});
    }
    log_warning("[BROWSER] Chrome no encontrado, usando navegador por defecto del sistema");
    // Stands outside the try, so an exception from the default opener reaches the caller.
    url_opener().open_url(url);
}

bool _open_web_url_authenticated(const std::string& return_to, const WebHosts& hosts,
                                 std::optional<std::string> token) {
    const std::string host = frontend_base_url(hosts);
    if (host.empty()) {
        print_line("[WEB_OPEN] ❌ No hay host de frontend configurado");
        return false;
    }
    // Only an absent token is looked up in the store. One given as an empty string stays empty and
    // opens the page at once without a hand-off.
    if (!token) token = user_storage().get_jwt();
    if (!token || token->empty()) {
        open_console_url(host, return_to, std::nullopt);
        return true;
    }
    HttpRequest request;
    request.method = "POST";
    // The hand-off goes to the API host, while the browser opens host, which may be a different
    // one.
    request.url = hosts.api_host + "/api/auth/handoff/create";
    request.headers = {{"Authorization", "Bearer " + *token}};
    request.timeout_ms = HANDOFF_TIMEOUT_MS;
    // Worker thread: the answer goes back to the UI thread, which opens the browser.
    std::thread([request = std::move(request), host, return_to] {
        // The thread works on its own copies, because the calling function has returned by the
        // time the answer comes. Exceptions have to end inside it: one that left the thread
        // function would terminate the program.
        HandoffOutcome outcome;
        try {
            outcome = read_handoff_response(http_request(request));
        } catch (...) {
            outcome = {std::nullopt, "[WEB_OPEN] ⚠️ No se pudo obtener handoff (" + current_exception_message() +
                                         "); abro sin handoff"};
        }
        if (!outcome.message.empty()) print_line(outcome.message);
        // Posted with or without a code, so a failed hand-off still opens the page.
        post_to(QCoreApplication::instance(),
                [host, return_to, code = outcome.code] { open_console_url(host, return_to, code); });
    }).detach();
    // Means that the opening is under way; the outcome of the request and of the browser start is
    // not known yet.
    return true;
}

// Swallows and prints any exception, so a click handler can call it without a guard; the result is
// dropped.
void open_dashboard_global() {
    try {
        print_line("[DASHBOARD_GLOBAL] Abriendo consola en Chrome (handoff de sesión)");
        _open_web_url_authenticated("/");
    } catch (...) {
        print_line("[DASHBOARD_GLOBAL] ❌ Error abriendo consola: " + current_exception_message());
    }
}

// Gives false both when no host is configured and when an exception stopped the opening, so the
// caller needs no try of its own.
bool open_stream_console_global(bool) {
    try {
        print_line("[CONSOLE_AUTO] Abriendo consola en Chrome (handoff de sesión)");
        return _open_web_url_authenticated("/");
    } catch (...) {
        print_line("[CONSOLE_AUTO] ❌ Error abriendo consola: " + current_exception_message());
        return false;
    }
}

}  // namespace stelvane
