/*
 * Compares the account owning the peer's socket with the allowed one and returns a reason when
 * they differ or no owner is found.
 */
#include "app/auth/peer_account.h"

#include "net/loopback_http_server.h"
#include "platform/socket_owners.h"

namespace stelvane {

std::string PeerAccountCheck::refusal(const LoopbackRequest& request) const {
    // Built once, on the first call, and shared by all later ones, even where an injected lookup
    // is used instead.
    static const std::shared_ptr<const SocketOwners> platform = make_platform_socket_owners();
    const SocketOwners& owners = socket_owners ? *socket_owners : *platform;
    // The peer's socket: its own end is the request's remote end.
    const auto uid = owners.owner({request.remote_addr, request.remote_port}, {request.local_addr, request.local_port});
    if (!uid) return "Cliente de cuenta desconocida";
    const unsigned own = own_uid.value_or(current_user_id());
    if (*uid != own) return "Cliente de otra cuenta (uid " + std::to_string(*uid) + ")";
    return {};
}

}  // namespace stelvane
