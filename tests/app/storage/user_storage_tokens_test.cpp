// ctest: TIMEOUT 180
// Token reads, the expiry test, the provider refresh and the one-time
// recovery, against the loopback stand-in for the identity provider and the
// backend (support/fake_identity_provider.h), both on HTTPS here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/storage/user_storage.h"
#include "base/files.h"
#include "base/py_json.h"
#include "net/http_client.h"
#include "support/captured_output.h"
#include "support/env_guard.h"
#include "support/fake_identity_provider.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace {

constexpr double kNow = 1700000000.25;

class SessionTokens : public testing::Test {
protected:
    static void SetUpTestSuite() {
        FakeIdentityProvider::Options options;
        options.backend_tls = true;
        idp_ = new FakeIdentityProvider(options);
    }
    static void TearDownTestSuite() {
        delete idp_;
        idp_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(idp_->ready()) << idp_->error();
        // Trust is given through this test's own env member, so it has to be set again for each
        // test and not once for the suite.
        idp_->authority().trust(env);
        ASSERT_TRUE(reset_peer());
    }

    // Back to the stand-in's defaults; requests() then lists only what follows.
    static bool reset_peer() {
        idp_->mark();
        return idp_->reset();
    }
    // Settings stay in force until they are overwritten or the peer is reset. The result is
    // returned so that callers can stop on a setting that was not accepted.
    static bool control(const std::string& settings) { return idp_->set(py_loads(settings)); }
    static std::vector<Json> requests() { return idp_->requests(); }

    // Every store built from these settings shares one data file, secret and key_names, so one
    // store can read what another wrote.
    UserStorageSettings settings() {
        UserStorageSettings s;
        s.data_file = dir.path() + "/Stelvane/user_data.enc";
        s.storage_secret = "TidalPixKettleNorthGlyph";
        s.key_names = "HOSTuser";
        s.auth0_domain = idp_->domain();
        s.auth0_client_id = "desktop-client";
        s.api_host = idp_->backend_url();
        // Sits between the delays used below: the 4000 ms reply runs into it, the 600 ms reply in
        // the logout test arrives well inside it.
        s.request_timeout_ms = 1500;
        // The lambda holds the fixture's this pointer, so a store must not outlive the test. The
        // clock is atomic because recoveries also run on a second thread.
        s.clock = [this] { return now.load(); };
        return s;
    }

    // What a browser sign-in writes.
    static Json signed_in_record() {
        // Already expired on the test clock: 1699990000 lies 10000 s before kNow. Both backend
        // keys hold the same value, so a test can see whether an exchange replaced the two
        // together.
        return py_loads(R"({"access_token": "at-old", "refresh_token": "rt-initial",
            "id_token": "idt-old", "expires_at": 1699990000, "token": "jwt-old", "jwt": "jwt-old",
            "timestamp": 1699900000, "user": {"sub": "auth0|1", "name": "Alice"},
            "clientType": "Quenz"})");
    }

    // The file as a fresh process would read it.
    Json file_record() {
        // A new store has no cached record, so the answer comes from disk. If nothing can be
        // loaded, the placeholder string compares unequal to any record object.
        UserStorage reader(settings());
        return reader.load_user_data().value_or(Json("<none>"));
    }

    static void expect_no_secret(const std::string& out) {
        for (const char* secret : {"rt-", "at-", "jwt-", "idt-"}) {
            EXPECT_EQ(out.find(secret), std::string::npos) << out;
        }
    }

    EnvGuard env;
    TempDir dir;
    std::atomic<double> now{kNow};

    static FakeIdentityProvider* idp_;
};
FakeIdentityProvider* SessionTokens::idp_ = nullptr;

