#pragma once
// Runs a Node.js test peer and reads the JSON line it prints once listening
// (for example {"port": 41234}). The peer is killed when the object dies.
#include <QProcess>
#include <QStringList>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/py_json.h"

namespace stelvane {

class NodePeerProcess final {
public:
    NodePeerProcess() = default;
    ~NodePeerProcess() { stop(); }
    NodePeerProcess(const NodePeerProcess&) = delete;
    NodePeerProcess& operator=(const NodePeerProcess&) = delete;

    // script: path of the .js file; returns false (see error()) when the peer
    // did not start or printed nothing usable within timeout_ms.
    bool start(const std::string& script, const QStringList& args = {}, int timeout_ms = 15000) {
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::SeparateChannels);
        process_->start("node", QStringList{QString::fromStdString(script)} + args);
        if (!process_->waitForStarted(timeout_ms)) {
            error_ = "node did not start";
            return false;
        }
        while (!process_->canReadLine()) {
            if (!process_->waitForReadyRead(timeout_ms)) {
                error_ = "no ready line: " + process_->readAllStandardError().toStdString();
                return false;
            }
        }
        info_ = py_loads(process_->readLine().toStdString());
        if (info_.is_discarded() || !info_.is_object()) {
            error_ = "ready line is not a JSON object";
            return false;
        }
        return true;
    }

    int port() const { return info_.value("port", 0); }
    const Json& info() const { return info_; }
    const std::string& error() const { return error_; }

    void stop() {
        if (!process_) return;
        process_->kill();
        process_->waitForFinished(5000);
        process_.reset();
    }

private:
    std::unique_ptr<QProcess> process_;
    Json info_;
    std::string error_;
};

}  // namespace stelvane
