// ctest: TIMEOUT 240
// The island room's sub-rooms are ordered (src/island/README.md) and the
// suite runs scripts/check-includes.sh over them: a check that let an include
// against the order through would keep the suite green while the layers melt,
// so it is tried here on small trees, each with one kind of wrong include.
// The sub-rooms that have their own host interface (page/ in the script's
// list) may not reach above themselves by naming a type or calling the
// overlay's subsystems either; the small trees plant those too.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <string>
#include <utility>
#include <vector>

#include "rig/check_script_run.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace {

using rig::CheckRun;
using rig::Files;

// The small trees seal page/ only unless a test says otherwise; the program's
// own list is the script's.
CheckRun run_check(const std::string& island_dir, const char* sealed = "page") {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ISLAND_SEALED"), QString::fromUtf8(sealed));
    return rig::run_check_script("check-includes.sh", island_dir, environment);
}

// A small island room whose includes follow the order: each sub-room reaches
// down, the top header only to page/, the top source anywhere.
Files tree_in_order() {
    return {
        {"page/island_web_page.h", "#pragma once\n"},
        // What a comment or a text says is no reach upwards.
        {"page/island_web_page.cpp",
         "#include \"island/page/island_web_page.h\"\n\n#include <QObject>\n"
         "// Unlike the ChatWidgetHost, this never calls subsystems().\n"
         "const char* kName = \"TransparentOverlay subsystems()\";\n"},
        {"window/island_stacking.h",
         "#pragma once\n#include \"island/page/island_web_page.h\"\nclass IslandStacking final : public QObject {};\n"},
        {"window/island_stacking.cpp",
         "#include \"island/window/island_stacking.h\"\n#include \"island/transparent_overlay.h\"\n"},
        {"connection/overlay_backend_client.cpp", "#include \"island/window/island_stacking.h\"\n"},
        {"hosts/chat_widget_host.h",
         "#pragma once\n#include \"island/connection/overlay_backend_client.h\"\nclass ChatWidgetHost {\n};\n"},
        // A commented include is no include.
        {"hosts/chat_widget_host.cpp",
         "#include \"island/hosts/chat_widget_host.h\"\n// #include \"island/controller/overlay_tray_menu.h\"\n"},
        {"controller/overlay_tray_menu.cpp",
         "#include \"island/hosts/chat_widget_host.h\"\n#include \"island/page/island_web_page.h\"\n"},
        {"transparent_overlay.h",
         "#pragma once\n#include \"island/page/island_web_page.h\"\nclass TransparentOverlay final : public QWidget "
         "{};\n"},
        {"transparent_overlay.cpp",
         "#include \"island/transparent_overlay.h\"\n"
         "#include \"island/controller/overlay_tray_menu.h\"\n"
         "#include \"island/hosts/chat_widget_host.h\"\n"},
    };
}

void write_tree(const TempDir& dir, const Files& files) {
    rig::write_tree(dir, files, "island/");
}

}  // namespace

TEST(IncludeOrderCheck, ATreeInOrderPasses) {
    TempDir dir;
    write_tree(dir, tree_in_order());
    const CheckRun run = run_check(dir.file("island"));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("10 files, 13 island includes, all in the order page < window < connection < hosts < "
                              "controller < the top"),
              std::string::npos)
        << run.output;
}

