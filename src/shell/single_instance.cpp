#include "shell/single_instance.h"

#include <sys/stat.h>
// The lock folder is checked by owner id (getuid, lstat), and the socket's
// path length against sockaddr_un: POSIX, as this port.
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSysInfo>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/log.h"

namespace stelvane {

namespace {

constexpr int CONNECT_TIMEOUT_MS = 300;
// The running instance's answer to a knock, once its window is raised.
constexpr char RAISED_REPLY[] = "ok";

// Takes the lock, or takes it over from this very process's earlier image (a
// restart replaces the image and keeps the process id, and the lock file
// with it). False while another living process holds it.
bool take_instance_lock(QLockFile& lock) {
    if (lock.tryLock(100)) return true;
    if (lock.error() != QLockFile::LockFailedError) return false;
    qint64 pid = 0;
    QString host;
    QString application;
    if (lock.getLockInfo(&pid, &host, &application) && pid == static_cast<qint64>(::getpid()) &&
        (host.isEmpty() || host == QSysInfo::machineHostName())) {
        lock.removeStaleLockFile();
        return lock.tryLock(0);
    }
    return false;
}

// A folder that only this user can enter: not a link, ours, closed to others.
bool is_private_folder(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0;
}

QString server_name_in(const QString& folder) {
    return QDir(folder).filePath(QString::fromLatin1(SINGLE_INSTANCE_KEY));
}

// The desktop session's runtime folder, when it is what it should be and a
// socket name fits in it.
QString runtime_folder() {
    const QByteArray value = qgetenv("XDG_RUNTIME_DIR");
    if (value.isEmpty()) return {};
    const QString folder = QString::fromLocal8Bit(value);
    if (value.startsWith('/') && is_private_folder(value) &&
        server_name_in(folder).toLocal8Bit().size() < static_cast<int>(sizeof(sockaddr_un::sun_path))) {
        return folder;
    }
    log_warning("[SINGLE_INSTANCE] XDG_RUNTIME_DIR=%s no es una carpeta propia con permisos 0700; se usa /tmp",
                {Json(value.toStdString())});
    return {};
}

QString tmp_folder_path() {
    return QDir(QStringLiteral("/tmp")).filePath(QStringLiteral("stelvane-%1").arg(getuid()));
}

}  // namespace

QString _single_instance_folder(const QString& parent) {
    const QByteArray path = QDir(parent).filePath(QStringLiteral("stelvane-%1").arg(getuid())).toLocal8Bit();
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        const int err = errno;
        log_error("[SINGLE_INSTANCE] No se pudo crear la carpeta %s: %s",
                  {Json(path.toStdString()), Json(std::strerror(err))});
        return {};
    }
    // lstat: a symbolic link planted under our name must not lead us elsewhere.
    if (!is_private_folder(path)) {
        log_error("[SINGLE_INSTANCE] Carpeta %s no segura (no es una carpeta propia con permisos 0700)",
                  {Json(path.toStdString())});
        return {};
    }
    return QString::fromLocal8Bit(path);
}

QString _single_instance_dir() {
    const QString runtime = runtime_folder();
    return runtime.isEmpty() ? _single_instance_folder() : runtime;
}

QString _single_instance_server_name() {
    const QString folder = _single_instance_dir();
    return folder.isEmpty() ? QString() : server_name_in(folder);
}

QString _single_instance_lock_path() {
    const QString folder = _single_instance_dir();
    if (folder.isEmpty()) return {};
    return QDir(folder).filePath(QString::fromLatin1(SINGLE_INSTANCE_KEY) + QStringLiteral(".lock"));
}

KnockAnswer _knock_existing_instance(const QString& name, int connect_timeout_ms,
                                     std::chrono::milliseconds reply_wait) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(connect_timeout_ms)) return KnockAnswer::Nobody;
    // A stopped or hung process's server still takes connections (the kernel
    // queues them): only its answer tells that it lives.
    const auto deadline = std::chrono::steady_clock::now() + reply_wait;
    socket.write("raise", 5);
    socket.flush();
    KnockAnswer answer = KnockAnswer::Unanswered;
    for (;;) {
        if (socket.bytesAvailable() > 0) {
            answer = KnockAnswer::Answered;
            break;
        }
        if (socket.state() != QLocalSocket::ConnectedState) {
            answer = KnockAnswer::Nobody;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        socket.waitForReadyRead(static_cast<int>(std::min<long long>(left.count(), 60000)));
    }
    socket.abort();
    return answer;
}

bool _try_signal_existing_instance(int timeout_ms) {
    const QString name = _single_instance_server_name();
    if (name.isEmpty()) return false;
    return _knock_existing_instance(name, timeout_ms, std::chrono::milliseconds(timeout_ms)) == KnockAnswer::Answered;
}

