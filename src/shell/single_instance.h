#pragma once
// One running client per user. A launch first knocks on the running
// instance's local server; when that answers, the running instance raises its
// window and the launch ends. Otherwise the launch takes the lock file beside
// the server's name; while another living process holds it (an instance that
// is starting), the launch keeps knocking until that one answers. Both live in
// the one private folder whatever the environment (TMPDIR included), so
// exactly one instance runs per user. Everything here runs on the
// user-interface thread.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace stelvane {

inline constexpr const char* SINGLE_INSTANCE_KEY = "StelvaneDesktop-single-instance";

// The local server's name: the key inside /tmp/stelvane-<uid>, a folder only
// this user can write. It depends on the user id alone, so a launch from ssh,
// cron or an autostart reaches the instance started from the desktop, and no
// other account can listen under it first and silence every launch. Empty when
// the folder cannot be made safe (see _single_instance_folder).
QString _single_instance_server_name();

// The private folder inside `parent`: "stelvane-<uid>", created with mode 0700
// when missing. Empty (and logged) unless it is a real directory, not a
// symbolic link, owned by this user and closed to everybody else.
QString _single_instance_folder(const QString& parent = QStringLiteral("/tmp"));
// The lock file: the key with ".lock" in the same folder. Empty when the folder
// cannot be made safe.
QString _single_instance_lock_path();

// True when a running instance was reached (the caller should end).
bool _try_signal_existing_instance(int timeout_ms = 300);

// The primary handle: the listening server (none listening when listen failed)
// and the lock file.
class SingleInstanceGuard final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstanceGuard)

public:
    SingleInstanceGuard(std::unique_ptr<QLockFile> lock, std::function<void()> on_raise, QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    QLocalServer* server() const { return server_; }
    QLockFile* lock_file() const { return lock_.get(); }
    bool listening() const;

    // Closes the server (the name stops answering) and unlocks the lock file.
    void release();

private:
    void _handle_new_connection();

    QLocalServer* server_;
    std::unique_ptr<QLockFile> lock_;
    std::function<void()> on_raise_;
};

// Null when a running instance was reached and told to raise its window.
std::unique_ptr<SingleInstanceGuard> acquire_single_instance(std::function<void()> on_raise);

// Brings the program's main window (island or sign-in window, else the first
// visible window) to the front.
void _raise_primary_window();

}  // namespace stelvane
