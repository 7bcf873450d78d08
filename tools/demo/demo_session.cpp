// The demo's sign-in: writes the demo streamer's session into the session
// file the program reads under the same environment (folders, storage secret,
// computer and user names), through the program's own session store, so the
// demo starts signed in without a browser or a certificate prompt.
//   stelvane_demo_session BACKEND_TOKEN
// Prints the session file's path; exit 1 when it could not be written.
#include <chrono>
#include <iostream>
#include <string>

#include "app/storage/user_storage.h"
#include "base/json.h"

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
    return 0;
}
