#include "shell/single_instance.h"

#include <sys/stat.h>
// The lock folder is checked by owner id (getuid, lstat): POSIX, as this port.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSysInfo>
#include <QWidget>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/log.h"

namespace stelvane {

namespace {

// How long a launch waits for the holder of the lock to answer: the holder
// listens right after taking it, so only a machine that stalls it takes long.
constexpr std::chrono::milliseconds kLockHolderAnswerWait{10000};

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
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077) != 0) {
        log_error(
            "[SINGLE_INSTANCE] Carpeta %s no segura (no es una carpeta propia con permisos 0700); "
            "sin instancia única",
            {Json(path.toStdString())});
        return {};
    }
    return QString::fromLocal8Bit(path);
}

QString _single_instance_server_name() {
    const QString folder = _single_instance_folder();
    if (folder.isEmpty()) return {};
    return QDir(folder).filePath(QString::fromLatin1(SINGLE_INSTANCE_KEY));
}

QString _single_instance_lock_path() {
    const QString folder = _single_instance_folder();
    if (folder.isEmpty()) return {};
    return QDir(folder).filePath(QString::fromLatin1(SINGLE_INSTANCE_KEY) + QStringLiteral(".lock"));
}

bool _try_signal_existing_instance(int timeout_ms) {
    const QString name = _single_instance_server_name();
    if (name.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeout_ms)) return false;
    socket.write("raise", 5);
    socket.flush();
    socket.waitForBytesWritten(timeout_ms);
    socket.disconnectFromServer();
    return true;
}

SingleInstanceGuard::SingleInstanceGuard(std::unique_ptr<QLockFile> lock, std::function<void()> on_raise,
                                         QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), lock_(std::move(lock)), on_raise_(std::move(on_raise)) {
    const QString name = _single_instance_server_name();
    if (name.isEmpty()) return;  // no safe place to listen: run without the guard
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
        connection->disconnectFromServer();
    } catch (...) {
    }
    connection->deleteLater();
}

std::unique_ptr<SingleInstanceGuard> acquire_single_instance(std::function<void()> on_raise) {
    if (_try_signal_existing_instance()) return nullptr;
    const QString lock_path = _single_instance_lock_path();
    if (lock_path.isEmpty()) return std::make_unique<SingleInstanceGuard>(nullptr, std::move(on_raise));
    auto lock = std::make_unique<QLockFile>(lock_path);
    lock->setStaleLockTime(30000);
    // The lock sits beside the server's name, so every launch of this user
    // meets the same one: its holder is an instance that listens or is about
    // to. Two launches at once thus end with one instance, never two.
    if (!take_instance_lock(*lock) && lock->error() == QLockFile::LockFailedError) {
        print_line("[SINGLE_INSTANCE] Otra instancia está arrancando; esperando su respuesta");
        const auto deadline = std::chrono::steady_clock::now() + kLockHolderAnswerWait;
        bool taken = false;
        while (!taken && std::chrono::steady_clock::now() < deadline) {
            if (_try_signal_existing_instance()) return nullptr;
            taken = take_instance_lock(*lock);
        }
        if (!taken)
            log_error("[SINGLE_INSTANCE] La instancia que tiene %s no responde; se continúa sin ella",
                      {Json(lock_path.toStdString())});
    }
    return std::make_unique<SingleInstanceGuard>(std::move(lock), std::move(on_raise));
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