TEST(IncludeOrderCheck, EachIncludeAgainstTheOrderFailsWithItsPlace) {
    struct Case {
        const char* file;  // added to the tree in order, or replacing its file of that name
        const char* text;
        const char* report;
    };
    const Case cases[] = {
        {"page/island_web_page.cpp",
         "#include \"island/page/island_web_page.h\"\n#include \"island/window/island_stacking.h\"\n",
         "island/page/island_web_page.cpp:2: includes island/window/island_stacking.h: page/ is below window/"},
        // Next door upwards is as wrong as far upwards.
        {"hosts/chat_widget_host.cpp", "#include \"island/controller/overlay_tray_menu.h\"\n",
         "island/hosts/chat_widget_host.cpp:1: includes island/controller/overlay_tray_menu.h: hosts/ is below "
         "controller/"},
        {"connection/overlay_backend_client.cpp", "  #  include <island/hosts/chat_widget_host.h>\n",
         "island/connection/overlay_backend_client.cpp:1: includes island/hosts/chat_widget_host.h: connection/ is "
         "below hosts/"},
        // Every sub-room includes the top's headers: one of them reaching
        // above page/ would hand that sub-room to all of them.
        {"transparent_overlay.h", "#pragma once\n#include \"island/window/island_stacking.h\"\n",
         "island/transparent_overlay.h:2: includes island/window/island_stacking.h: every sub-room sees this "
         "header, so it includes only page/"},
        {"window/island_stacking.cpp", "#include \"island/pages/island_web_page.h\"\n",
         "island/window/island_stacking.cpp:1: includes island/pages/island_web_page.h, of a sub-room not in the "
         "order"},
        {"extras/island_refs.h", "#pragma once\n",
         "island/extras/island_refs.h: the sub-room 'extras' is not in the order"},
        // A sealed sub-room reaches the overlay only through its own host
        // interface: not by the overlay's headers, nor by naming what is
        // declared above it, nor by a call into the overlay's subsystems.
        {"page/island_event_queue.cpp", "#include \"island/transparent_overlay.h\"\n",
         "island/page/island_event_queue.cpp:1: includes island/transparent_overlay.h: page/ reaches the overlay only "
         "through its host interface"},
        {"page/island_event_queue.h", "#pragma once\n#include \"island/overlay_subsystems.h\"\n",
         "island/page/island_event_queue.h:2: includes island/overlay_subsystems.h: page/ reaches the overlay only "
         "through its host interface"},
        {"page/island_event_queue.cpp", "void tell(QWidget& o) {\n  island(o).subsystems().chat->show();\n}\n",
         "island/page/island_event_queue.cpp:2: calls into the overlay's subsystems: page/ tells a higher sub-room by "
         "a signal"},
        {"page/island_event_queue.h", "#pragma once\nvoid drain(TransparentOverlay* overlay);\n",
         "island/page/island_event_queue.h:2: names TransparentOverlay of the top: page/ is below it"},
        // Next door upwards is as wrong as far upwards.
        {"page/island_event_queue.cpp", "int n = 0;\nstatic IslandStacking* stacking = nullptr;\n",
         "island/page/island_event_queue.cpp:2: names IslandStacking of window/: page/ is below it"},
        {"page/island_event_queue.cpp", "void f(ChatWidgetHost& host);\n",
         "island/page/island_event_queue.cpp:1: names ChatWidgetHost of hosts/: page/ is below it"},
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
        const CheckRun run = run_check(dir.file("island"));
        EXPECT_EQ(run.exit_code, 1) << c.file << "\n" << run.output;
        EXPECT_NE(run.output.find(c.report), std::string::npos) << c.file << "\n" << run.output;
        EXPECT_NE(run.output.find("1 place(s) against the order"), std::string::npos) << c.file << "\n" << run.output;
    }
}

namespace {

// One file of the tree in order replaced by each case's text, the sealed
// sub-rooms as given: the tree passes, or fails with the case's one report.
struct SealedCase {
    const char* file;
    const char* text;
    const char* report;  // nullptr: the tree passes
};

template <std::size_t N>
void check_sealed_cases(const SealedCase (&cases)[N], const char* sealed) {
    for (const SealedCase& c : cases) {
        Files files = tree_in_order();
        for (auto& [name, text] : files) {
            // The tree's window file reaches the overlay, as an unsealed one may.
            if (name == "window/island_stacking.cpp") text = "#include \"island/window/island_stacking.h\"\n";
            if (name == c.file) text = c.text;
        }
        TempDir dir;
        write_tree(dir, files);
        const CheckRun run = run_check(dir.file("island"), sealed);
        if (!c.report) {
            EXPECT_EQ(run.exit_code, 0) << c.file << "\n" << c.text << "\n" << run.output;
            continue;
        }
        EXPECT_EQ(run.exit_code, 1) << c.file << "\n" << run.output;
        EXPECT_NE(run.output.find(c.report), std::string::npos) << c.file << "\n" << run.output;
        EXPECT_NE(run.output.find("1 place(s) against the order"), std::string::npos) << c.file << "\n" << run.output;
    }
}

}  // namespace

// Once window/ is sealed too, the top's headers may include it (no sub-room
// that includes them is below it), and its own files lose the overlay.
TEST(IncludeOrderCheck, ASealedWindowRoomIsHeldToItsHostInterface) {
    const SealedCase cases[] = {
        {"transparent_overlay.h", "#pragma once\n#include \"island/window/island_stacking.h\"\n", nullptr},
        {"transparent_overlay.h", "#pragma once\n#include \"island/connection/overlay_backend_client.h\"\n",
         "island/transparent_overlay.h:2: includes island/connection/overlay_backend_client.h: every sub-room sees "
         "this header, so it includes only page/ window/"},
        {"window/island_stacking.cpp", "#include \"island/window/island_stacking.h\"\n", nullptr},
        {"window/island_stacking.cpp",
         "#include \"island/window/island_stacking.h\"\n#include \"island/transparent_overlay.h\"\n",
         "island/window/island_stacking.cpp:2: includes island/transparent_overlay.h: window/ reaches the overlay "
         "only through its host interface"},
        {"window/island_stacking.cpp",
         "#include \"island/window/island_stacking.h\"\nvoid f(Host& o) { o.subsystems().chat->raise(); }\n",
         "island/window/island_stacking.cpp:2: calls into the overlay's subsystems: window/ tells a higher sub-room by "
         "a signal"},
        {"window/island_stacking.cpp", "#include \"island/window/island_stacking.h\"\nChatWidgetHost* chat;\n",
         "island/window/island_stacking.cpp:2: names ChatWidgetHost of hosts/: window/ is below it"},
    };
    check_sealed_cases(cases, "page window");
}

