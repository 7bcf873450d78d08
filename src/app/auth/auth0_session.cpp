/*
 * Builds the identity provider's logout address from the current sign-in settings and hands it to
 * the system browser, doing nothing while the domain or the client id is empty.
 */
#include "app/auth/auth0_session.h"

#include "app/auth/auth_settings.h"
#include "base/log.h"
#include "base/url_codec.h"
#include "platform/url_opener.h"

namespace stelvane {

bool auth0_is_configured() {
    const AuthSettings settings = auth_settings();
    return !settings.auth0_domain.empty() && !settings.auth0_client_id.empty();
}

void open_auth0_federated_logout() {
    if (!auth0_is_configured()) return;
    const AuthSettings settings = auth_settings();
    // Only the return address is encoded; the domain and client id are inserted as configured.
    const std::string url = "https://" + settings.auth0_domain + "/v2/logout?client_id=" + settings.auth0_client_id +
                            "&returnTo=" + url_quote(settings.auth0_logout_return_to) + "&federated";
    log_info("[AUTH0] Opening federated logout in system browser");
    (void)url_opener().open_url(url);
}

}  // namespace stelvane