TEST_F(SessionTokens, BackendTokenFallsBackFromTokenToJwtToAccessToken) {
    struct Case {
        const char* record;
        const char* jwt;  // "none" for no token
    };
    // An empty string is passed over in favour of the next key, as in the second case, where "j"
    // wins. If the keys exist but are all empty the result is an empty string, while a record with
    // none of the keys gives no value at all.
    const Case cases[] = {
        {R"({"token": "t", "jwt": "j", "access_token": "a"})", "t"},
        {R"({"token": "", "jwt": "j", "access_token": "a"})", "j"},
        {R"({"access_token": "a"})", "a"},
        {R"({"token": "", "jwt": "", "access_token": ""})", ""},
        {R"({"user": {}})", "none"},
        {R"({})", "none"},
    };
    for (const auto& c : cases) {
        UserStorage store(settings());
        ASSERT_TRUE(store.save_user_data(py_loads(c.record)));
        EXPECT_EQ(store.get_jwt().value_or("none"), c.jwt) << c.record;
    }
    UserStorage empty(settings());
    // The loop leaves its last record in the shared data file, so it is cleared first: this checks
    // the absence of a record, not an empty one.
    ASSERT_TRUE(empty.clear_user_data());
    EXPECT_FALSE(empty.get_jwt());
    EXPECT_FALSE(empty.get_refresh_token());
}

TEST_F(SessionTokens, ExpiryUsesExpiresAtWithASixtySecondMargin) {
    // The boundary cases build on the whole second. With now at 1700000000.25, an expiry of whole
    // + 60 gives a limit of 1700000000 and is expired, and whole + 61 is not. At whole + 60.25 the
    // limit equals now and still counts as expired; at whole + 60.5 it lies a quarter second
    // ahead. Rounding either side would break the last two.
    const auto whole = static_cast<long long>(kNow);
    struct Case {
        std::string record;
        bool expired;
    };
    // An empty record is expired, but a record with content and no expires_at is not. Zero, null
    // and the empty string also mean no expiry, whereas 1 is a real time long past.
    const Case cases[] = {
        {"{}", true},
        {R"({"token": "t"})", false},
        {R"({"token": "t", "expires_at": 0})", false},
        {R"({"token": "t", "expires_at": null})", false},
        {R"({"token": "t", "expires_at": 1})", true},
        {R"({"expires_at": )" + std::to_string(whole + 60) + "}", true},  // now >= exp - 60
        {R"({"expires_at": )" + std::to_string(whole + 61) + "}", false},
        {R"({"expires_at": )" + std::to_string(whole + 60) + ".25}", true},
        {R"({"expires_at": )" + std::to_string(whole + 60) + ".5}", false},
        // An expiry that is no number cannot be trusted: renew rather than hand out a stale token.
        {R"({"token": "t", "expires_at": "soon"})", true},
        {R"({"token": "t", "expires_at": ")" + std::to_string(whole + 3600) + R"("})", true},
        {R"({"token": "t", "expires_at": {"at": )" + std::to_string(whole + 3600) + "}}", true},
        {R"({"token": "t", "expires_at": [1]})", true},
        {R"({"token": "t", "expires_at": true})", true},
        {R"({"token": "t", "expires_at": ""})", false},  // empty: no expiry at all
    };
    for (const auto& c : cases) {
        UserStorage store(settings());
        ASSERT_TRUE(store.save_user_data(py_loads(c.record)));
        EXPECT_EQ(store.is_token_expired(), c.expired) << c.record;
    }
    UserStorage none(settings());
    ASSERT_TRUE(none.clear_user_data());
    EXPECT_TRUE(none.is_token_expired());
}

