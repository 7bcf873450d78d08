#pragma once
// The entry's lifecycle functions around the islands: the sign-in notifier's
// two handlers (the welcome island hands over to the main island, or shows
// the failure), the quit of the signed-out tray, and the stop of the sign-in
// callback server at quit. UI thread only.
#include <QString>
#include <functional>

#include "base/json_fwd.h"

namespace stelvane {

class AuthNotifier;
class TransparentOverlay;

// Builds an island (throws when it cannot, after its own error box); the
// start-up's default makes it with the program's environment.
using IslandFactory = std::function<TransparentOverlay*(bool welcome_mode)>;
void set_island_factory(IslandFactory factory);
// A new island from the factory, shown; a welcome island also becomes the current one.
TransparentOverlay* open_island(bool welcome_mode);

// Queued connections from the notifier's signals to the two handlers below.
void connect_sign_in_handlers(AuthNotifier* notifier);

void on_login_from_callback(const Json& auth_data);
void on_auth_failed_from_callback(const QString& message);
void _finish_welcome_and_open_app(TransparentOverlay* welcome_window = nullptr);
void _raise_auth_window();
void _quit_app();
void _stop_callback_server_on_exit();

}  // namespace stelvane
