/*
 * Supplies the sign-in settings as a fresh copy on each call: an installed override replaces the
 * configuration as a whole, with no merging of single fields.
 */
#include "app/auth/auth_settings.h"

#include <mutex>

#include "app/config/config.h"

namespace stelvane {

namespace {

std::mutex& settings_mutex() {
    static std::mutex m;
    return m;
}

std::optional<AuthSettings>& override_slot() {
    static std::optional<AuthSettings> slot;
    return slot;
}

}  // namespace

AuthSettings auth_settings_from_config() {
    const RuntimeConfig& cfg = config();
    // request_timeout_ms is not assigned below, so it keeps the 10000 ms default of the struct.
    AuthSettings s;
    s.auth0_domain = cfg.AUTH0_DOMAIN;
    s.auth0_client_id = cfg.AUTH0_CLIENT_ID;
    s.auth0_audience = cfg.AUTH0_AUDIENCE;
    s.auth0_callback_uri = cfg.AUTH0_CALLBACK_URI;
    s.auth0_logout_return_to = cfg.AUTH0_LOGOUT_RETURN_TO;
    s.api_host = cfg.API_HOST;
    s.web_host = cfg.WEB_HOST;
    s.auth_page_host = cfg.AUTH_PAGE_HOST;
    return s;
}

AuthSettings auth_settings() {
    {
        std::lock_guard<std::mutex> lock(settings_mutex());
        // Copied while the lock is held, so a concurrent set_auth_settings cannot change it
        // midway.
        if (override_slot()) return *override_slot();
    }
    return auth_settings_from_config();
}

void set_auth_settings(std::optional<AuthSettings> settings) {
    std::lock_guard<std::mutex> lock(settings_mutex());
    override_slot() = std::move(settings);
}

}  // namespace stelvane
