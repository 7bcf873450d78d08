/*
 * Matches the X servers that test files ask for with the tests GoogleTest has selected, and starts
 * at most one server per process. Each PrivateDisplayRequest only records its needs and file name;
 * start_private_display_for_selected_tests() later picks the first request whose file has a
 * selected test and keeps the running server in started(), which ok() consults.
 */
#include "support/private_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <utility>

namespace stelvane {

namespace {

struct Registered {
    std::string file;
    PrivateDisplayNeeds needs;
};

// A function-local static exists from its first use, so file-scope requests in other source files
// can register whatever the order of static initialization.
std::vector<Registered>& requests() {
    static std::vector<Registered> all;
    return all;
}

struct Started {
    PrivateDisplayNeeds needs;
    std::unique_ptr<PrivateDisplay> display;
};

// Static storage keeps the server up until normal program exit, when the PrivateDisplay destructor
// ends it and its helpers.
std::optional<Started>& started() {
    static std::optional<Started> one;
    return one;
}

std::set<std::string> files_of_selected_tests() {
    std::set<std::string> files;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(t);
            // The path is later compared as plain text with the one a request recorded, so both
            // must be spelled the same way.
            if (info.should_run()) files.insert(info.file());
        }
    }
    return files;
}

}  // namespace

PrivateDisplayRequest::PrivateDisplayRequest(std::vector<std::string> screens, bool window_manager, bool tray_host,
                                             const char* file)
    : needs_{std::move(screens), window_manager, tray_host} {
    requests().push_back({file, needs_});
}

bool PrivateDisplayRequest::ok() const {
    const std::optional<Started>& s = started();
    // The needs are compared, not the file, so two files with equal needs can share the server.
    return s && s->needs == needs_ && s->display->ok();
}

void start_private_display_for_selected_tests() {
    if (started()) return;
    const std::set<std::string> files = files_of_selected_tests();
    const Registered* first = nullptr;
    for (const Registered& request : requests()) {
        if (!files.count(request.file)) continue;
        if (!first) {
            first = &request;
        } else if (!(request.needs == first->needs)) {
            std::fprintf(stderr,
                         "%s and %s need X servers of their own: run their tests in separate processes "
                         "(ctest runs one file per process)\n",
                         first->file.c_str(), request.file.c_str());
        }
    }
    if (!first) return;
    const PrivateDisplayNeeds& needs = first->needs;
    started() = Started{needs, std::make_unique<PrivateDisplay>(needs.screens, needs.window_manager, needs.tray_host)};
}

}  // namespace stelvane
