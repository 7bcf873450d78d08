// ctest: RESOURCE_LOCK port_8085
// ctest: TIMEOUT 180
// The login callback server on 127.0.0.1:8085 against the Node identity
// provider and backend fakes: every way a callback can end, the older JSON
// login, and the server's lifecycle.
#include "app/auth/callback_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/auth/auth0_browser.h"
#include "app/auth/auth_bridge.h"
#include "app/auth/auth_flows.h"
#include "app/auth/auth_test_support.h"
#include "app/auth/callback_pages.h"
#include "app/helpers/localization.h"
#include "app/storage/user_storage.h"
#include "base/files.h"
#include "base/html_escape.h"
#include "base/log_capture.h"
#include "base/py_json.h"
#include "base/url_codec.h"
#include "platform/fake_socket_owners.h"
#include "platform/fake_url_opener.h"
#include "support/curl.h"
#include "support/small_tmpfs.h"
#include "support/wait.h"

namespace stelvane {

namespace {

class CallbackServerTest : public testing::Test {
protected:
    static void SetUpTestSuite() { idp_ = new FakeIdentityProvider(); }
    static void TearDownTestSuite() {
        delete idp_;
        idp_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(idp_->ready()) << idp_->error();
        set_language("es");
        idp_->reset();
        idp_->mark();
        set_auth_settings(idp_->settings(1500));
        store_ = make_store(dir_.file("user_data.enc"));
        set_callback_user_storage(store_.get());
        notifier_ = std::make_unique<AuthNotifier>();
        signals_ = std::make_unique<SignalRecorder>(*notifier_);
        ASSERT_TRUE(start_global_callback_server(notifier_.get()));
    }
    void TearDown() override {
        stop_global_callback_server();
        clear_auth_flows();
        set_auth_notifier(nullptr);
        set_callback_user_storage(nullptr);
        set_auth_settings(std::nullopt);
        set_auth_flow_clock(nullptr);
    }

    static std::unique_ptr<UserStorage> make_store(const std::string& file) {
        UserStorageSettings s;
        s.data_file = file;
        s.storage_secret = "test-secret";
        s.key_names = "HOSTuser";
        return std::make_unique<UserStorage>(s);
    }

    // A sign-in as the browser runs it: authorize URL, the provider's
    // redirect, and the target the browser would then request.
    std::string begin_sign_in() {
        const std::string target = follow_authorize(build_auth0_authorize_url());
        EXPECT_FALSE(target.empty()) << "the provider did not redirect";
        return target;
    }

    void settle() { process_events_for(150); }

    static FakeIdentityProvider* idp_;
    TempDir dir_;
    std::unique_ptr<UserStorage> store_;
    std::unique_ptr<AuthNotifier> notifier_;
    std::unique_ptr<SignalRecorder> signals_;
};
FakeIdentityProvider* CallbackServerTest::idp_ = nullptr;

std::string param_of(const std::string& target, const std::string& name) {
    const std::size_t at = target.find(name + "=");
    if (at == std::string::npos) return "";
    const std::size_t end = target.find('&', at);
    return target.substr(at + name.size() + 1,
                         end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
}

std::string without_param(std::string target, const std::string& name) {
    const std::size_t at = target.find(name + "=");
    if (at == std::string::npos) return target;
    std::size_t end = target.find('&', at);
    end = end == std::string::npos ? target.size() : end + 1;
    target.erase(at, end - at);
    if (!target.empty() && (target.back() == '&' || target.back() == '?')) target.pop_back();
    return target;
}

TEST_F(CallbackServerTest, SuccessfulCallbackSavesTheFullRecordAndSignalsTheUiThread) {
    LogCapture logs;
    const std::string target = begin_sign_in();
    const auto before = std::chrono::system_clock::now();
    const HttpResponse response = callback_get(target);
    ASSERT_TRUE(response.answered()) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type").value_or(""), "text/html; charset=utf-8");
    EXPECT_EQ(response.header("Access-Control-Allow-Origin").value_or(""), "*");
    EXPECT_EQ(response.header("Access-Control-Allow-Private-Network").value_or(""), "true");
    // The backend's name replaces the one from the ID token.
    EXPECT_EQ(response.body, render_success_page("Ana (backend)"));

    const auto saved = make_store(store_->data_file())->load_user_data();
    ASSERT_TRUE(saved.has_value());
    std::vector<std::string> keys;
    for (const auto& item : saved->items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "refresh_token", "id_token", "expires_at", "token", "jwt",
                                              "timestamp", "user", "clientType"}));
    EXPECT_EQ((*saved)["access_token"], "provider-at-1");
    EXPECT_EQ((*saved)["refresh_token"], "provider-rt-1");
    EXPECT_EQ((*saved)["token"], "backend-jwt-1");
    EXPECT_EQ((*saved)["jwt"], "backend-jwt-1");
    EXPECT_EQ((*saved)["clientType"], "Quenz");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    EXPECT_NEAR((*saved)["timestamp"].get<double>(), now, 2);
    EXPECT_EQ((*saved)["expires_at"].get<std::int64_t>() - (*saved)["timestamp"].get<std::int64_t>(), 3600);
    EXPECT_EQ(py_dumps((*saved)["user"]),
              R"j({"sub": "auth0|u-1", "name": "Ana (backend)", "email": "ana@example.com", )j"
              R"j("picture": "https://example.com/ana.png", "id": "backend-7"})j");

    ASSERT_TRUE(wait_until([&] { return !signals_->completed.empty(); }));
    EXPECT_EQ(signals_->completed.front(), *saved);
    EXPECT_FALSE(signals_->off_thread);
    EXPECT_TRUE(signals_->failed.empty());
    EXPECT_EQ(pending_auth_flow_count(), 0u);

    // What went over the wire: the PKCE grant in its field order, and an
    // exchange that carries no credentials of the program's own.
    const auto grants = idp_->requests("provider", "/oauth/token");
    ASSERT_EQ(grants.size(), 1u);
    const Json grant = py_loads(grants[0]["body"].get<std::string>());
    std::vector<std::string> grant_keys;
    for (const auto& item : grant.items()) grant_keys.push_back(item.key());
    EXPECT_EQ(grant_keys,
              (std::vector<std::string>{"grant_type", "client_id", "code", "redirect_uri", "code_verifier"}));
    EXPECT_EQ(grant["redirect_uri"], "http://127.0.0.1:8085/auth/callback");
    const auto exchanges = idp_->requests("backend", "/api/auth/auth0/exchange");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0]["body"], R"({"access_token": "provider-at-1"})");
    EXPECT_EQ(exchanges[0]["headers"].value("content-type", ""), "application/json");
    EXPECT_FALSE(exchanges[0]["headers"].contains("authorization"));
    EXPECT_FALSE(exchanges[0]["headers"].contains("x-client"));

