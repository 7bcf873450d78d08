#pragma once
// Which local account is at the other end of a loopback request. Any account
// on the machine can reach a loopback port, so a server that hands out a
// token, or takes one in, first asks the kernel who owns the peer's socket
// and answers only a program of its own account.
#include <memory>
#include <optional>
#include <string>

namespace stelvane {

class SocketOwners;
struct LoopbackRequest;

struct PeerAccountCheck {
    // Who holds a socket; nullptr: the platform's lookup.
    std::shared_ptr<const SocketOwners> socket_owners;
    // The account allowed in; nothing: the one this program runs as.
    std::optional<unsigned> own_uid;

    // Empty when the peer of `request` runs as the allowed account, else why
    // not (a uid at most, never anything the peer sent). Any thread.
    std::string refusal(const LoopbackRequest& request) const;
};

}  // namespace stelvane
