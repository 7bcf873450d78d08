#pragma once
// A test file that needs its own X server (two X screens, a window manager)
// asks for it with a file-scope PrivateDisplayRequest; test_main starts the
// server of the file whose tests are selected before it creates the
// QApplication that connects to $DISPLAY (a room's binary holds several such
// files, one runs per process). The server and any helper started on it end
// with the binary. Linux only.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace stelvane {

class PrivateDisplay final {
public:
    // `screens` like {"1920x1080x24", "1280x720x24"}; with `window_manager`
    // an openbox runs on screen 0 once the server is up, with `tray_host` a
    // trayer panel (an XEmbed system tray) on screen 0.
    PrivateDisplay(const std::vector<std::string>& screens, bool window_manager, bool tray_host = false) {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset"};
        for (std::size_t i = 0; i < screens.size(); ++i) {
            args.push_back("-screen");
            args.push_back(std::to_string(i));
            args.push_back(screens[i]);
        }
        xvfb_ = spawn(args, fds[1]);
        close(fds[1]);
        char buffer[32] = {0};
        std::size_t got = 0;
        while (got < sizeof buffer - 1) {
            const ssize_t n = read(fds[0], buffer + got, sizeof buffer - 1 - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
            if (buffer[got - 1] == '\n') break;
        }
        close(fds[0]);
        const int number = std::atoi(buffer);
        if (got == 0) return;
        display_ = ":" + std::to_string(number);
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (window_manager) {
            wm_ = spawn({"openbox", "--sm-disable"}, -1);
            // Give it a moment to take the root window; the stacking tests wait for its check window.
            usleep(700 * 1000);
        }
        // The test waits for the tray selection to be owned.
        if (tray_host)
            tray_ = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                           "--height", "24"},
                          -1);
    }
    ~PrivateDisplay() {
        for (pid_t pid : {tray_, wm_, xvfb_}) {
            if (pid <= 0) continue;
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

private:
    static pid_t spawn(const std::vector<std::string>& args, int keep_fd) {
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid != 0) return pid;
        // A binary that is killed (a CTest time-out) takes its X server and helpers with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keep_fd) close(fd);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }

    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    pid_t tray_ = -1;
    std::string display_;
};

struct PrivateDisplayNeeds {
    std::vector<std::string> screens;
    bool window_manager = false;
    bool tray_host = false;
    bool operator==(const PrivateDisplayNeeds& o) const {
        return screens == o.screens && window_manager == o.window_manager && tray_host == o.tray_host;
    }
};

// Declared at file scope by the test file that needs the server; it starts
// nothing itself.
class PrivateDisplayRequest final {
public:
    PrivateDisplayRequest(std::vector<std::string> screens, bool window_manager, bool tray_host = false,
                          const char* file = __builtin_FILE());
    PrivateDisplayRequest(const PrivateDisplayRequest&) = delete;
    PrivateDisplayRequest& operator=(const PrivateDisplayRequest&) = delete;

    // The server this file asked for is up and $DISPLAY names it.
    bool ok() const;

private:
    PrivateDisplayNeeds needs_;
};

// For test_main, after GoogleTest applied the filter and before the
// application object exists: starts the server that the files of the
// selected tests asked for. Files that ask for different servers cannot run
// in one process; the first one's starts and the others' ok() stays false.
void start_private_display_for_selected_tests();

}  // namespace stelvane