TEST_F(SessionTokens, RefreshSendsTheGrantAndKeepsEveryOtherKey) {
    UserStorage store(settings());
    ASSERT_TRUE(store.save_user_data(signed_in_record()));
    // Stdout is captured to show that a successful refresh prints nothing.
    const std::string out = stdout_of([&] { EXPECT_TRUE(store.refresh_access_token()); });
    EXPECT_EQ(out, "");

    const Json sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "POST");
    EXPECT_EQ(sent[0]["path"], "/oauth/token");
    EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
    EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
    // Compared as raw text, so the order of the keys and the spaces after colons and commas are
    // part of what is checked.
    EXPECT_EQ(sent[0]["body"],
              R"({"grant_type": "refresh_token", "client_id": "desktop-client", "refresh_token": "rt-initial"})");

    // Keys keep their places; the provider's new tokens replace the old ones.
    Json expected = signed_in_record();
    expected["access_token"] = "at-1";
    expected["id_token"] = "idt-1";
    // The new expiry is the whole second of the clock plus the reply's 3600 s lifetime; the
    // quarter second is dropped.
    expected["expires_at"] = 1700000000 + 3600;
    // Comparing the dumped text checks key order as well as values. The next line repeats the
    // check on the store that did the refresh, whose own view must match the file.
    EXPECT_EQ(py_dumps(file_record()), py_dumps(expected));
    EXPECT_EQ(py_dumps(*store.load_user_data()), py_dumps(expected));
    EXPECT_FALSE(store.is_token_expired());
}

TEST_F(SessionTokens, RefreshReplyVariants) {
    struct Case {
        const char* name;
        const char* control;
        const char* refresh_token;
        const char* id_token;
        long long expires_at;
    };
    // A reply without a lifetime counts as one day, 86400 s. A rotated refresh token replaces the
    // stored one, but missing or empty tokens leave the old values in place, because overwriting
    // rt-initial with an empty string would make the next refresh impossible.
    const Case cases[] = {
        {"no expires_in", R"({"expiresIn": null})", "rt-initial", "idt-1", 1700000000 + 86400},
        {"rotation", R"({"rotate": true})", "rt-1", "idt-1", 1700000000 + 3600},
        {"no id_token", R"({"idToken": false})", "rt-initial", "idt-old", 1700000000 + 3600},
        {"empty tokens", R"({"tokenReply": {"status": 200, "body": {"access_token": "at-x",
            "refresh_token": "", "id_token": "", "expires_in": 60}}})",
         "rt-initial", "idt-old", 1700000000 + 60},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(reset_peer());
        ASSERT_TRUE(control(c.control));
        UserStorage store(settings());
        ASSERT_TRUE(store.save_user_data(signed_in_record()));
        EXPECT_TRUE(store.refresh_access_token()) << c.name;
        const Json record = file_record();
        EXPECT_EQ(record["refresh_token"], c.refresh_token) << c.name;
        EXPECT_EQ(record["id_token"], c.id_token) << c.name;
        EXPECT_EQ(record["expires_at"], c.expires_at) << c.name;
        // A provider refresh does not touch the backend token; only the exchange renews that.
        EXPECT_EQ(record["token"], "jwt-old") << c.name;
    }
}

TEST_F(SessionTokens, RefreshFailuresLeaveTheRecordAlone) {
    struct Case {
        const char* name;
        const char* control;
        const char* line;
    };
    // The time-out case has no fixed line, as the reason comes from the HTTP layer, so only the
    // prefix is checked there.
    const Case cases[] = {
        {"revoked refresh token", R"({"refreshTokens": []})", "[UserStorage] Token refresh failed: HTTP 403\n"},
        {"server error", R"({"tokenReply": {"status": 500, "body": "oops"}})",
         "[UserStorage] Token refresh failed: HTTP 500\n"},
        {"not json", R"({"tokenReply": {"status": 200, "body": "<html>at-leak</html>"}})",
         "[UserStorage] Token refresh failed: the reply is not UTF-8 JSON (HTTP 200)\n"},
        {"no access_token", R"({"tokenReply": {"status": 200, "body": {"expires_in": 5}}})",
         "[UserStorage] Token refresh failed: the reply has no access_token\n"},
        {"json array", R"({"tokenReply": {"status": 200, "body": [1]}})",
         "[UserStorage] Token refresh failed: the reply has no access_token\n"},
        {"time-out", R"({"tokenDelayMs": 4000})", nullptr},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(reset_peer());
        ASSERT_TRUE(control(c.control));
        UserStorage store(settings());
        ASSERT_TRUE(store.save_user_data(signed_in_record()));
        // Recovery starts with the same refresh, so both calls fail at the same point and the
        // expected line appears twice. Two requests in the log therefore mean two token requests.
        const std::string out = stdout_of([&] {
            EXPECT_FALSE(store.refresh_access_token()) << c.name;
            EXPECT_FALSE(store.recover_session_once()) << c.name;
        });
        if (c.line) {
            EXPECT_EQ(out, std::string(c.line) + c.line) << c.name;
        } else {
            EXPECT_EQ(out.rfind("[UserStorage] Token refresh failed: ", 0), 0u) << out;
        }
        expect_no_secret(out);
        EXPECT_EQ(file_record(), signed_in_record()) << c.name;
        EXPECT_EQ(requests().size(), 2u) << c.name;  // no exchange after a failed refresh
    }
}

