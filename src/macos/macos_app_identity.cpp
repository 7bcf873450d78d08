/*
 * Passes the activation policy, the bundle properties and the application's name to AppKit through
 * MacAppOps. Each entry function asks on_macos first and then works inside a catch-all that turns
 * an exception into a message, so its caller carries on. The bundle step and the later update
 * share one helper for the name and differ only in the text printed on success.
 */
#include "macos/macos_app_identity.h"

#include "app/modules/voice_dictation_platform.h"
#include "base/json.h"
#include "base/log.h"
#include "macos/mac_app_ops.h"

namespace stelvane {

namespace {

// The null test comes first, so callers may dereference ops after a true result. An explicit name
// replaces the detected one: "Linux" gives false even on a Mac.
bool on_macos(MacAppOps* ops, const std::string& system_name) {
    return ops && (system_name.empty() ? platform_system_name() : system_name) == "Darwin";
}

// The shared application's name, when it offers the call; `done` says so.
void name_the_application(MacAppOps& ops, const char* done) {
    if (ops.can_set_application_name()) {
        ops.set_application_name("Stelvane");
        print_line(done);
    } else {
        print_line("[APP_ICON] NSApplication no tiene método setApplicationName_");
    }
}

}  // namespace

void apply_macos_activation_policy(MacAppOps* ops, const std::string& system_name) {
    if (!on_macos(ops, system_name)) return;
    try {
        ops->set_activation_policy_accessory();
        log_info("[MACOS] Activation policy: accessory (overlay sobre fullscreen)");
    } catch (...) {
        log_warning("[MACOS] No se pudo fijar activation policy accessory: %s", {Json(current_exception_message())});
    }
}

void apply_macos_bundle_identity(MacAppOps* ops, const std::string& system_name) {
    if (!on_macos(ops, system_name)) return;
    try {
        // The calls run in order and the first throw ends them: properties already set stay, later
        // ones and the application's name are skipped.
        ops->set_bundle_property("CFBundleIdentifier", MACOS_BUNDLE_IDENTIFIER);
        ops->set_bundle_property("CFBundleName", "Stelvane");
        ops->set_bundle_property("CFBundleDisplayName", "Stelvane Desktop");
        ops->set_bundle_property("CFBundleVersion", "1.0.0");
        name_the_application(*ops, "[APP_ICON] Nombre de aplicación actualizado en macOS");
    } catch (...) {
        print_line("[APP_ICON] Error actualizando nombre en macOS: " + current_exception_message());
    }
    print_line("[APP_ICON] macOS detectado - bundle identifier y propiedades configuradas");
}

void update_macos_name(MacAppOps* ops, const std::string& system_name) {
    if (!on_macos(ops, system_name)) return;
    try {
        name_the_application(*ops, "[APP_ICON] Nombre actualizado después de mostrar ventana");
    } catch (...) {
        print_line("[APP_ICON] Error actualizando nombre post-ventana: " + current_exception_message());
    }
}

}  // namespace stelvane
