// Test runner: one QApplication for the whole binary (tests that show windows
// run under the Xvfb started by the test script; without a display the
// offscreen platform is used). The application object is made once
// GoogleTest knows which tests run (a room's binary runs one file's tests per
// process): the private X server a selected file asks for comes first, and a
// --gtest_list_tests run makes none.
#include <gtest/gtest.h>

#include <QApplication>
#include <csignal>
#include <cstdlib>
#include <memory>

#include "support/private_display.h"

namespace {

class ApplicationStart final : public testing::EmptyTestEventListener {
public:
    ApplicationStart(int& argc, char** argv, std::unique_ptr<QApplication>& app)
        : argc_(argc), argv_(argv), app_(app) {}

    // After the filter is applied, before any environment or test.
    void OnTestProgramStart(const testing::UnitTest&) override {
        if (app_) return;
        stelvane::start_private_display_for_selected_tests();
        if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }

private:
    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication>& app_;
};

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> app;
    testing::UnitTest::GetInstance()->listeners().Append(new ApplicationStart(argc, argv, app));
    const int status = RUN_ALL_TESTS();
    app.reset();
    return status;
}
