#pragma once
// The settings sign-in reads: the identity provider, the loopback redirect,
// the backend and the service's own origins. They come from the process's
// configuration; tests install their own (peers on ephemeral ports, short
// time-outs) with set_auth_settings.
#include <optional>
#include <string>

namespace stelvane {

struct AuthSettings {
    std::string auth0_domain;  // host[:port], no scheme
    std::string auth0_client_id;
    std::string auth0_audience;      // may be empty
    std::string auth0_callback_uri;  // http://127.0.0.1:8085/auth/callback
    std::string auth0_logout_return_to;
    std::string api_host;  // backend base URL
    std::string web_host;
    std::string auth_page_host;      // may be empty
    int request_timeout_ms = 10000;  // each of the callback's outbound requests
};

AuthSettings auth_settings_from_config();

// Any thread.
AuthSettings auth_settings();
void set_auth_settings(std::optional<AuthSettings> settings);  // nullopt: back to the configuration

}  // namespace stelvane
