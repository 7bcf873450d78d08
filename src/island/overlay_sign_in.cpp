/*
 * Opens the login page in the system browser and, if that worked, marks the overlay as signing in
 * and switches the island to reconnecting.
 */
#include "island/overlay_sign_in.h"

#include <QMessageBox>
#include <string>

#include "app/auth/auth0_browser.h"
#include "app/auth/auth_flows.h"
#include "app/config/config.h"
#include "app/helpers/localization.h"
#include "base/log.h"
#include "island/transparent_overlay.h"

namespace stelvane {

void start_sign_in(TransparentOverlay& overlay) {
    // On failure a modal error names the callback port, and the early return leaves the overlay's
    // sign-in flag and the page untouched.
    if (!open_auth0_login_in_browser(held_auth_notifier())) {
        QMessageBox::critical(
            &overlay, QString::fromStdString(tr("dialog.title_client")),
            QString::fromStdString(tr("dialog.login_start_failed", {{"port", std::to_string(DEFAULT_CALLBACK_PORT)}})));
        return;
    }
    overlay._auth_in_progress = true;
    overlay.inject_island_event("set-reconnecting");
    print_line("[AUTH] Island en estado reconnecting mientras inicia sesión en el browser");
}

}  // namespace stelvane