TEST_F(SessionTokens, UntrustedProviderIsRefused) {
    const TestCertificateAuthority other("other");
    ASSERT_TRUE(other.ok()) << other.error();
    UserStorage store(settings());
    ASSERT_TRUE(store.save_user_data(signed_in_record()));
    // From here the client trusts only an authority that did not sign the provider's certificate.
    // The handshake fails before any HTTP data goes out, so the refresh token never leaves and the
    // log stays empty.
    other.trust(env);
    const std::string out = stdout_of([&] { EXPECT_FALSE(store.refresh_access_token()); });
    // Only the start is compared; the port and the reason that follow are left open.
    EXPECT_EQ(out.rfind("[UserStorage] Token refresh failed: TLS certificate of 127.0.0.1:", 0), 0u) << out;
    idp_->authority().trust(env);
    EXPECT_EQ(requests().size(), 0u);
}

TEST_F(SessionTokens, NothingIsSentWithoutProviderSettingsOrRefreshToken) {
    UserStorageSettings unconfigured = settings();
    unconfigured.auth0_client_id = "";
    UserStorage a(unconfigured);
    ASSERT_TRUE(a.save_user_data(signed_in_record()));
    EXPECT_FALSE(a.refresh_access_token());

    Json without = signed_in_record();
    without["refresh_token"] = "";
    UserStorage b(settings());
    ASSERT_TRUE(b.save_user_data(without));
    EXPECT_FALSE(b.refresh_access_token());
    EXPECT_FALSE(b.recover_session_once());

    // Third variant: no record at all. The calls must stay silent and must not write a file back,
    // which the exists check below confirms.
    ASSERT_TRUE(b.clear_user_data());
    const std::string out = stdout_of([&] {
        EXPECT_FALSE(b.refresh_access_token());
        EXPECT_FALSE(b.recover_session_once());
    });
    EXPECT_EQ(out, "");
    EXPECT_FALSE(std::filesystem::exists(settings().data_file));
    EXPECT_EQ(requests().size(), 0u);
}

TEST_F(SessionTokens, RecoveryRefreshesThenExchanges) {
    UserStorage store(settings());
    ASSERT_TRUE(store.save_user_data(signed_in_record()));
    const std::string out = stdout_of([&] { EXPECT_TRUE(store.recover_session_once()); });
    EXPECT_EQ(out, "[UserStorage] ✅ Sesión recuperada (nuevo backend JWT)\n");

    const Json sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["path"], "/oauth/token");
    EXPECT_EQ(sent[1]["path"], "/api/auth/auth0/exchange");
    // The exchange carries the token just obtained, not the stored at-old, so the refresh has to
    // finish first.
    EXPECT_EQ(sent[1]["body"], R"({"access_token": "at-1"})");
    EXPECT_EQ(sent[1]["headers"]["content-type"], "application/json");
    EXPECT_FALSE(sent[1]["headers"].contains("authorization"));

    Json expected = signed_in_record();
    expected["access_token"] = "at-1";
    expected["id_token"] = "idt-1";
    expected["expires_at"] = 1700000000 + 3600;
    expected["token"] = "jwt-1";
    expected["jwt"] = "jwt-1";
    EXPECT_EQ(py_dumps(file_record()), py_dumps(expected));  // the backend's user is not stored
    EXPECT_EQ(store.get_jwt().value_or(""), "jwt-1");
}

