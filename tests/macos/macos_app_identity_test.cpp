// The program's identity towards macOS at start-up: the accessory activation
// policy, the bundle's properties and the application's name, each with its
// log line, and nothing at all on another system or without AppKit.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/log_capture.h"
#include "macos/mac_app_ops.h"
#include "macos/macos_app_identity.h"
#include "support/captured_output.h"

using namespace stelvane;

namespace {

// Records the calls in order and can be told to refuse some of them. The failure flags throw
// before anything is recorded, so a refused call leaves no entry in calls.
class FakeAppOps final : public MacAppOps {
public:
    std::vector<std::string> calls;
    bool policy_fails = false;
    bool bundle_fails = false;
    bool has_name_call = true;

    void set_activation_policy_accessory() override {
        if (policy_fails) throw std::runtime_error("refused");
        calls.push_back("activation accessory");
    }
    void set_bundle_property(const std::string& key, const std::string& value) override {
        if (bundle_fails) throw std::runtime_error("no info dictionary");
        calls.push_back(key + "=" + value);
    }
    bool can_set_application_name() override { return has_name_call; }
    void set_application_name(const std::string& name) override { calls.push_back("name " + name); }
};

// The activation policy reports through the log, while the bundle and name steps print to standard
// output, so the two are captured separately. The expected vector also fixes the order: the four
// bundle properties come before the name.
TEST(MacAppIdentity, AnAccessoryApplicationWithTheBundlesIdentityAndName) {
    FakeAppOps ops;
    LogCapture logs;
    apply_macos_activation_policy(&ops, "Darwin");
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[MACOS] Activation policy: accessory (overlay sobre fullscreen)"));
    const std::string out = stdout_of([&] { apply_macos_bundle_identity(&ops, "Darwin"); });
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"activation accessory", "CFBundleIdentifier=app.stelvane.desktop",
                                                   "CFBundleName=Stelvane", "CFBundleDisplayName=Stelvane Desktop",
                                                   "CFBundleVersion=1.0.0", "name Stelvane"}));
    EXPECT_EQ(out,
              "[APP_ICON] Nombre de aplicación actualizado en macOS\n"
              "[APP_ICON] macOS detectado - bundle identifier y propiedades configuradas\n");
    ops.calls.clear();
    // The later update repeats only the name call, with its own message, and leaves the bundle
    // properties alone.
    EXPECT_EQ(stdout_of([&] { update_macos_name(&ops, "Darwin"); }),
              "[APP_ICON] Nombre actualizado después de mostrar ventana\n");
    EXPECT_EQ(ops.calls, std::vector<std::string>{"name Stelvane"});
}

TEST(MacAppIdentity, FailuresAndAMissingNameCallAreReportedAndStartUpGoesOn) {
    FakeAppOps ops;
    ops.policy_fails = true;
    // A missing name call is found by asking can_set_application_name first, so it gives a plain
    // notice and not an exception.
    ops.has_name_call = false;
    LogCapture logs;
    apply_macos_activation_policy(&ops, "Darwin");
    EXPECT_TRUE(logs.contains(LogLevel::Warning, "[MACOS] No se pudo fijar activation policy accessory: refused"));
    EXPECT_EQ(stdout_of([&] { apply_macos_bundle_identity(&ops, "Darwin"); }),
              "[APP_ICON] NSApplication no tiene método setApplicationName_\n"
              "[APP_ICON] macOS detectado - bundle identifier y propiedades configuradas\n");
    EXPECT_EQ(stdout_of([&] { update_macos_name(&ops, "Darwin"); }),
              "[APP_ICON] NSApplication no tiene método setApplicationName_\n");
    // A throwing property write also skips the name step: has_name_call is still false, yet its
    // notice is absent from the output. The closing summary line is printed all the same, because
    // the error is caught before it.
    ops.bundle_fails = true;
    EXPECT_EQ(stdout_of([&] { apply_macos_bundle_identity(&ops, "Darwin"); }),
              "[APP_ICON] Error actualizando nombre en macOS: no info dictionary\n"
              "[APP_ICON] macOS detectado - bundle identifier y propiedades configuradas\n");
}

TEST(MacAppIdentity, InertOnOtherSystemsAndWithoutAppKit) {
    FakeAppOps ops;
    LogCapture logs;
    const std::string out = stdout_of([&] {
        // Working ops with a foreign system name must have no effect; the calls after this loop
        // turn it round, with "Darwin" but null ops. Both the recorded calls and the printed
        // output have to stay empty.
        for (const char* system : {"Linux", "Windows"}) {
            apply_macos_activation_policy(&ops, system);
            apply_macos_bundle_identity(&ops, system);
            update_macos_name(&ops, system);
        }
        apply_macos_activation_policy(nullptr, "Darwin");
        apply_macos_bundle_identity(nullptr, "Darwin");
        update_macos_name(nullptr, "Darwin");
        // This machine's own system and calls.
        apply_macos_bundle_identity(system_mac_app_ops().get());
    });
    EXPECT_TRUE(ops.calls.empty());
    EXPECT_EQ(out, "");
    // The activation policy writes to the log and not to standard output, so its silence needs
    // this separate check.
    EXPECT_EQ(count_logs(logs, "[MACOS]"), 0u);
}

}  // namespace
