// ctest: RESOURCE_LOCK port_8085
// ctest: TIMEOUT 180
// ctest: VALGRIND on
// A sign-in window's notifier lives only as long as the window's bridge: once
// the bridge is gone, a busy-port report reaches the notifier it replaced and
// never the freed one (valgrind runs this file too; the sign-in result after a
// bridge is gone is in callback_server_test.cpp, against the identity
// provider).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/auth/auth_bridge.h"
#include "app/auth/auth_flows.h"
#include "app/auth/auth_test_support.h"
#include "app/auth/callback_server.h"
#include "app/helpers/localization.h"

namespace stelvane {
namespace {

const char* const kPortBusy =
    "El puerto 8085 ya está en uso. Cerrá otras ventanas de Stelvane Desktop desde el administrador de tareas e "
    "intentá de nuevo.";

class AuthNotifierLifetimeTest : public testing::Test {
protected:
    void SetUp() override { set_language("es"); }
    void TearDown() override {
        stop_global_callback_server();
        clear_auth_flows();
    }
};

TEST_F(AuthNotifierLifetimeTest, AGoneBridgeHandsTheReportsBackToTheNotifierItReplaced) {
    AuthNotifier startup;
    SignalRecorder startup_signals(startup);
    set_auth_notifier(&startup);

    auto bridge = std::make_unique<AuthBridge>();
    SignalRecorder bridge_signals(*bridge->notifier());
    ASSERT_TRUE(start_global_callback_server(bridge->notifier()));
    EXPECT_EQ(held_auth_notifier(), bridge->notifier());
    bridge.reset();  // as when the sign-in window is closed
    EXPECT_EQ(held_auth_notifier(), &startup);

    stop_global_callback_server();
    PortHolder holder(8085);
    ASSERT_TRUE(holder.held());
    EXPECT_FALSE(start_global_callback_server());
    ASSERT_EQ(startup_signals.failed.size(), 1u);
    EXPECT_EQ(startup_signals.failed.front(), kPortBusy);
    EXPECT_TRUE(bridge_signals.failed.empty());
}

TEST_F(AuthNotifierLifetimeTest, WithEveryNotifierGoneNothingIsHeldAndAReportGoesNowhere) {
    {
        AuthNotifier startup;
        set_auth_notifier(&startup);
        AuthBridge first;
        AuthBridge second;
        set_auth_notifier(first.notifier());
        set_auth_notifier(second.notifier());
        set_auth_notifier(first.notifier());  // handed in again: it is the newest
        EXPECT_EQ(held_auth_notifier(), first.notifier());
    }
    EXPECT_EQ(held_auth_notifier(), nullptr);
    PortHolder holder(8085);
    ASSERT_TRUE(holder.held());
    EXPECT_FALSE(start_global_callback_server());

    // nullptr forgets every earlier one, not only the newest.
    AuthNotifier a;
    AuthNotifier b;
    set_auth_notifier(&a);
    set_auth_notifier(&b);
    set_auth_notifier(nullptr);
    EXPECT_EQ(held_auth_notifier(), nullptr);
}

}  // namespace
}  // namespace stelvane
