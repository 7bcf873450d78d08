/*
 * Turns calls from a sign-in page into sign-in steps: a command with a token becomes a stored
 * session record, a web address opens in the system browser, and retries go to the owning window.
 * Results leave through auth_completed and auth_failed, which also relay the same signals of the
 * bridge's own notifier, so a listener has one place to connect. Exceptions caught in the slots
 * end as a log line and, for commands and browser opening, also as auth_failed.
 */
#include "app/auth/auth_bridge.h"

#include <QUrl>

#include "app/auth/auth0_session.h"
#include "app/auth/auth_notifier.h"
#include "app/auth/callback_server.h"
#include "app/config/config.h"
#include "app/storage/user_storage.h"
#include "base/log.h"
#include "base/py_json.h"
#include "platform/url_opener.h"

namespace stelvane {

namespace {

// A string gives its bare text without JSON quotes; any other value gives its JSON form, so the
// number 5 reads as 5.
std::string text_of(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

// A missing key and an explicit null both read as N/A, so the log line below needs no checks of
// its own.
std::string user_field(const Json& user, const char* key) {
    const auto found = user.find(key);
    return found == user.end() || found->is_null() ? std::string("N/A") : text_of(*found);
}

// Pages may hand any text here: only the web's own schemes reach the system browser.
bool web_address(const QString& url) {
    // Strict parsing makes a malformed address invalid, where Qt's default tolerant mode would try
    // to repair it. The host check also turns down an address that has a web scheme and nothing to
    // connect to.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == "http" || scheme == "https") && !parsed.host().isEmpty();
}

}  // namespace

// The window is borrowed and may be null. The notifier is a child object, so Qt deletes it
// together with the bridge.
AuthBridge::AuthBridge(QObject* parent, AuthWindowActions* window)
    : QObject(parent), _auth_window(window), notifier_(new AuthNotifier(this)) {
    // Signals are chained to signals: an emit on the bridge's own thread is relayed at once, one
    // from another thread is queued to the bridge's thread.
    connect(notifier_, &AuthNotifier::auth_completed, this, &AuthBridge::auth_completed);
    connect(notifier_, &AuthNotifier::auth_failed, this, &AuthBridge::auth_failed);
}

// With no window the request is dropped silently; the same holds for retryAuth0Login, which also
// serves the first attempt through startAuth0Login.
void AuthBridge::retryDesktopLoginUrl() {
    if (_auth_window) _auth_window->retry_desktop_login_url();
}

void AuthBridge::retryAuth0Login() {
    if (_auth_window) _auth_window->open_auth0_browser();
}

void AuthBridge::startAuth0Login() {
    retryAuth0Login();
}

// Only opens the logout page. No new sign-in starts here, and a failure is logged without emitting
// auth_failed.
void AuthBridge::switchAuth0Account() {
    try {
        open_auth0_federated_logout();
    } catch (...) {
        log_exception("[AUTH_BRIDGE] Error cambiando de cuenta: %s", {Json(current_exception_message())});
    }
}

// Accepts a JSON object of type AUTH_SUCCESS with a non-empty string token. Each way through ends
// in auth_completed or auth_failed, so the window is not left waiting for an outcome.
void AuthBridge::receiveAuthCommand(const QString& command_json) {
    const Json command = py_loads(command_json.toStdString());
    if (command.is_discarded()) {
        const std::string description = "texto que no es JSON";
        log_error("[AUTH_BRIDGE] Error parseando JSON: %s", {Json(description)});
        emit auth_failed(QString::fromStdString("Error parseando comando JSON: " + description));
        return;
    }
    try {
        if (!command.is_object()) throw std::invalid_argument("el comando no es un objeto JSON");
        // The token is erased from a copy: the log shows the rest of the command while the
        // original keeps the token for the record.
        Json shown = command;
        shown.erase("token");
        log_info("[AUTH_BRIDGE] Comando recibido: %s", {Json(py_dumps(shown))});
        // A command without a type gets the text "None" and so falls into the unknown-type branch.
        const std::string type = command.contains("type") ? text_of(command["type"]) : std::string("None");
        if (type != "AUTH_SUCCESS") {
            log_error("[AUTH_BRIDGE] Tipo de comando desconocido: %s", {Json(type)});
            emit auth_failed(QString::fromStdString("Tipo de comando desconocido: " + type));
            return;
        }
        const Json token = command.value("token", Json());
        // The default applies only when the key is absent: a command without a user, as the page
        // script sends for parent and opener results, gets {}, while a null user stays null and is
        // refused by the next check.
        const Json user = command.value("user", Json::object());
        if (!user.is_object()) throw std::invalid_argument("user no es un objeto");
        if (!token.is_string() || token.get<std::string>().empty()) {
            log_error("[AUTH_BRIDGE] JWT no encontrado en comando");
            emit auth_failed(QStringLiteral("JWT no encontrado en respuesta"));
            return;
        }
        log_info("[AUTH_BRIDGE] JWT recibido. Usuario: %s Email: %s Twitch: %s",
                 {Json(user_field(user, "name")), Json(user_field(user, "email")), Json(user_field(user, "twitch"))});
        Json record = Json::object();
        // The same string is stored under "token" and "jwt"; a command without a timestamp stores
        // null.
        record["token"] = token;
        record["timestamp"] = command.value("timestamp", Json());
        record["jwt"] = token;
        record["user"] = user;
        record["clientType"] = command.value("clientType", Json("Quenz"));
        // Saving comes before the signal, so listeners of auth_completed can rely on the record
        // being stored already.
        if (user_storage().save_user_data(record)) {
            log_info("[AUTH_BRIDGE] Datos guardados correctamente");
            emit auth_completed(record);
        } else {
            log_error("[AUTH_BRIDGE] Error guardando datos");
            emit auth_failed(QStringLiteral("Error guardando datos de autenticación"));
        }
    } catch (...) {
        const std::string description = current_exception_message();
        log_exception("[AUTH_BRIDGE] Error procesando comando: %s", {Json(description)});
        emit auth_failed(QString::fromStdString("Error procesando comando: " + description));
    }
}

void AuthBridge::openInBrowser(const QString& url) {
    try {
        if (!web_address(url)) {
            // Only the scheme of a refused address is logged, for instance "file:", because the
            // rest is arbitrary page text.
            log_warning("[AUTH_BRIDGE] Dirección rechazada (solo http/https): %s",
                        {Json(QUrl(url).scheme().toStdString() + ":")});
            return;
        }
        // The address itself may carry sign-in parameters: only its origin is logged.
        const QUrl parsed(url);
        log_info(
            "[AUTH_BRIDGE] Abriendo navegador con URL: %s",
            {Json(parsed.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                      .toString()
                      .toStdString())});
        // Started before the browser so that the redirect finds a listener. Its failures are
        // swallowed there, so the browser opens even when the port is taken.
        start_callback_server();
        url_opener().open_url(url.toStdString());
        log_info("[AUTH_BRIDGE] Navegador del sistema abierto correctamente");
    } catch (...) {
        const std::string description = current_exception_message();
        log_exception("[AUTH_BRIDGE] Error abriendo navegador: %s", {Json(description)});
        emit auth_failed(QString::fromStdString("Error abriendo navegador: " + description));
    }
}

void AuthBridge::closeWindow() {
    try {
        log_info("[AUTH_BRIDGE] Cerrando ventana de autenticación");
        // This completion carries an action and no token or user, so a listener of auth_completed
        // has to tell it apart from a session record.
        emit auth_completed(Json{{"action", "close_window"}});
    } catch (...) {
        log_exception("[AUTH_BRIDGE] Error cerrando ventana: %s", {Json(current_exception_message())});
    }
}

void AuthBridge::start_callback_server() {
    try {
        // A false result is turned into an exception so that it shares the log line of the catch
        // below.
        if (!start_global_callback_server(nullptr))
            throw std::runtime_error("Puerto " + std::to_string(DEFAULT_CALLBACK_PORT) + " ocupado");
        log_info("[CALLBACK_SERVER] Reutilizando callback global en 127.0.0.1:%s", {Json(DEFAULT_CALLBACK_PORT)});
    } catch (...) {
        log_exception("[CALLBACK_SERVER] Error iniciando servidor: %s", {Json(current_exception_message())});
    }
}

void AuthBridge::cleanup() {
    try {
        log_info("[AUTH_BRIDGE] Recursos limpiados");
    } catch (...) {
        log_exception("[AUTH_BRIDGE] Error limpiando recursos: %s", {Json(current_exception_message())});
    }
}

}  // namespace stelvane
