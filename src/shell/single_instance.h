#pragma once
// One running client per user. A launch first knocks on the running
// instance's local server; when that answers, the running instance raises its
// window and the launch ends. Otherwise the launch takes the lock file beside
// the server's name; while another living process holds it (an instance that
// is starting), the launch keeps knocking until that one answers. Both live in
// the user's private runtime folder ($XDG_RUNTIME_DIR, else
// /tmp/stelvane-<uid>). A launch that cannot be sure it is the only one (no
// safe folder, or an instance that holds the lock or the name but never
// answers) does not start: the caller tells the streamer why. Everything here
// runs on the user-interface thread.
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace stelvane {

inline constexpr const char* SINGLE_INSTANCE_KEY = "StelvaneDesktop-single-instance";

// How long a launch waits for an instance that holds the lock, or has taken
// the knock, to answer: the holder listens right after taking the lock and
// answers a knock from its event loop, so only a machine that stalls it, or
// a hung instance, takes long.
inline constexpr std::chrono::milliseconds SINGLE_INSTANCE_ANSWER_WAIT{10000};

// The private folder inside `parent`: "stelvane-<uid>", created with mode 0700
// when missing. Empty (and logged) unless it is a real directory, not a
// symbolic link, owned by this user and closed to everybody else.
QString _single_instance_folder(const QString& parent = QStringLiteral("/tmp"));
// Where the server's name and the lock live: $XDG_RUNTIME_DIR when it is set
// and is such a folder (the desktop session's own), else the private folder
// in /tmp. Empty when neither can be had.
QString _single_instance_dir();
// The local server's name: the key inside that folder; empty without one.
QString _single_instance_server_name();
// The lock file: the key with ".lock" in the same folder; empty without one.
QString _single_instance_lock_path();

enum class KnockAnswer {
    Nobody,      // nothing listens, or it hung up without a word
    Answered,    // the running instance raised its window and said so
    Unanswered,  // it took the connection but said nothing in time
};
// Knocks on the server `name` and waits up to `reply_wait` for its answer.
KnockAnswer _knock_existing_instance(const QString& name, int connect_timeout_ms, std::chrono::milliseconds reply_wait);
// True when a running instance answered within `timeout_ms` (the caller
// should end). Its answer comes from its event loop: never knock on a server
// of this very thread.
bool _try_signal_existing_instance(int timeout_ms = 300);

// The primary handle: the listening server (none listening when listen failed)
// and the lock file.
class SingleInstanceGuard final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstanceGuard)

public:
    // Listens under `server_name` (none: the one of _single_instance_server_name).
    SingleInstanceGuard(std::unique_ptr<QLockFile> lock, std::function<void()> on_raise, QString server_name = {},
                        QObject* parent = nullptr);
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

struct SingleInstanceAcquisition {
    enum class Outcome {
        Primary,       // this launch is the instance: `guard` holds it
        Raised,        // the running instance answered and raised its window
        NoSafeFolder,  // `folder` is not the user's own: nothing can be checked
        NotAnswering,  // an instance holds the lock or the name but never answered
    };
    Outcome outcome = Outcome::Primary;
    std::unique_ptr<SingleInstanceGuard> guard;
    QString folder;         // NoSafeFolder: the folder refused
    qint64 holder_pid = 0;  // NotAnswering: who holds the lock, 0 when unknown
};

SingleInstanceAcquisition acquire_single_instance(std::function<void()> on_raise,
                                                  std::chrono::milliseconds answer_wait = SINGLE_INSTANCE_ANSWER_WAIT);

// Brings the program's main window (island or sign-in window, else the first
// visible window) to the front.
void _raise_primary_window();

}  // namespace stelvane
