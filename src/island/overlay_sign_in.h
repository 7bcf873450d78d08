#pragma once
// The island's sign-in start: the identity provider's page in the system
// browser, the island in its reconnecting state meanwhile. The outcome comes
// back through the process's AuthNotifier. UI thread.

namespace stelvane {

class TransparentOverlay;

void start_sign_in(TransparentOverlay& overlay);

}  // namespace stelvane
