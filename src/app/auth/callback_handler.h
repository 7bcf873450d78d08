#pragma once
// The requests of the login callback server, answered on its handler threads: the provider's redirect (code → provider
// tokens → backend token → session record → auth_completed), the older JSON login by POST from the service's own
// origins, and CORS preflights. Every request, whatever its method and path, is
// answered only for a program of the streamer's own account: another local
// account could otherwise redeem a code or replace the session.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/auth/auth_settings.h"
#include "app/auth/peer_account.h"
#include "base/json.h"

namespace stelvane {

struct LoopbackRequest;
struct LoopbackResponse;
class LoopbackHttpServer;
class UserStorage;

// The older JSON login is a few hundred bytes; anything far larger is refused
// before it is read.
inline constexpr std::size_t CALLBACK_MAX_POST_BODY = 64 * 1024;

class CallbackHandler final {
public:
    // `store` and `settings` are those of the moment the server starts;
    // `server_instance_id` only tells server starts apart in the diagnostics.
    CallbackHandler(UserStorage& store, AuthSettings settings, std::uint64_t server_instance_id,
                    PeerAccountCheck peer_check = {});

    // Serving thread.
    void do_GET(const LoopbackRequest& request, LoopbackResponse& response);
    void do_POST(const LoopbackRequest& request, LoopbackResponse& response);
    void do_OPTIONS(const LoopbackRequest& request, LoopbackResponse& response);
    // The checks of a POST that need no body (target, Origin); false when the
    // answer is already in `response`.
    bool _admit_POST(const LoopbackRequest& request, LoopbackResponse& response) const;
    // Every route's first check (serving thread, before any body is read):
    // false, with 403 in `response`, for a peer of another account.
    bool _admit_peer(const LoopbackRequest& request, LoopbackResponse& response) const;

    static void _set_cors_headers(LoopbackResponse& response);

private:
    void _fail_auth(LoopbackResponse& response, const std::string& message, int status = 400);
    void _callback(const std::string& query, LoopbackResponse& response);
    bool _origin_allowed(const std::string& origin) const;

    UserStorage& store_;
    AuthSettings settings_;
    std::uint64_t server_instance_id_;
    PeerAccountCheck peer_check_;
};

// Routes every method the callback server answers to `handler`.
void _make_handler(LoopbackHttpServer& server, std::shared_ptr<CallbackHandler> handler);

}  // namespace stelvane
