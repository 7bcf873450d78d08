#pragma once
// Shared by the sign-in tests: the identity provider stand-in and the
// environment that points a sign-in at it (support/fake_identity_provider.h),
// a raw HTTP/1.1 exchange for requests a normal
// client would not send, and a recorder of the notifier's signals.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/auth/auth_notifier.h"
#include "app/auth/auth_settings.h"
#include "base/json.h"
#include "net/http_client.h"
#include "support/env_guard.h"
#include "support/fake_identity_provider.h"
#include "support/node_peer.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace stelvane {

// The provider's answer to an authorize URL: the callback target it sends the
// browser to ("/auth/callback?code=…&state=…"), or "" when it did not redirect.
inline std::string follow_authorize(const std::string& authorize_url) {
    const HttpResponse response = http_get(authorize_url);
    if (response.status != 302) return "";
    const std::string location = response.header("Location").value_or("");
    const std::string prefix = "http://127.0.0.1:8085";
    return location.rfind(prefix, 0) == 0 ? location.substr(prefix.size()) : "";
}

inline HttpResponse callback_get(const std::string& target, int timeout_ms = 20000) {
    return http_get("http://127.0.0.1:8085" + target, {}, timeout_ms);
}

// The sign-in tests' order of arguments for support/raw_http.h: the request
// first, the callback server's port unless told.
inline std::string raw_http(const std::string& request, int port = 8085, int timeout_ms = 10000) {
    return raw_http(port, request, timeout_ms);
}

inline int raw_status(const std::string& reply) {
    return status_of(reply);
}

// A whole sign-in against the stand-ins: the stand-in browser of
// fixtures/auth/bin first on PATH (it records into `home`), the per-user
// folders and the session key's host and user under `home`, the tenant at
// `idp` and the backend's token exchange at its backend.
inline void use_sign_in_stand_ins(EnvGuard& env, const TempDir& home, const FakeIdentityProvider& idp) {
    const std::string bin = std::string(STELVANE_TEST_FIXTURES) + "/auth/bin";
    const char* path = std::getenv("PATH");
    env.set("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
    env.set("STELVANE_TEST_BROWSER_DIR", home.path());
    env.set("APPDATA", home.file("roaming"));
    env.set("LOCALAPPDATA", home.file("local"));
    env.set("COMPUTERNAME", "TESTHOST");
    env.set("USERNAME", "tester");
    env.set("STELVANE_AUTH0_DOMAIN", idp.domain());
    env.set("STELVANE_AUTH0_CLIENT_ID", "desktop-client");
    env.set("STELVANE_AUTH0_AUDIENCE", "");
    env.set("STELVANE_API_HOST", idp.backend_url());
}

// The two origins the sign-in pages stand-in (fixtures/auth/sign_in_pages.js)
// serves: the service's site and a foreign one; false when it did not say it
// is listening within 15 s.
inline bool sign_in_pages_origins(NodePeer& pages, std::string& site, std::string& foreign) {
    const auto line = pages.wait_type("listening", 15000);
    if (!line) return false;
    site = "http://127.0.0.1:" + std::to_string(line->value("port", 0));
    foreign = "http://127.0.0.1:" + std::to_string(line->value("foreign_port", 0));
    return true;
}

// What the notifier emitted, as seen by slots on the test's (UI) thread.
struct SignalRecorder {
    explicit SignalRecorder(AuthNotifier& notifier) {
        QObject::connect(&notifier, &AuthNotifier::auth_completed, &context, [this](const Json& record) {
            completed.push_back(record);
            if (QThread::currentThread() != context.thread()) off_thread = true;
        });
        QObject::connect(&notifier, &AuthNotifier::auth_failed, &context, [this](const QString& message) {
            failed.push_back(message.toStdString());
            if (QThread::currentThread() != context.thread()) off_thread = true;
        });
    }
    QObject context;
    std::vector<Json> completed;
    std::vector<std::string> failed;
    bool off_thread = false;
};

}  // namespace stelvane