// With hosts/ sealed over window/, its files lose the overlay and its
// subsystems too; the top's headers still may not include it while
// connection/, below it, takes the overlay itself.
TEST(IncludeOrderCheck, ASealedHostsRoomIsHeldToItsHostInterface) {
    const SealedCase cases[] = {
        {"hosts/chat_widget_host.cpp",
         "#include \"island/hosts/chat_widget_host.h\"\n#include \"island/window/island_stacking.h\"\n", nullptr},
        {"hosts/chat_widget_host.cpp",
         "#include \"island/hosts/chat_widget_host.h\"\n#include \"island/transparent_overlay.h\"\n",
         "island/hosts/chat_widget_host.cpp:2: includes island/transparent_overlay.h: hosts/ reaches the overlay "
         "only through its host interface"},
        {"hosts/chat_widget_host.cpp",
         "#include \"island/hosts/chat_widget_host.h\"\n#include \"island/overlay_subsystems.h\"\n",
         "island/hosts/chat_widget_host.cpp:2: includes island/overlay_subsystems.h: hosts/ reaches the overlay "
         "only through its host interface"},
        {"hosts/chat_widget_host.cpp",
         "#include \"island/hosts/chat_widget_host.h\"\nvoid f(Host& o) { o.subsystems().controller->sync(o); }\n",
         "island/hosts/chat_widget_host.cpp:2: calls into the overlay's subsystems: hosts/ tells a higher sub-room by "
         "a signal"},
        {"hosts/chat_widget_host.cpp", "#include \"island/hosts/chat_widget_host.h\"\nvoid f(TransparentOverlay& o);\n",
         "island/hosts/chat_widget_host.cpp:2: names TransparentOverlay of the top: hosts/ is below it"},
        {"transparent_overlay.h", "#pragma once\n#include \"island/hosts/chat_widget_host.h\"\n",
         "island/transparent_overlay.h:2: includes island/hosts/chat_widget_host.h: every sub-room sees this "
         "header, so it includes only page/ window/"},
    };
    check_sealed_cases(cases, "page window hosts");
}

// With connection/ sealed as well, every sub-room below the controller takes
// its own host interface, so the top's headers may include any of them; a
// connection file that still reaches the controller, by a call through the
// overlay's subsystems or by naming it, fails.
TEST(IncludeOrderCheck, ASealedConnectionRoomIsHeldToItsHostInterface) {
    const SealedCase cases[] = {
        {"connection/overlay_backend_client.cpp",
         "#include \"island/window/island_stacking.h\"\n#include \"island/page/island_web_page.h\"\n", nullptr},
        {"transparent_overlay.h", "#pragma once\n#include \"island/hosts/chat_widget_host.h\"\n", nullptr},
        {"connection/overlay_backend_client.cpp",
         "#include \"island/window/island_stacking.h\"\n"
         "void f(Host& o) { o.subsystems().controller->show_login_window(o); }\n",
         "island/connection/overlay_backend_client.cpp:2: calls into the overlay's subsystems: connection/ tells a "
         "higher sub-room by a signal"},
        {"connection/overlay_backend_client.cpp",
         "#include \"island/window/island_stacking.h\"\n#include \"island/transparent_overlay.h\"\n",
         "island/connection/overlay_backend_client.cpp:2: includes island/transparent_overlay.h: connection/ reaches "
         "the overlay only through its host interface"},
        {"connection/overlay_backend_client.cpp",
         "#include \"island/window/island_stacking.h\"\nvoid f(ChatWidgetHost& chat);\n",
         "island/connection/overlay_backend_client.cpp:2: names ChatWidgetHost of hosts/: connection/ is below it"},
        {"transparent_overlay.h", "#pragma once\n#include \"island/controller/overlay_tray_menu.h\"\n",
         "island/transparent_overlay.h:2: includes island/controller/overlay_tray_menu.h: every sub-room sees this "
         "header, so it includes only page/ window/ connection/ hosts/"},
    };
    check_sealed_cases(cases, "page window connection hosts");
}

TEST(IncludeOrderCheck, AMissingFolderIsAnErrorNotAPass) {
    TempDir dir;
    const CheckRun run = run_check(dir.file("no-such-island"));
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_NE(run.output.find("no folder"), std::string::npos) << run.output;
}

}  // namespace stelvane
