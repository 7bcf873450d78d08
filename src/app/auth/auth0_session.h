#pragma once

namespace stelvane {

// The identity provider's session as seen from the desktop: whether it is
// configured, and its federated logout in the system browser (so that the
// next sign-in can pick another account). User-interface thread.

bool auth0_is_configured();
void open_auth0_federated_logout();

}  // namespace stelvane