TEST_F(SessionTokens, ExchangeFailureKeepsTheRenewedProviderTokens) {
    struct Case {
        const char* name;
        const char* control;
        const char* line;  // nullptr: no line
    };
    // A reply that is an object but has no usable token fails silently, while a bad status,
    // unparsable text or a non-object each print their reason.
    const Case cases[] = {
        {"rejected", R"({"exchangeReply": {"status": 401, "body": {"error": "no"}}})",
         "[UserStorage] Session recovery exchange failed: HTTP 401\n"},
        {"not json", R"({"exchangeReply": {"status": 200, "body": "jwt-leak"}})",
         "[UserStorage] Session recovery exchange failed: the reply is not UTF-8 JSON (HTTP 200)\n"},
        {"no token", R"({"exchangeReply": {"status": 200, "body": {"user": {}}}})", nullptr},
        {"empty token", R"({"exchangeReply": {"status": 200, "body": {"token": ""}}})", nullptr},
        {"not an object", R"({"exchangeReply": {"status": 200, "body": ["jwt-9"]}})",
         "[UserStorage] Session recovery exchange failed: the reply is not a JSON object\n"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(reset_peer());
        ASSERT_TRUE(control(c.control));
        UserStorage store(settings());
        ASSERT_TRUE(store.save_user_data(signed_in_record()));
        const std::string out = stdout_of([&] { EXPECT_FALSE(store.recover_session_once()); });
        EXPECT_EQ(out, c.line ? c.line : "") << c.name;
        // The refresh was saved before the exchange was tried, so the file holds a mix: new
        // provider tokens beside the old backend token. The session thus no longer counts as
        // expired although the recovery returned false.
        const Json record = file_record();
        EXPECT_EQ(record["access_token"], "at-1") << c.name;
        EXPECT_EQ(record["expires_at"], 1700000000 + 3600) << c.name;
        EXPECT_EQ(record["token"], "jwt-old") << c.name;
        EXPECT_EQ(record["jwt"], "jwt-old") << c.name;
        EXPECT_FALSE(store.is_token_expired()) << c.name;
    }
}

TEST_F(SessionTokens, OnlyOneRecoveryRunsAtATime) {
    ASSERT_TRUE(control(R"({"tokenDelayMs": 3000})"));
    UserStorageSettings patient = settings();
    // The usual 1500 ms limit would end the first recovery before the delayed 3000 ms reply.
    patient.request_timeout_ms = 15000;
    UserStorage store(patient);
    ASSERT_TRUE(store.save_user_data(signed_in_record()));

    std::atomic<int> first{-1};
    // The loop below waits until the provider has logged the request, so the first recovery is
    // certainly under way when the second call is made. The value -1 marks a runner that has not
    // finished.
    std::thread runner([&] { first = store.recover_session_once() ? 1 : 0; });
    while (requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.recover_session_once());
    // At once, not after the first recovery's 3 s with the provider.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    // Token reads on other threads are answered meanwhile.
    EXPECT_EQ(store.get_jwt().value_or(""), "jwt-old");
    runner.join();
    EXPECT_EQ(first.load(), 1);
    // One refresh and one exchange, both from the runner: the rejected call sent nothing.
    EXPECT_EQ(requests().size(), 2u);

    // The guard is free again: the next call makes a full attempt.
    ASSERT_TRUE(control(R"({"tokenDelayMs": 0})"));
    EXPECT_TRUE(store.recover_session_once());
    EXPECT_EQ(requests().size(), 4u);
    EXPECT_EQ(store.get_jwt().value_or(""), "jwt-2");
}

TEST_F(SessionTokens, FailedRecoveryIsRetriedInFullByTheNextCall) {
    ASSERT_TRUE(control(R"({"tokenReply": {"status": 503, "body": "{}"}})"));
    UserStorage store(settings());
    ASSERT_TRUE(store.save_user_data(signed_in_record()));
    stdout_of([&] { EXPECT_FALSE(store.recover_session_once()); });
    // Puts the normal reply back without reset_peer, which would start the request log afresh. The
    // final count of 3 is the failed refresh plus a full refresh and exchange.
    ASSERT_TRUE(control(R"({"tokenReply": null})"));
    stdout_of([&] { EXPECT_TRUE(store.recover_session_once()); });
    EXPECT_EQ(requests().size(), 3u);
    EXPECT_EQ(store.get_jwt().value_or(""), "jwt-1");
}

TEST_F(SessionTokens, LogoutDuringARefreshIsNotUndone) {
    // Shorter than the request limit, so the provider's good reply does arrive and has to be
    // discarded because the record was cleared in between.
    ASSERT_TRUE(control(R"({"tokenDelayMs": 600})"));
    UserStorage store(settings());
    ASSERT_TRUE(store.save_user_data(signed_in_record()));
    std::atomic<int> result{-1};
    // Captured by hand, since the capture must begin before the thread starts and end only after
    // it is joined.
    testing::internal::CaptureStdout();
    std::thread runner([&] { result = store.recover_session_once() ? 1 : 0; });
    while (requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(store.clear_user_data());
    runner.join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(out, "[UserStorage] Token refresh failed: the session was cleared meanwhile\n");
    EXPECT_FALSE(std::filesystem::exists(settings().data_file));
    EXPECT_FALSE(store.user_exists());
}

TEST_F(SessionTokens, SaveFailureAfterRefreshDropsTheCache) {
    UserStorage store(settings());
    ASSERT_TRUE(store.save_user_data(signed_in_record()));
    const std::string file = settings().data_file;
    // The file has to go first, because a directory cannot be created under a path that is a
    // regular file.
    std::filesystem::remove(file);
    std::filesystem::create_directories(file + "/blocked");  // the rename cannot replace it
    // The record is gone from disk, so the refresh token sent here comes from the store's cache.
    // The failed save ends the recovery before the exchange, which leaves a single request.
    const std::string out = stdout_of([&] { EXPECT_FALSE(store.recover_session_once()); });
    EXPECT_EQ(out.rfind("Error saving user data: ", 0), 0u) << out;
    expect_no_secret(out);
    EXPECT_EQ(requests().size(), 1u);
    // The next read goes to the file (here: unreadable) instead of the cache.
    const std::string later = stdout_of([&] { EXPECT_FALSE(store.get_jwt()); });
    EXPECT_EQ(later.rfind("Error loading user data: ", 0), 0u) << later;
}

TEST_F(SessionTokens, ARenewalOnAFullDiskKeepsTheSessionFileAndTheNextStartSignedIn) {
    // Mounted over the directory of the session file, so only that file's disk runs full. Where
    // mounting is not possible the test is skipped.
    SmallTmpfs disk(dir.path() + "/Stelvane", 64);
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    const std::string file = settings().data_file;
    {
        // Seeds the file while there is still room and is destroyed before the disk is filled; the
        // store used later starts without a cache, like a restarted program.
        UserStorage first(settings());
        ASSERT_TRUE(first.save_user_data(signed_in_record()));
    }
    const std::string before = read_file(file).value_or("");
    ASSERT_TRUE(disk.fill());
    UserStorage store(settings());
    const std::string out = stdout_of([&] { EXPECT_FALSE(store.refresh_access_token()); });
    EXPECT_NE(out.find("Error saving user data: "), std::string::npos) << out;
    EXPECT_NE(out.find("No space left on device"), std::string::npos) << out;
    expect_no_secret(out);
    EXPECT_EQ(requests().size(), 1u) << "the provider was asked";
    EXPECT_EQ(read_file(file), before) << "the session file, byte for byte";
    // Space is given back before the new start is simulated. The record read then still holds
    // rt-initial, so that start can ask for a renewal again.
    disk.release();
    EXPECT_EQ(file_record(), signed_in_record()) << "a new start is still signed in";
}

}  // namespace

}  // namespace stelvane
