#pragma once
// The older start()/port() face of the one Node peer runner
// (support/node_peer.h), for tests written against it.
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "support/node_peer.h"

namespace stelvane {

class NodePeerProcess final {
public:
    NodePeerProcess() = default;
    ~NodePeerProcess() { stop(); }
    NodePeerProcess(const NodePeerProcess&) = delete;
    NodePeerProcess& operator=(const NodePeerProcess&) = delete;

    // script: path of the .js file; false (see error()) when the peer did not
    // print its ready line within timeout_ms.
    bool start(const std::string& script, const QStringList& args = {}, int timeout_ms = NodePeer::READY_TIMEOUT_MS) {
        std::vector<std::string> argv;
        for (const QString& a : args) argv.push_back(a.toStdString());
        peer_ = std::make_unique<NodePeer>(script, argv);
        if (!peer_->wait_ready(timeout_ms)) {
            error_ = peer_->started() ? "no ready line from " + script : "node did not start";
            return false;
        }
        return true;
    }

    int port() const { return peer_ ? peer_->port() : 0; }
    const Json& info() const { return peer_ ? peer_->ready_line() : null_; }
    const std::string& error() const { return error_; }
    void stop() { peer_.reset(); }

private:
    std::unique_ptr<NodePeer> peer_;
    Json null_;
    std::string error_;
};

}  // namespace stelvane