    EXPECT_TRUE(logs.contains(LogLevel::Info, "[CALLBACK_SERVER] Backend JWT obtenido para user=ana@example.com"));
    EXPECT_TRUE(logs.contains(LogLevel::Info,
                              "[CALLBACK_SERVER] token diag: refresh_token_present=True "
                              "refresh_token_length=13 audience=''"));
    // No secret of the sign-in reaches the log.
    for (const std::string& secret :
         {std::string("provider-at-1"), std::string("provider-rt-1"), std::string("backend-jwt-1"),
          param_of(target, "code"), grant["code_verifier"].get<std::string>(), param_of(target, "state")}) {
        EXPECT_FALSE(logs.contains_substring(secret)) << secret;
    }
}

TEST_F(CallbackServerTest, MissingExpiresInGivesADayAndTheNicknameStandsInForTheName) {
    idp_->set({{"expiresIn", nullptr},
               {"claims", {{"sub", "s"}, {"nickname", "nick"}, {"email", "n@example.com"}}},
               {"exchangeUser", Json::object()}});
    const HttpResponse response = callback_get(begin_sign_in());
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.body, render_success_page("nick"));
    const auto saved = store_->load_user_data();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved)["expires_at"].get<std::int64_t>() - (*saved)["timestamp"].get<std::int64_t>(), 86400);
    EXPECT_EQ(py_dumps((*saved)["user"]), R"({"sub": "s", "name": "nick", "email": "n@example.com", "picture": ""})");
}

// Callbacks whose state does not open a flow, or that never reach a lookup.
TEST_F(CallbackServerTest, StateAndParameterCases) {
    const std::string invalid_page =
        render_error_page(tr("auth.invalid_session_title"), tr("auth.invalid_session_body"));
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> target;  // from a fresh sign-in's callback target
        int status;
        std::string body;  // "" when none is expected
        std::size_t flows_left;
    };
    const std::vector<Case> cases = {
        {"no state", [](const std::string& t) { return without_param(t, "state"); }, 400, invalid_page, 1},
        {"empty state", [](const std::string& t) { return without_param(t, "state") + "&state="; }, 400, invalid_page,
         1},
        {"unknown state",
         [](const std::string& t) { return without_param(t, "state") + "&state=" + std::string(43, 'A'); }, 400,
         invalid_page, 1},
        {"no code", [](const std::string& t) { return without_param(t, "code"); }, 400, "", 1},
        {"empty code", [](const std::string& t) { return without_param(t, "code") + "&code="; }, 400, "", 1},
        {"no query", [](const std::string&) { return std::string("/auth/callback"); }, 400, "", 1},
        {"trailing slash", [](const std::string& t) { return "/auth/callback/" + t.substr(t.find('?')); }, 404, "", 1},
        {"longer path", [](const std::string& t) { return "/auth/callbackx" + t.substr(t.find('?')); }, 404, "", 1},
        {"encoded path", [](const std::string& t) { return "/auth/%63allback" + t.substr(t.find('?')); }, 404, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_auth_flows();
        const std::string target = c.target(begin_sign_in());
        const HttpResponse response = callback_get(target);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(pending_auth_flow_count(), c.flows_left);
    }
    // None of them reached the provider's token endpoint or the store.
    EXPECT_TRUE(idp_->requests("provider", "/oauth/token").empty());
    EXPECT_FALSE(store_->user_exists());
    settle();
    EXPECT_TRUE(signals_->completed.empty());
    EXPECT_TRUE(signals_->failed.empty());
}

TEST_F(CallbackServerTest, AReusedStateIsRefusedAfterTheFirstCallback) {
    const std::string target = begin_sign_in();
    ASSERT_EQ(callback_get(target).status, 200);
    const HttpResponse again = callback_get(target);
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body, render_error_page(tr("auth.invalid_session_title"), tr("auth.invalid_session_body")));
    EXPECT_EQ(idp_->requests("provider", "/oauth/token").size(), 1u);
}

