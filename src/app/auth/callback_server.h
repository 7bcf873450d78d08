#pragma once
// The login callback server: the one process-wide loopback listener on
// 127.0.0.1:DEFAULT_CALLBACK_PORT to which the identity provider sends the
// browser back. Its event loop runs on a thread named "callback-server" and
// the handlers on a few threads of the same name; start, stop and restart run
// on the user-interface thread.
#include <string>

#include "app/auth/peer_account.h"

namespace stelvane {

class AuthNotifier;
class UserStorage;

// True when the server listens, now or already. A given notifier becomes the
// held one even when the server already runs. A busy port emits auth_failed
// on the calling thread (slots connected there run before this returns).
bool start_global_callback_server(AuthNotifier* auth_notifier = nullptr);
// True when a running server was stopped. Drops every pending sign-in flow and
// returns once the request in progress, if any, has been answered.
bool stop_global_callback_server();
bool restart_global_callback_server(AuthNotifier* auth_notifier = nullptr);
bool callback_server_running();

std::string _port_in_use_message();
void _emit_port_in_use_failure(AuthNotifier* auth_notifier);

// The session store the next start hands to its handler (tests); nullptr:
// the process's user_storage().
void set_callback_user_storage(UserStorage* store);
// Who the next start lets in (tests); the default: programs of this account.
void set_callback_peer_check(PeerAccountCheck check);

}  // namespace stelvane
