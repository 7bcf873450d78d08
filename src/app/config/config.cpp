/*
 * Works out the program's addresses, folders and sign-in settings from environment variables and
 * built-in defaults. compute_runtime_config() picks the environment first, because it selects the
 * default hosts, then normalises the addresses, derives the login pages from them and creates the
 * folders. config() keeps the first successful result for the whole process, so later changes to
 * the environment have no effect on it.
 */
#include "app/config/config.h"

#include <cstdlib>
#include <stdexcept>

#include "app/config/dotenv.h"
#include "base/files.h"
#include "build_defaults.h"
#include "platform/folders.h"

namespace stelvane {

namespace {

struct HostDefaults {
    const char* api;
    const char* socket;
    const char* web;
};

HostDefaults default_hosts(const std::string& env) {
    if (env == "production") return {STELVANE_PROD_API_HOST, STELVANE_PROD_API_HOST, STELVANE_PROD_WEB_HOST};
    return {"http://127.0.0.1:3000", "http://127.0.0.1:8080", "http://127.0.0.1:3093"};
}

struct Auth0Defaults {
    const char* domain;
    const char* client_id;
    const char* audience;
};

// Both environments sign in at the same tenant.
Auth0Defaults auth0_config(const std::string&) {
    return {STELVANE_PROD_AUTH0_DOMAIN, STELVANE_PROD_AUTH0_CLIENT_ID, ""};
}

// A variable that is set but empty is the empty text, not the default.
std::string env_or(const char* name, const std::string& fallback) {
    // The value is copied at once, because a later change to the environment may invalidate the
    // pointer getenv() returned.
    const char* v = std::getenv(name);
    return v ? std::string(v) : fallback;
}

}  // namespace

// The match is exact: a null pointer, an empty text or "Production" all select testing.
std::string _normalize_runtime_env(const char* value) {
    return (value && std::string(value) == "production") ? "production" : "testing";
}

std::string _strip_trailing_slash(const std::string& text) {
    std::string s = text;
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::string _normalize_socket_host(const std::string& text) {
    // Slashes go first so that the suffix is found: "host/ws/" becomes "host/ws" and then "host".
    std::string s = _strip_trailing_slash(text);
    if (s.size() >= 3 && s.compare(s.size() - 3, 3, "/ws") == 0) s.erase(s.size() - 3);
    return s;
}

RuntimeConfig compute_runtime_config() {
    // Comes ahead of every getenv() here, so variables it sets can take part.
    load_dotenv();

    RuntimeConfig c;
    c.RUNTIME_ENV = _normalize_runtime_env(std::getenv("STELVANE_ENV"));
    const HostDefaults hosts = default_hosts(c.RUNTIME_ENV);
    c.API_HOST = _strip_trailing_slash(env_or("STELVANE_API_HOST", hosts.api));
    c.SOCKET_HOST = _normalize_socket_host(env_or("STELVANE_SOCKET_HOST", hosts.socket));
    c.AUTH_PAGE_HOST = _strip_trailing_slash(env_or("STELVANE_AUTH_PAGE_HOST", ""));
    c.WEB_HOST = _strip_trailing_slash(env_or("STELVANE_WEB_HOST", hosts.web));

    // AUTH_PAGE_HOST defaults to empty, which selects API_HOST; both have lost their trailing
    // slashes, so "/login" joins with a single one.
    const std::string page_base = c.AUTH_PAGE_HOST.empty() ? c.API_HOST : c.AUTH_PAGE_HOST;
    c.AUTH_CLIENT_PAGE = page_base + "/login";
    c.AUTH_SIGNUP_PAGE = page_base + "/signup";

    // The roaming folder is never relative to the working folder: without
    // APPDATA the user's XDG config folder holds it.
    c.APP_DATA_DIR = path_join(roaming_app_data_dir(), "Stelvane");
    c.USER_DATA_FILE = path_join(c.APP_DATA_DIR, "user_data.enc");
    c.CONFIG_DIR = path_join(c.APP_DATA_DIR, "config");
    // The parent is made first, and a failure in either stops configuration with an exception
    // instead of returning unusable paths.
    std::string error;
    // The session file and the agent browser's profile live here: the user's alone.
    if (!make_private_dirs(c.APP_DATA_DIR, &error) || !make_private_dirs(c.CONFIG_DIR, &error)) {
        throw std::runtime_error("cannot create " + c.CONFIG_DIR + ": " + error);
    }

    const Auth0Defaults auth0 = auth0_config(c.RUNTIME_ENV);
    c.AUTH0_DOMAIN = _strip_trailing_slash(env_or("STELVANE_AUTH0_DOMAIN", auth0.domain));
    c.AUTH0_CLIENT_ID = env_or("STELVANE_AUTH0_CLIENT_ID", auth0.client_id);
    c.AUTH0_AUDIENCE = env_or("STELVANE_AUTH0_AUDIENCE", auth0.audience);
    c.AUTH0_CALLBACK_URI = "http://127.0.0.1:" + std::to_string(DEFAULT_CALLBACK_PORT) + "/auth/callback";
    c.AUTH0_LOGOUT_RETURN_TO = "http://127.0.0.1:" + std::to_string(DEFAULT_CALLBACK_PORT);
    return c;
}

const RuntimeConfig& config() {
    // Initialisation of a local static is thread-safe, and if it throws, the next call tries
    // again.
    static const RuntimeConfig instance = compute_runtime_config();
    return instance;
}

}  // namespace stelvane
