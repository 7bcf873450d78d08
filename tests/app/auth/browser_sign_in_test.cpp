// ctest: RESOURCE_LOCK port_8085
// ctest: TIMEOUT 120
// Sign-in from end to end with real processes: the program's configuration
// from the environment, the callback server on 8085, the system browser (a
// stand-in xdg-open that follows the authorize URL with curl), the Node
// identity provider over HTTPS and the backend's exchange. It must end with
// the session file written and auth_completed delivered on the UI thread.
//
// The configuration is computed once per process, so this binary holds one test.
#include <gtest/gtest.h>

#include <QFile>
#include <cstdlib>

#include "app/auth/auth0_browser.h"
#include "app/auth/auth_flows.h"
#include "app/auth/auth_test_support.h"
#include "app/auth/callback_pages.h"
#include "app/auth/callback_server.h"
#include "app/config/config.h"
#include "app/helpers/localization.h"
#include "app/storage/user_storage.h"
#include "base/log_capture.h"
#include "support/wait.h"

namespace stelvane {

namespace {

std::string read_text(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return "";
    return file.readAll().toStdString();
}

TEST(BrowserSignIn, EndsWithTheSessionSavedAndTheUiThreadTold) {
    FakeIdentityProvider idp;
    ASSERT_TRUE(idp.ready()) << idp.error();
    TempDir home;
    EnvGuard env;
    use_sign_in_stand_ins(env, home, idp);
    set_language("es");

    // As start-up does it: the notifier is handed to the server first.
    AuthNotifier notifier;
    SignalRecorder seen(notifier);
    LogCapture logs;
    ASSERT_TRUE(start_global_callback_server(&notifier));
    ASSERT_TRUE(open_auth0_login_in_browser(&notifier));

    ASSERT_TRUE(wait_until([&] { return !seen.completed.empty(); }, 30000))
        << "browser: " << read_text(home.file("opened.txt")) << read_text(home.file("curl.err"));
    EXPECT_FALSE(seen.off_thread);
    EXPECT_TRUE(seen.failed.empty());

    // The browser saw the provider, then the success page from the loopback server.
    EXPECT_EQ(read_text(home.file("opened.txt")).rfind("https://" + idp.domain() + "/authorize?", 0), 0u);
    ASSERT_TRUE(wait_until([&] { return read_text(home.file("status.txt")) == "200\n"; }, 10000));
    EXPECT_EQ(read_text(home.file("page.html")), render_success_page("Ana (backend)"));

    // The session file, where the configuration puts it, opens with a fresh store.
    EXPECT_EQ(config().USER_DATA_FILE, home.file("roaming") + "/Stelvane/user_data.enc");
    ASSERT_TRUE(QFile::exists(QString::fromStdString(config().USER_DATA_FILE)));
    UserStorage reader;
    const auto record = reader.load_user_data();
    ASSERT_TRUE(record.has_value());
    std::vector<std::string> keys;
    for (const auto& item : record->items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "refresh_token", "id_token", "expires_at", "token", "jwt",
                                              "timestamp", "user", "clientType"}));
    EXPECT_EQ(*record, seen.completed.front());
    EXPECT_EQ(reader.get_jwt(), std::optional<std::string>("backend-jwt-1"));
    EXPECT_FALSE(reader.is_token_expired());

    // The authorize URL is never logged, nor any part of its query.
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[AUTH0] Abriendo login en navegador del sistema"));
    EXPECT_FALSE(logs.contains_substring("/authorize")) << logs.dump();
    EXPECT_FALSE(logs.contains_substring("code_challenge"));

    EXPECT_TRUE(stop_global_callback_server());
    set_auth_notifier(nullptr);
}

}  // namespace

}  // namespace stelvane
