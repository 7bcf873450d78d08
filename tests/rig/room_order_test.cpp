// The rooms of src/ are layered (CONTRIBUTING.md) and the suite runs
// scripts/check-rooms.sh over them (rig.room_order): a check that let an
// include against the layers through would let two rooms grow into each
// other while every library still linked, so it is tried here on small
// trees, each with one kind of wrong include.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <string>
#include <utility>
#include <vector>

#include "rig/check_script_run.h"
#include "support/temp_dir.h"

namespace stelvane {

// A namespace of its own: the rig's test files share unity sources, and the
// include order test has helpers of the same names.
namespace room_check {

namespace {

using rig::CheckRun;
using rig::Files;

CheckRun run_check(const std::string& src_dir) {
    return rig::run_check_script("check-rooms.sh", src_dir);
}

// A small src/ whose includes follow the layers: each room reaches down, the
// island into the web windows below it, the program at the top anywhere.
Files tree_in_order() {
    return {
        {"base/log.h", "#pragma once\n#include <QString>\n#include <nlohmann/json.hpp>\n"},
        // The system's <net/if.h> is no header of the net room.
        {"base/log.cpp", "#include \"base/log.h\"\n#include <net/if.h>\n"},
        {"net/http_client.h", "#pragma once\n#include \"base/log.h\"\n"},
        {"platform/folders.h", "#pragma once\n#include \"base/log.h\"\n"},
        {"app/config/config.cpp", "#include \"platform/folders.h\"\n#include \"build_defaults.h\"\n"},
        {"app/helpers/localization.h", "#pragma once\n#include \"net/http_client.h\"\n"},
        {"app/storage/user_storage.h", "#pragma once\n#include \"app/config/config.h\"\n"},
        {"app/auth/auth_notifier.cpp",
         "#include \"app/storage/user_storage.h\"\n#include \"app/helpers/localization.h\"\n"},
        {"backend/backend_monitor.cpp", "#include \"app/helpers/localization.h\"\n"},
        {"macos/glass_mask.h", "#pragma once\n#include \"platform/folders.h\"\n"},
        {"webwindows/dashboard_window.h", "#pragma once\n#include \"macos/glass_mask.h\"\n"},
        // A neighbour named by its bare name or by a path from the file's folder.
        {"webwindows/dashboard_window.cpp",
         "#include \"dashboard_window.h\"\n#include \"../app/auth/auth_notifier.h\"\n"},
        {"island/transparent_overlay.h", "#pragma once\n#include \"webwindows/dashboard_window.h\"\n"},
        // A sub-folder is its room's; a commented include is no include.
        {"island/controller/overlay_web_windows.cpp",
         "#include \"island/transparent_overlay.h\"\n#include <webwindows/dashboard_window.h>\n"
         "// #include \"shell/startup.h\"\n"},
        {"shell/startup.h", "#pragma once\n"},
        {"shell/startup.cpp", "#include \"island/transparent_overlay.h\"\n#include \"backend/backend_monitor.h\"\n"},
        {"main.cpp", "#include \"shell/startup.h\"\n#include \"base/log.h\"\n"},
    };
}

void write_tree(const TempDir& dir, const Files& files) {
    rig::write_tree(dir, files, "src/");
}

}  // namespace

TEST(RoomOrderCheck, ATreeInOrderPasses) {
    TempDir dir;
    write_tree(dir, tree_in_order());
    const CheckRun run = run_check(dir.file("src"));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("17 files, 19 includes of rooms, all in the layers base < net, platform < app/config, "
                              "app/helpers, app/cdp, app/modules < app/storage, app/ui < app/auth < backend, macos < "
                              "webwindows < island < shell"),
              std::string::npos)
        << run.output;
}

TEST(RoomOrderCheck, EachIncludeAgainstTheLayersFailsWithItsPlace) {
    struct Case {
        const char* file;  // added to the tree in order, or replacing its file of that name
        const char* text;
        const char* report;
    };
    const Case cases[] = {
        {"base/log.cpp", "#include \"base/log.h\"\n#include \"net/http_client.h\"\n",
         "base/log.cpp:2: includes net/http_client.h: base/ is below net/"},
        // The web windows reaching back into the island that opens them: the
        // two rooms would include each other.
        {"webwindows/dashboard_window.cpp", "#include \"island/transparent_overlay.h\"\n",
         "webwindows/dashboard_window.cpp:1: includes island/transparent_overlay.h: webwindows/ is below island/"},
        {"island/controller/overlay_web_windows.cpp", "  #  include <shell/startup.h>\n",
         "island/controller/overlay_web_windows.cpp:1: includes shell/startup.h: island/ is below shell/"},
        {"island/controller/overlay_web_windows.cpp", "#include \"../../shell/startup.h\"\n",
         "island/controller/overlay_web_windows.cpp:1: includes shell/startup.h: island/ is below shell/"},
        // Rooms of one layer, either way round.
        {"backend/backend_monitor.cpp", "#include \"macos/glass_mask.h\"\n",
         "backend/backend_monitor.cpp:1: includes macos/glass_mask.h: backend/ and macos/ are rooms of one layer"},
        {"macos/glass_mask.cpp", "#include \"backend/backend_monitor.h\"\n",
         "macos/glass_mask.cpp:1: includes backend/backend_monitor.h: macos/ and backend/ are rooms of one layer"},
        {"app/storage/user_storage.cpp", "#include \"app/ui/chat_widget_overlay.h\"\n",
         "app/storage/user_storage.cpp:1: includes app/ui/chat_widget_overlay.h: app/storage/ and app/ui/ are rooms "
         "of one layer"},
        {"app/helpers/localization.cpp", "#include \"app/storage/user_storage.h\"\n",
         "app/helpers/localization.cpp:1: includes app/storage/user_storage.h: app/helpers/ is below app/storage/"},
        {"backend/backend_monitor.cpp", "#include \"app/widgets/menu.h\"\n",
         "backend/backend_monitor.cpp:1: includes app/widgets/menu.h, of a folder in no room of the layers"},
        {"extras/island_refs.h", "#pragma once\n",
         "extras/island_refs.h: the folder 'extras' is in no room of the layers"},
        {"app/glue.cpp", "#include \"base/log.h\"\n", "app/glue.cpp: the folder 'app' is in no room of the layers"},
    };
    for (const Case& c : cases) {
        Files files = tree_in_order();
        bool replaced = false;
        for (auto& [name, text] : files) {
            if (name == c.file) {
                text = c.text;
                replaced = true;
            }
        }
        if (!replaced) files.emplace_back(c.file, c.text);
        TempDir dir;
        write_tree(dir, files);
        const CheckRun run = run_check(dir.file("src"));
        EXPECT_EQ(run.exit_code, 1) << c.file << "\n" << run.output;
        EXPECT_NE(run.output.find(c.report), std::string::npos) << c.file << "\n" << run.output;
        EXPECT_NE(run.output.find("1 place(s) against the layers"), std::string::npos) << c.file << "\n" << run.output;
    }
}

TEST(RoomOrderCheck, AMissingFolderIsAnErrorNotAPass) {
    TempDir dir;
    const CheckRun run = run_check(dir.file("no-such-src"));
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_NE(run.output.find("no folder"), std::string::npos) << run.output;
}

}  // namespace room_check
}  // namespace stelvane
