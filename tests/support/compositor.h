#pragma once
// xcompmgr on the test's display for as long as the object lives: with it,
// what lies under a translucent window shows through, as on a desktop with a
// compositing manager. Header-only.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace stelvane {

class Compositor final {
public:
    Compositor() {
        pid_ = fork();
        if (pid_ == 0) {
            execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Compositor() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace stelvane
