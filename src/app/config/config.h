#pragma once
// Runtime configuration: computed once, on first use, after the start-up has
// prepared the environment; read-only afterwards and safe to read from any thread.
#include <string>

namespace stelvane {

inline constexpr int AUTH_WINDOW_WIDTH = 550;
inline constexpr int AUTH_WINDOW_HEIGHT = 650;
inline constexpr double AUTH_WEBVIEW_ZOOM_FACTOR = 1.0;
inline constexpr int DEFAULT_CALLBACK_PORT = 8085;
inline constexpr const char* AUTH0_SCOPES = "openid profile email offline_access";
inline constexpr bool ENABLE_ERROR_LOG = true;

struct RuntimeConfig {
    std::string RUNTIME_ENV;
    std::string API_HOST;
    std::string SOCKET_HOST;
    std::string AUTH_PAGE_HOST;
    std::string WEB_HOST;
    std::string AUTH_CLIENT_PAGE;
    std::string AUTH_SIGNUP_PAGE;
    std::string APP_DATA_DIR;
    std::string USER_DATA_FILE;
    std::string CONFIG_DIR;
    std::string AUTH0_DOMAIN;
    std::string AUTH0_CLIENT_ID;
    std::string AUTH0_AUDIENCE;
    std::string AUTH0_CALLBACK_URI;
    std::string AUTH0_LOGOUT_RETURN_TO;
};

// The process's configuration (computed on the first call).
const RuntimeConfig& config();

// Computes a configuration from the current environment without caching it
// (merges .env first, creates the folders). config() uses it once.
RuntimeConfig compute_runtime_config();

std::string _normalize_runtime_env(const char* value);
std::string _strip_trailing_slash(const std::string& text);
std::string _normalize_socket_host(const std::string& text);

}  // namespace stelvane