// Two callbacks with the same state at once (a double click on the provider's
// page, a browser that retries): the first redeems the flow, the second, which
// arrives while the first still waits on the provider, is refused.
TEST_F(CallbackServerTest, TwoCallbacksTogetherWithOneStateRedeemTheFlowOnce) {
    // A slow provider, well within the request time-out.
    stop_global_callback_server();
    set_auth_settings(idp_->settings(10000));
    ASSERT_TRUE(start_global_callback_server(notifier_.get()));
    idp_->set({{"tokenDelayMs", 1500}});
    const std::string target = begin_sign_in();
    HttpResponse first;
    std::thread browser([&] { first = callback_get(target); });
    ASSERT_TRUE(idp_->peer().wait_for(
        [](const Json& j) { return j.value("type", "") == "request" && j.value("path", "") == "/oauth/token"; }, 5000,
        idp_->marked()));
    const HttpResponse second = callback_get(target);
    browser.join();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(second.status, 400);
    EXPECT_EQ(second.body, render_error_page(tr("auth.invalid_session_title"), tr("auth.invalid_session_body")));
    EXPECT_EQ(idp_->requests("provider", "/oauth/token").size(), 1u);
    settle();
    EXPECT_EQ(signals_->completed.size(), 1u);
}

TEST_F(CallbackServerTest, AFlowLivesExactlyNineHundredSeconds) {
    double now = 1'700'000'000.0;
    set_auth_flow_clock([&now] { return now; });
    const std::string kept = begin_sign_in();
    now += 900.0;  // exactly the lifetime: still valid
    EXPECT_EQ(callback_get(kept).status, 200);
    const std::string expired = begin_sign_in();
    now += 900.001;
    const HttpResponse late = callback_get(expired);
    EXPECT_EQ(late.status, 400);
    EXPECT_EQ(late.body, render_error_page(tr("auth.invalid_session_title"), tr("auth.invalid_session_body")));
    EXPECT_EQ(pending_auth_flow_count(), 0u);
}

// The authorize address is on the browser's command line for every local
// account to read: an attempt the streamer has left behind redeems nothing.
TEST_F(CallbackServerTest, ANewSignInReplacesTheOpenOne) {
    const std::string left = begin_sign_in();
    const std::string current = begin_sign_in();
    EXPECT_EQ(pending_auth_flow_count(), 1u);
    const HttpResponse stale = callback_get(left);
    EXPECT_EQ(stale.status, 400);
    EXPECT_EQ(stale.body, render_error_page(tr("auth.invalid_session_title"), tr("auth.invalid_session_body")));
    EXPECT_TRUE(idp_->requests("provider", "/oauth/token").empty());
    EXPECT_EQ(callback_get(current).status, 200);
    settle();
    EXPECT_EQ(signals_->completed.size(), 1u);
}

TEST_F(CallbackServerTest, AProviderErrorLeavesTheFlowForALaterCode) {
    idp_->set({{"authorizeError", {{"error", "access_denied"}}}});
    const std::string url = build_auth0_authorize_url();
    const HttpResponse denied = callback_get(follow_authorize(url));
    EXPECT_EQ(denied.status, 400);
    EXPECT_EQ(denied.body, render_error_page(tr("auth.error_title"), "access_denied"));
    EXPECT_EQ(pending_auth_flow_count(), 1u);

    // The description is decoded once more: "a%20b" on the wire as a%2520b.
    idp_->set({{"authorizeError", {{"error", "login_required"}, {"error_description", "a%20b <i>"}}}});
    const HttpResponse described = callback_get(follow_authorize(url));
    EXPECT_EQ(described.status, 400);
    EXPECT_EQ(described.body, render_error_page(tr("auth.error_title"), "a b <i>"));
    EXPECT_NE(described.body.find("a b &lt;i&gt;"), std::string::npos);

    // Same state, now with a code: still accepted.
    idp_->set({{"authorizeError", nullptr}});
    EXPECT_EQ(callback_get(follow_authorize(url)).status, 200);
    settle();
    EXPECT_EQ(signals_->completed.size(), 1u);
    EXPECT_TRUE(signals_->failed.empty());
}

