// The demo's profile: writes the demo streamer's session into the session
// file the program reads under the same environment (folders, storage secret,
// computer and user names), through the program's own session store, so the
// demo starts signed in without a browser or a certificate prompt; and turns
// the chat panel on in the profile's chat widget settings (the program's own
// default leaves it off), so the stand-in's chat shows.
//   stelvane_demo_session BACKEND_TOKEN
// Prints the session file's path, then the chat settings file's; exit 1 when
// either could not be written.
#include <chrono>
#include <iostream>
#include <string>

#include "app/helpers/chat_widget_config.h"
#include "app/storage/user_storage.h"
#include "base/json.h"
#include "shell/process_environment.h"

int main(int argc, char** argv) {
    using namespace stelvane;
    if (argc != 2 || std::string(argv[1]).empty()) {
        std::cerr << "usage: stelvane_demo_session BACKEND_TOKEN\n";
        return 2;
    }
    const std::string token = argv[1];
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    UserStorage store;
    const Json record = {{"access_token", "demo-provider-access"},
                         {"refresh_token", "demo-provider-refresh"},
                         {"id_token", ""},
                         {"expires_at", now + 86400},
                         {"token", token},
                         {"jwt", token},
                         {"timestamp", now},
                         {"user", Json{{"id", "demo-streamer"}, {"name", "Demo Streamer"}}},
                         {"clientType", "Quenz"}};
    if (!store.save_user_data(record)) return 1;
    std::cout << store.data_file() << "\n";

    // The settings folder of the built program, as it resolves it at start.
    _apply_packaged_markers();
    const std::string config_dir = _config_dir();
    Json chat = DEFAULT_CHAT_WIDGET_SETTINGS();
    chat["enabled"] = true;
    if (!save_chat_widget_config(config_dir, chat)) return 1;
    std::cout << chat_widget_config_path(config_dir) << "\n";
    return 0;
}