SingleInstanceGuard::SingleInstanceGuard(std::unique_ptr<QLockFile> lock, std::function<void()> on_raise,
                                         QString server_name, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), lock_(std::move(lock)), on_raise_(std::move(on_raise)) {
    const QString name = server_name.isEmpty() ? _single_instance_server_name() : server_name;
    if (name.isEmpty()) return;
    // A name left behind by a crashed run would block listening.
    QLocalServer::removeServer(name);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) {
        print_line(std::string("[SINGLE_INSTANCE] No se pudo escuchar en ") + SINGLE_INSTANCE_KEY + ": " +
                   server_->errorString().toStdString());
        // Nobody could reach this instance: later launches must not wait for it.
        if (lock_) lock_->unlock();
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] { _handle_new_connection(); });
}

SingleInstanceGuard::~SingleInstanceGuard() {
    release();
}

bool SingleInstanceGuard::listening() const {
    return server_->isListening();
}

void SingleInstanceGuard::release() {
    try {
        server_->close();
    } catch (...) {
    }
    try {
        if (lock_) lock_->unlock();  // does nothing when this process never held it
    } catch (...) {
    }
}

void SingleInstanceGuard::_handle_new_connection() {
    QLocalSocket* connection = server_->nextPendingConnection();
    if (!connection) return;
    try {
        // What arrives is not examined: any knock raises the window.
        connection->waitForReadyRead(200);
        connection->readAll();
    } catch (...) {
    }
    try {
        if (on_raise_) on_raise_();
    } catch (...) {
        print_line("[SINGLE_INSTANCE] on_raise error: " + current_exception_text());
    }
    try {
        // The knocker ends only on this word: this instance lives and has heard it.
        connection->write(RAISED_REPLY, sizeof RAISED_REPLY - 1);
        connection->flush();
        connection->disconnectFromServer();
    } catch (...) {
    }
    connection->deleteLater();
}

SingleInstanceAcquisition acquire_single_instance(std::function<void()> on_raise,
                                                  std::chrono::milliseconds answer_wait) {
    using Outcome = SingleInstanceAcquisition::Outcome;
    SingleInstanceAcquisition result;
    const QString folder = _single_instance_dir();
    if (folder.isEmpty()) {
        // Running anyway would let a second launch start a second island.
        result.outcome = Outcome::NoSafeFolder;
        result.folder = tmp_folder_path();
        return result;
    }
    const QString name = server_name_in(folder);
    const QString lock_path = QDir(folder).filePath(QString::fromLatin1(SINGLE_INSTANCE_KEY) + QStringLiteral(".lock"));
    auto lock = std::make_unique<QLockFile>(lock_path);
    lock->setStaleLockTime(30000);
    // The lock sits beside the server's name, so every launch of this user
    // meets the same one: its holder is an instance that listens or is about
    // to. Two launches at once thus end with one instance, never two.
    const auto deadline = std::chrono::steady_clock::now() + answer_wait;
    bool waiting = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const KnockAnswer knock =
            _knock_existing_instance(name, CONNECT_TIMEOUT_MS, std::max(left, std::chrono::milliseconds(0)));
        if (knock == KnockAnswer::Answered) {
            result.outcome = Outcome::Raised;
            return result;
        }
        if (knock == KnockAnswer::Unanswered) break;
        if (take_instance_lock(*lock) || lock->error() != QLockFile::LockFailedError) {
            result.guard = std::make_unique<SingleInstanceGuard>(std::move(lock), std::move(on_raise), name);
            return result;
        }
        if (!waiting) {
            print_line("[SINGLE_INSTANCE] Otra instancia está arrancando; esperando su respuesta");
            waiting = true;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    QString host;
    QString application;
    if (!lock->getLockInfo(&result.holder_pid, &host, &application)) result.holder_pid = 0;
    log_error("[SINGLE_INSTANCE] La instancia que tiene %s no responde (pid %s); no se abre otra",
              {Json(lock_path.toStdString()), Json(static_cast<long long>(result.holder_pid))});
    result.outcome = Outcome::NotAnswering;
    return result;
}

void _raise_primary_window() {
    QWidgetList windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w && w->isWindow()) windows.append(w);

    QWidget* target = nullptr;
    for (QWidget* w : windows) {
        // The class's own name, whatever namespace holds it.
        QByteArray name = w->metaObject()->className();
        const int scope = name.lastIndexOf("::");
        if (scope >= 0) name = name.mid(scope + 2);
        if (name == "WebViewAuthWindow" || name == "TransparentOverlay") {
            target = w;
            break;
        }
    }
    if (!target) {
        for (QWidget* w : windows) {
            if (w->isVisible()) {
                target = w;
                break;
            }
        }
    }
    if (!target) return;
    target->show();
    target->raise();
    target->activateWindow();
    print_line("[SINGLE_INSTANCE] Ventana existente traída al frente por segundo lanzamiento");
}

}  // namespace stelvane