// What the browser brings in the callback's query is logged, and it must not
// be able to write a line of the log itself.
TEST_F(CallbackServerTest, AProviderErrorCannotForgeALineOfTheErrorLog) {
    const std::string log_path = dir_.file("error.log");
    ASSERT_TRUE(logging_add_rotating_file(log_path, 10485760, 5));
    const std::string forged = "2026-01-01 00:00:00 [ERROR] forged";
    const HttpResponse response = callback_get("/auth/callback?error=denied%0D%0A" + url_quote(forged) +
                                               "&error_description=why%0A" + url_quote(forged) + "%1B%5B2K");
    logging_reset();
    EXPECT_EQ(response.status, 400);
    const std::string log = dir_.read("error.log");
    EXPECT_NE(
        log.find(" [ERROR] [CALLBACK_SERVER] Auth0 error: denied\\r\\n" + forged + " — why\\n" + forged + "\\x1b[2K\n"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

// Failures of the two outbound requests: each removes the flow, keeps the
// stored session as it was and answers with its page.
TEST_F(CallbackServerTest, TokenAndExchangeFailures) {
    const std::string token_title = tr("auth.token_error_title");
    const std::string failed_title = tr("auth.login_failed_title");
    const std::string unreachable = "http://127.0.0.1:1";
    struct Case {
        const char* name;
        Json provider;         // settings for the fake
        std::string api_host;  // "" keeps the fake backend
        int status;
        std::string title;
        std::string message;
        bool auth_failed;
    };
    const std::vector<Case> cases = {
        {"token 403",
         {{"tokenReply", {{"status", 403}, {"body", R"({"error":"invalid_grant"})"}}}},
         "",
         502,
         token_title,
         tr("auth.token_expired_body"),
         false},
        {"token 400 without body",
         {{"tokenReply", {{"status", 400}, {"body", ""}}}},
         "",
         502,
         token_title,
         tr("auth.token_exchange_body", {{"detail", "HTTP 400"}}),
         false},
        {"token 500 with body",
         {{"tokenReply", {{"status", 500}, {"body", "  upstream <down>\n"}}}},
         "",
         502,
         token_title,
         tr("auth.token_exchange_body", {{"detail", "upstream <down>"}}),
         false},
        {"token slow", {{"tokenDelayMs", 3500}}, "", 502, token_title, tr("auth.token_exchange_body_generic"), false},
        {"token reply not JSON",
         {{"tokenReply", {{"status", 200}, {"body", "<html>"}}}},
         "",
         502,
         token_title,
         tr("auth.token_exchange_body_generic"),
         false},
        {"token reply not an object",
         {{"tokenReply", {{"status", 200}, {"body", "[1]"}}}},
         "",
         502,
         token_title,
         tr("auth.token_exchange_body_generic"),
         false},
        {"expires_in not a number",
         {{"tokenReply", {{"status", 200}, {"body", R"({"access_token":"a","expires_in":"soon"})"}}}},
         "",
         502,
         token_title,
         tr("auth.token_exchange_body_generic"),
         false},
        {"exchange 404",
         {{"exchangeReply", {{"status", 404}, {"body", ""}}}},
         "",
         404,
         failed_title,
         "No se pudo completar el alta de ana@example.com en Stelvane desde Auth0. Reintentá iniciar sesión. Si "
         "persiste, contactá soporte.",
         true},
        {"exchange 401",
         {{"exchangeReply", {{"status", 401}, {"body", "{}"}}}},
         "",
         401,
         failed_title,
         "Auth0 rechazó el token. Intentá iniciar sesión de nuevo.",
         true},
        {"exchange 500",
         {{"exchangeReply", {{"status", 500}, {"body", "db <down>"}}}},
         "",
         500,
         failed_title,
         "Error del servidor (500): db <down>",
         true},
        {"exchange 503 without body",
         {{"exchangeReply", {{"status", 503}, {"body", ""}}}},
         "",
         503,
         failed_title,
         "Error del servidor (503): sin detalle",
         true},
        {"exchange 302",
         {{"exchangeReply", {{"status", 302}, {"body", "moved"}}}},
         "",
         502,
         failed_title,
         "Error del servidor (302): moved",
         true},
        {"exchange without token",
         {{"exchangeReply", {{"status", 200}, {"body", R"({"token":"","user":{}})"}}}},
         "",
         502,
         failed_title,
         "El backend no devolvió un token válido.",
         true},
        {"exchange not JSON",
         {{"exchangeReply", {{"status", 200}, {"body", "nope"}}}},
         "",
         502,
         failed_title,
         "No se pudo conectar con el backend (" + idp_->backend_url() +
             "). Verificá que esté corriendo e intentá de nuevo. Detalle: the reply is not UTF-8 JSON (HTTP 200)",
         true},
        {"backend unreachable", Json::object(), unreachable, 502, failed_title, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        idp_->reset();
        if (!c.provider.empty()) idp_->set(c.provider);
        stop_global_callback_server();
        AuthSettings settings = idp_->settings(1500);
        if (!c.api_host.empty()) settings.api_host = c.api_host;
        set_auth_settings(settings);
        ASSERT_TRUE(start_global_callback_server());
        signals_->failed.clear();

        const HttpResponse response = callback_get(begin_sign_in());
        EXPECT_EQ(response.status, c.status);
        if (c.message.empty()) {
            // The transport's own words follow the fixed start.
            EXPECT_NE(response.body.find(html_escape("No se pudo conectar con el backend (" + unreachable +
                                                     "). Verificá que esté corriendo e intentá de nuevo. Detalle: ")),
                      std::string::npos);
        } else {
            EXPECT_EQ(response.body, render_error_page(c.title, c.message));
        }
        EXPECT_EQ(response.header("Access-Control-Allow-Origin"), std::nullopt);
        EXPECT_EQ(pending_auth_flow_count(), 0u);
        EXPECT_FALSE(store_->user_exists());
        if (c.auth_failed) {
            ASSERT_TRUE(wait_until([&] { return !signals_->failed.empty(); }));
            if (!c.message.empty()) {
                EXPECT_EQ(signals_->failed.front(), c.message);
            }
        } else {
            settle();
            EXPECT_TRUE(signals_->failed.empty());
        }
    }
    EXPECT_TRUE(signals_->completed.empty());
    EXPECT_FALSE(signals_->off_thread);
}

TEST_F(CallbackServerTest, ASessionThatCannotBeSavedIsExplainedOnThePageTheIslandAndTheLog) {
    // A session folder that is a plain file, and one on a disk that turned
    // read-only under an old session (as root, what a file of another account is).
    SmallTmpfs disk(dir_.file("ro"), 64);
    struct Case {
        const char* name;
        std::string file;
        const char* reason;
    };
    std::vector<Case> cases{{"folder is a file", dir_.file("not-a-folder/user_data.enc"), "Not a directory"}};
    dir_.write("not-a-folder", "x");
    if (disk.mounted()) {
        ASSERT_TRUE(write_file_atomic(disk.folder() + "/user_data.enc", "old session"));
        ASSERT_TRUE(disk.make_read_only());
        cases.push_back({"read-only", disk.folder() + "/user_data.enc", "Read-only file system"});
    }
    for (const Case& c : cases) {
        auto broken = make_store(c.file);
        stop_global_callback_server();
        set_callback_user_storage(broken.get());
        ASSERT_TRUE(start_global_callback_server(notifier_.get()));
        signals_->failed.clear();
        LogCapture logs;
        const std::string target = begin_sign_in();
        const HttpResponse response = callback_get(target);
        EXPECT_EQ(response.status, 500) << c.name;
        const std::string message = tr("auth.session_save_failed", {{"path", c.file}, {"error", ""}});
        // The page names the file and the reason instead of staying blank.
        EXPECT_NE(response.body.find(html_escape(c.file)), std::string::npos) << c.name << response.body;
        EXPECT_NE(response.body.find(c.reason), std::string::npos) << c.name << response.body;
        EXPECT_EQ(callback_get(target).status, 400) << "the flow is gone";
        ASSERT_TRUE(wait_until([&] {
            process_events_for(20);
            return !signals_->failed.empty();
        })) << c.name
            << ": the island hears of it";
        EXPECT_TRUE(signals_->completed.empty());
        EXPECT_NE(signals_->failed.front().find(c.reason), std::string::npos) << signals_->failed.front();
        EXPECT_NE(signals_->failed.front().find(c.file), std::string::npos) << signals_->failed.front();
        EXPECT_TRUE(logs.contains(LogLevel::Error, "[CALLBACK_SERVER] Error guardando tokens Auth0")) << logs.dump();
        EXPECT_TRUE(logs.contains_substring("[CALLBACK_SERVER] Login abortado: " + message.substr(0, 40)))
            << logs.dump();
        EXPECT_TRUE(logs.contains_substring(c.reason)) << logs.dump();
        stop_global_callback_server();
    }
    if (disk.mounted()) {
        EXPECT_EQ(read_file(disk.folder() + "/user_data.enc"), "old session");
    }
}

TEST_F(CallbackServerTest, MissingProviderSettingsAnswer500AndDropTheFlow) {
    const std::string target = begin_sign_in();
    stop_global_callback_server();
    AuthSettings settings = idp_->settings(1500);
    settings.auth0_client_id.clear();
    set_auth_settings(settings);
    ASSERT_TRUE(start_global_callback_server());
    // The stop dropped the flow; register the same state again.
    register_auth_flow(url_unquote_plus(param_of(target, "state")), "verifier");
    const HttpResponse response = callback_get(target);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(pending_auth_flow_count(), 0u);
}

TEST_F(CallbackServerTest, AFlowWithoutVerifierGetsTheMissingSecurityPage) {
    const std::string target = begin_sign_in();
    register_auth_flow(url_unquote_plus(param_of(target, "state")), "");
    const HttpResponse response = callback_get(target);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, render_error_page(tr("auth.invalid_session_title"), tr("auth.missing_pkce_body")));
    EXPECT_EQ(pending_auth_flow_count(), 0u);
}

TEST_F(CallbackServerTest, PostLoginFromTheServicesOwnOrigins) {
    const auto post = [](const std::string& target, const std::string& origin, const std::string& body,
                         const std::string& extra = "") {
        std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:8085\r\nConnection: close\r\n";
        if (!origin.empty()) request += "Origin: " + origin + "\r\n";
        request += "Content-Type: application/json\r\n" + extra;
        if (extra.find("Content-Length") == std::string::npos)
            request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return raw_http(request + "\r\n" + body);
    };
    const std::string web = "http://127.0.0.1:3093";
    const std::string good = R"({"type": "AUTH_SUCCESS", "token": "short-jwt"})";
    struct Case {
        const char* name;
        std::string target, origin, body, extra;
        int status;
    };
    const std::vector<Case> refused = {
        {"foreign origin", "/auth/callback", "http://evil.example", good, "", 403},
        {"no origin", "/auth/callback", "", good, "", 403},
        {"origin with a trailing slash", "/auth/callback", web + "/", good, "", 403},
        {"other target", "/auth/other", web, good, "", 404},
        {"empty body", "/auth/callback", web, "", "", 400},
        {"length not a number", "/auth/callback", web, good, "Content-Length: abc\r\n", 400},
        {"not JSON", "/auth/callback", web, "{", "", 400},
        {"not an object", "/auth/callback", web, "[1]", "", 400},
        {"wrong type", "/auth/callback", web, R"({"type": "AUTH_FAIL", "token": "t"})", "", 400},
        {"no token", "/auth/callback", web, R"({"type": "AUTH_SUCCESS"})", "", 400},
        {"empty token", "/auth/callback", web, R"({"type": "AUTH_SUCCESS", "token": ""})", "", 400},
        // Refused before any of the body is read (none is sent here).
        {"body over the limit", "/auth/callback", web, "", "Content-Length: 65537\r\n", 413},
        {"huge body, foreign origin", "/auth/callback", "http://evil.example", "", "Content-Length: 536870912\r\n",
         403},
        {"huge body, other target", "/auth/other", web, "", "Content-Length: 536870912\r\n", 404},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const std::string reply = post(c.target, c.origin, c.body, c.extra);
        EXPECT_EQ(raw_status(reply), c.status) << reply.substr(0, 200);
        EXPECT_NE(reply.find("Access-Control-Allow-Methods: POST, OPTIONS"), std::string::npos);
    }
    EXPECT_FALSE(store_->user_exists());

    const std::string reply = post("/auth/callback?from=page", web, good);
    EXPECT_EQ(raw_status(reply), 200);
    EXPECT_NE(reply.find(render_success_page("")), std::string::npos);
    const auto saved = store_->load_user_data();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(py_dumps(*saved),
              R"({"token": "short-jwt", "timestamp": 0, "jwt": "short-jwt", "user": {}, "clientType": "Quenz"})");
    ASSERT_TRUE(wait_until([&] { return !signals_->completed.empty(); }));
    EXPECT_EQ(signals_->completed.size(), 1u);
    EXPECT_EQ(signals_->completed.front(), *saved);

    // The sign-in page's own record: its fields are kept and it greets the user.
    const std::string full =
        R"({"type": "AUTH_SUCCESS", "token": "t2", "timestamp": 17, "user": {"email": "<b>x@y</b>"}, "clientType": "Web"})";
    const std::string second = post("/auth/callback", web, full);
    EXPECT_EQ(raw_status(second), 200);
    EXPECT_NE(second.find("&lt;b&gt;x@y&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(py_dumps(*store_->load_user_data()),
              R"({"token": "t2", "timestamp": 17, "jwt": "t2", "user": {"email": "<b>x@y</b>"}, "clientType": "Web"})");
}

TEST_F(CallbackServerTest, PreflightAndOtherMethods) {
    const std::string options = raw_http("OPTIONS /anything HTTP/1.1\r\nHost: 127.0.0.1:8085\r\n\r\n");
    EXPECT_EQ(raw_status(options), 200);
    for (const char* header :
         {"Access-Control-Allow-Origin: *", "Access-Control-Allow-Methods: POST, OPTIONS",
          "Access-Control-Allow-Headers: Content-Type", "Access-Control-Allow-Private-Network: true"}) {
        EXPECT_NE(options.find(header), std::string::npos) << header;
    }
    // Methods no route takes get the standard refusal.
    EXPECT_EQ(raw_status(raw_http("PUT /auth/callback HTTP/1.1\r\nHost: 127.0.0.1:8085\r\nContent-Length: 0\r\n\r\n")),
              501);
    // A HEAD never redeems a code.
    const std::string target = begin_sign_in();
    const std::string head = raw_http("HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1:8085\r\n\r\n");
    EXPECT_EQ(raw_status(head), 501);
    EXPECT_EQ(pending_auth_flow_count(), 1u);
    EXPECT_TRUE(idp_->requests("provider", "/oauth/token").empty());
}

// Any local account can reach 8085. Another account's program gets 403 on
// every route: it can neither replace the session by the older JSON login nor
// redeem a code, and what it sent stays out of the log.
TEST_F(CallbackServerTest, AProgramOfAnotherLocalAccountIsRefusedOnEveryRoute) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as uid 65534";
    const QStringList as_nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const std::string web = "http://127.0.0.1:3093";
    ASSERT_TRUE(store_->save_user_data(Json{{"token", "streamer-jwt"}, {"jwt", "streamer-jwt"}}));
    const std::string session_before = dir_.read("user_data.enc");
    ASSERT_FALSE(session_before.empty());
    const std::string target = begin_sign_in();
    const std::string state = param_of(target, "state");
    ASSERT_FALSE(state.empty());

    LogCapture logs;
    const std::string post_body = R"({"type": "AUTH_SUCCESS", "token": "intruder-jwt"})";
    struct Case {
        const char* what;
        QStringList args;
        std::string method;
    };
    const std::vector<Case> cases = {
        {"older JSON login",
         QStringList{"-X", "POST", "-H", QString::fromStdString("Origin: " + web), "-H",
                     "Content-Type: application/json", "--data-binary", QString::fromStdString(post_body)},
         "POST"},
        {"callback with a code and the open state", QStringList{}, "GET"},
        {"preflight", QStringList{"-X", "OPTIONS"}, "OPTIONS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string url = "http://127.0.0.1:8085" + (c.method == "GET" ? target : std::string("/auth/callback"));
        const CurlAnswer a = curl_answer(url, c.args, as_nobody);
        EXPECT_EQ(a.status, 403) << a.body;
        EXPECT_EQ(a.body.find("Stelvane"), std::string::npos) << a.body;
        EXPECT_TRUE(logs.contains(LogLevel::Warning, "[CALLBACK_SERVER] Solicitud rechazada (" + c.method +
                                                         "): Cliente de otra cuenta (uid 65534)"))
            << logs.dump();
    }
    EXPECT_EQ(curl_answer("http://127.0.0.1:8085/elsewhere", {}, as_nobody).status, 403);
    EXPECT_EQ(curl_answer("http://127.0.0.1:8085/auth/callback", {"-X", "PUT"}, as_nobody).status, 403);
    settle();
    EXPECT_EQ(dir_.read("user_data.enc"), session_before);
    EXPECT_TRUE(signals_->completed.empty());
    EXPECT_TRUE(signals_->failed.empty());
    EXPECT_TRUE(idp_->requests("provider", "/oauth/token").empty());
    EXPECT_EQ(pending_auth_flow_count(), 1u);
    for (const std::string& secret : {std::string("intruder-jwt"), state, std::string("code=")})
        EXPECT_FALSE(logs.contains_substring(secret)) << secret << "\n" << logs.dump();

    // The same requests from this account are answered.
    EXPECT_EQ(curl_answer("http://127.0.0.1:8085" + target).status, 200);
    EXPECT_EQ(curl_answer("http://127.0.0.1:8085/auth/callback", cases.front().args).status, 200);
}

// The lookup's other answers: an owner the kernel does not know is no better
// than another account.
TEST_F(CallbackServerTest, APeerOfAnUnknownOrOtherAccountIsRefused) {
    ASSERT_TRUE(stop_global_callback_server());
    auto owners = std::make_shared<FakeSocketOwners>(std::nullopt);
    set_callback_peer_check(PeerAccountCheck{owners, 4242});
    struct Restore {
        ~Restore() { set_callback_peer_check({}); }
    } restore;
    ASSERT_TRUE(start_global_callback_server(notifier_.get()));
    const std::string target = begin_sign_in();
    struct Case {
        std::optional<unsigned> owner;
        std::string logged;  // "" when let in
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, "Cliente de cuenta desconocida"},
                                           {4243, "Cliente de otra cuenta (uid 4243)"},
                                           {0, "Cliente de otra cuenta (uid 0)"},
                                           {4242, ""}}) {
        SCOPED_TRACE(c.logged);
        owners->set(c.owner);
        LogCapture logs;
        const HttpResponse r = callback_get(target);
        if (c.logged.empty()) {
            EXPECT_EQ(r.status, 200);
        } else {
            EXPECT_EQ(r.status, 403);
            EXPECT_TRUE(logs.contains(LogLevel::Warning, "[CALLBACK_SERVER] Solicitud rechazada (GET): " + c.logged))
                << logs.dump();
            EXPECT_EQ(pending_auth_flow_count(), 1u);
        }
    }
}

TEST_F(CallbackServerTest, ASecondStartReusesTheServerAndReplacesTheNotifier) {
    LogCapture logs;
    AuthNotifier other;
    SignalRecorder other_signals(other);
    EXPECT_TRUE(start_global_callback_server(&other));
    EXPECT_FALSE(logs.contains_substring("Servidor de callback en"));
    EXPECT_EQ(held_auth_notifier(), &other);
    EXPECT_TRUE(start_global_callback_server());
    EXPECT_EQ(held_auth_notifier(), &other);

    ASSERT_EQ(callback_get(begin_sign_in()).status, 200);
    ASSERT_TRUE(wait_until([&] { return !other_signals.completed.empty(); }));
    EXPECT_TRUE(signals_->completed.empty());
    set_auth_notifier(nullptr);
}

// A sign-in window's bridge hands its notifier in and is deleted: the
// result of the next sign-in reaches the notifier it replaced.
TEST_F(CallbackServerTest, AResultAfterABridgeIsGoneReachesTheNotifierItReplaced) {
    auto bridge = std::make_unique<AuthBridge>();
    SignalRecorder bridge_signals(*bridge->notifier());
    EXPECT_TRUE(start_global_callback_server(bridge->notifier()));
    EXPECT_EQ(held_auth_notifier(), bridge->notifier());
    bridge.reset();
    EXPECT_EQ(held_auth_notifier(), notifier_.get());

    ASSERT_EQ(callback_get(begin_sign_in()).status, 200);
    ASSERT_TRUE(wait_until([&] { return !signals_->completed.empty(); }));
    EXPECT_TRUE(bridge_signals.completed.empty());
}

TEST_F(CallbackServerTest, AStopDropsEveryFlowAndARestartBindsAtOnce) {
    const std::string target = begin_sign_in();
    LogCapture logs;
    EXPECT_TRUE(stop_global_callback_server());
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[CALLBACK_SERVER] Servidor detenido; puerto 8085 liberado"));
    EXPECT_EQ(pending_auth_flow_count(), 0u);
    EXPECT_FALSE(pkce_verifier_present());
    EXPECT_FALSE(callback_server_running());

    // Nothing running: false, and the registry is left alone.
    register_auth_flow("kept", "v");
    EXPECT_FALSE(stop_global_callback_server());
    EXPECT_EQ(pending_auth_flow_count(), 1u);

    EXPECT_TRUE(restart_global_callback_server());
    EXPECT_TRUE(
        logs.contains(LogLevel::Info, "[CALLBACK_SERVER] Servidor de callback en http://127.0.0.1:8085/auth/callback"));
    EXPECT_EQ(callback_get(target).status, 400);  // begun before the stop
}

// Any other failure of the system's socket calls: here no descriptor is left.
TEST_F(CallbackServerTest, AnotherSocketFailureIsLoggedWithItsTrace) {
    stop_global_callback_server();
    LogCapture logs;
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    const bool started = start_global_callback_server(notifier_.get());
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(started);
    EXPECT_FALSE(callback_server_running());
    bool traced = false;
    for (const auto& r : logs.records()) {
        if (r.level != LogLevel::Error || r.message.rfind("[CALLBACK_SERVER] No se pudo iniciar: ", 0) != 0) continue;
        const std::size_t nl = r.message.find('\n');
        traced = nl != std::string::npos && r.message.find("Too many open files", nl) != std::string::npos;
    }
    EXPECT_TRUE(traced) << logs.dump();
    EXPECT_FALSE(logs.contains_substring("ocupado")) << logs.dump();
    settle();
    EXPECT_TRUE(signals_->failed.empty());
}

TEST_F(CallbackServerTest, ABusyPortIsReportedOnTheCallingThread) {
    stop_global_callback_server();
    PortHolder holder(8085);
    ASSERT_TRUE(holder.held());
    LogCapture logs;
    std::vector<std::string> direct;
    QObject::connect(notifier_.get(), &AuthNotifier::auth_failed, &signals_->context,
                     [&direct](const QString& m) { direct.push_back(m.toStdString()); });
    EXPECT_FALSE(start_global_callback_server(notifier_.get()));
    // Emitted on this thread: the slot has run before the start returned.
    const std::string message =
        "El puerto 8085 ya está en uso. Cerrá otras ventanas de Stelvane Desktop desde el administrador de tareas e "
        "intentá de nuevo.";
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct.front(), message);
    EXPECT_EQ(_port_in_use_message(), message);
    EXPECT_FALSE(callback_server_running());
    bool logged = false;
    for (const auto& r : logs.records())
        logged |= r.level == LogLevel::Error && r.message.rfind("[CALLBACK_SERVER] Puerto 8085 ocupado: ", 0) == 0 &&
                  r.message.find("Address already in use") != std::string::npos;
    EXPECT_TRUE(logged) << logs.dump();

    // Without a notifier of its own the start reports to the held one.
    direct.clear();
    EXPECT_FALSE(start_global_callback_server());
    EXPECT_EQ(direct.size(), 1u);
}

TEST_F(CallbackServerTest, OpeningTheSignInReusesTheServerAndRegistersWhateverTheBrowserDoes) {
    auto opener = std::make_shared<FakeUrlOpener>(false);  // the browser cannot be launched
    set_url_opener(opener);
    AuthNotifier other;
    LogCapture logs;
    EXPECT_TRUE(open_auth0_login_in_browser(&other));
    ASSERT_EQ(opener->urls().size(), 1u);
    EXPECT_EQ(opener->urls()[0].rfind("https://" + idp_->domain() + "/authorize?response_type=code&", 0), 0u);
    EXPECT_EQ(pending_auth_flow_count(), 1u);
    EXPECT_EQ(held_auth_notifier(), &other);
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[AUTH0] Abriendo login en navegador del sistema"));
    EXPECT_FALSE(logs.contains_substring("Servidor de callback en"));  // the running server was reused

    // A port that cannot be had: nothing is registered and nothing opened.
    stop_global_callback_server();
    PortHolder holder(8085);
    ASSERT_TRUE(holder.held());
    EXPECT_FALSE(open_auth0_login_in_browser(&other));
    EXPECT_TRUE(logs.contains(LogLevel::Error, "[AUTH0] Callback server no disponible (puerto 8085)"));
    EXPECT_EQ(pending_auth_flow_count(), 0u);
    EXPECT_EQ(opener->urls().size(), 1u);
    set_url_opener(nullptr);
    set_auth_notifier(nullptr);
}

TEST_F(CallbackServerTest, ACallbackWaitingOnTheProviderHoldsNoOtherRequest) {
    // A slow provider, well within the request time-out.
    stop_global_callback_server();
    set_auth_settings(idp_->settings(10000));
    ASSERT_TRUE(start_global_callback_server());
    idp_->set({{"tokenDelayMs", 4000}});
    const std::string target = begin_sign_in();
    HttpResponse response;
    std::thread browser([&] { response = callback_get(target); });
    ASSERT_TRUE(idp_->peer().wait_for(
        [](const Json& j) { return j.value("type", "") == "request" && j.value("path", "") == "/oauth/token"; }, 5000,
        idp_->marked()));
    const auto started = std::chrono::steady_clock::now();
    const std::string preflight = raw_http("OPTIONS /auth/callback HTTP/1.1\r\nHost: 127.0.0.1:8085\r\n\r\n");
    const HttpResponse unknown = callback_get("/auth/callback?code=c&state=unknown");
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(raw_status(preflight), 200);
    EXPECT_EQ(unknown.status, 400);
    // Answered beside the callback, not after its 4 s wait for the provider.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 2000);
    browser.join();
    EXPECT_EQ(response.status, 200);
}

TEST_F(CallbackServerTest, AStopWaitsForTheCallbackInProgress) {
    // A slow provider, well within the request time-out (the suite's 1.5 s
    // is too close to its 1.2 s on a loaded machine).
    stop_global_callback_server();
    set_auth_settings(idp_->settings(10000));
    ASSERT_TRUE(start_global_callback_server());
    idp_->set({{"tokenDelayMs", 1200}});
    const std::string target = begin_sign_in();
    std::atomic<bool> answered{false};
    HttpResponse response;
    std::thread browser([&] {
        response = callback_get(target);
        answered = true;
    });
    ASSERT_TRUE(idp_->peer().wait_for(
        [](const Json& j) { return j.value("type", "") == "request" && j.value("path", "") == "/oauth/token"; }, 5000,
        idp_->marked()));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(stop_global_callback_server());
    const auto waited = std::chrono::steady_clock::now() - started;
    // The stop came back only once the browser had its page.
    browser.join();
    EXPECT_TRUE(answered);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 500);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(store_->user_exists());
    // The port is free again.
    EXPECT_TRUE(start_global_callback_server());
}

}  // namespace

}  // namespace stelvane
