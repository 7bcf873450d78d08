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

#include <execinfo.h>
#include <unistd.h>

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

// A test that crashes says where: the suite's log keeps only what the test
// printed, and a crash seen once on a loaded machine is not seen again on
// demand. The frames are printed as binary(+offset), for addr2line on the
// build. The sanitizers print their own.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void print_crash_stack(int signal_number) {
    static const char header[] = "\n*** the test crashed (signal ";
    (void)!::write(STDERR_FILENO, header, sizeof header - 1);
    char digits[4] = {static_cast<char>('0' + signal_number / 10 % 10), static_cast<char>('0' + signal_number % 10),
                      ')', '\n'};
    (void)!::write(STDERR_FILENO, digits, sizeof digits);
    void* frames[64];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), STDERR_FILENO);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void print_stack_on_crash() {
    // The first call loads what backtrace needs, outside any signal handler.
    void* frame[1];
    ::backtrace(frame, 1);
    for (const int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction action {};
        action.sa_handler = print_crash_stack;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(signal_number, &action, nullptr);
    }
}
#else
void print_stack_on_crash() {}
#endif

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    print_stack_on_crash();
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> app;
    testing::UnitTest::GetInstance()->listeners().Append(new ApplicationStart(argc, argv, app));
    const int status = RUN_ALL_TESTS();
    app.reset();
    return status;
}
