#include "platform/url_opener.h"

#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/process_launcher.h"
#include "platform/service_slot.h"

namespace stelvane {

namespace {

// Qt names a URL it could not hand to any browser in a warning ("Unable to
// detect a web browser to launch '…'"), and our URLs may carry a credential
// in their query. While one is being opened, Qt's messages show it without
// its query and fragment.
class QtMessageRedaction final {
public:
    explicit QtMessageRedaction(const QUrl& url, const std::string& given) {
        if (!url.hasQuery() && !url.hasFragment() && url.userInfo().isEmpty()) return;
        QString shown = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
        if (url.hasQuery() || url.hasFragment()) shown += QStringLiteral("?<redacted>");
        std::lock_guard<std::mutex> lock(mutex());
        for (const QString& form :
             {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString(), QString::fromStdString(given)})
            if (!form.isEmpty()) forms().emplace_back(form, shown);
        // Installed once however many opens overlap, so it never chains to itself.
        if (depth()++ == 0) previous() = qInstallMessageHandler(&QtMessageRedaction::handler);
        active_ = true;
    }
    ~QtMessageRedaction() {
        if (!active_) return;
        std::lock_guard<std::mutex> lock(mutex());
        if (--depth() > 0) return;
        qInstallMessageHandler(previous());
        forms().clear();
    }
    QtMessageRedaction(const QtMessageRedaction&) = delete;
    QtMessageRedaction& operator=(const QtMessageRedaction&) = delete;

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<QString, QString>>& forms() {
        static std::vector<std::pair<QString, QString>> f;
        return f;
    }
    static int& depth() {
        static int d = 0;
        return d;
    }
    static QtMessageHandler& previous() {
        static QtMessageHandler p = nullptr;
        return p;
    }
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        QString text = message;
        QtMessageHandler next = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex());
            for (const auto& [form, shown] : forms()) text.replace(form, shown);
            next = previous();
        }
        if (next) {
            next(type, context, text);
        } else {
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        }
    }

    bool active_ = false;
};

// One command of the default-browser list as an argument list: "%s" stands
// for the URL; without it the URL goes last.
std::vector<std::string> browser_command(const QString& command, const std::string& url) {
    const QStringList words = QProcess::splitCommand(command);
    if (words.isEmpty()) return {};
    const QString program = QStandardPaths::findExecutable(words.front());
    if (program.isEmpty()) return {};
    std::vector<std::string> argv = {program.toStdString()};
    bool placed = false;
    for (qsizetype i = 1; i < words.size(); ++i) {
        if (words[i].contains(QStringLiteral("%s"))) {
            argv.push_back(QString(words[i]).replace(QStringLiteral("%s"), QString::fromStdString(url)).toStdString());
            placed = true;
        } else {
            argv.push_back(words[i].toStdString());
        }
    }
    if (!placed) argv.push_back(url);
    return argv;
}

class DesktopUrlOpener final : public UrlOpener {
public:
    bool open_url(const std::string& url) override {
        // The URL is already percent-encoded; StrictMode keeps QUrl from
        // re-encoding or decoding any of it on the way to the browser.
        const QUrl qurl = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
        if (!qurl.isValid()) return false;
        QtMessageRedaction redaction(qurl, url);
        return QDesktopServices::openUrl(qurl);
    }

#if defined(Q_OS_LINUX)
    void open_url_watched(const std::string& url, std::function<void(bool opened)> done) override {
        const QString handler = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        const QUrl qurl = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
        if (handler.isEmpty() || !qurl.isValid()) {
            // Qt's own search ($BROWSER, the known browsers) decides.
            UrlOpener::open_url_watched(url, std::move(done));
            return;
        }
        // Left without a parent on purpose: a handler still running when the
        // watch ends is never killed, not even when the program quits.
        auto* process = new QProcess();
        process->setProgram(handler);
        process->setArguments({QString::fromUtf8(qurl.toEncoded())});
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        auto answered = std::make_shared<bool>(false);
        auto answer = [answered, done = std::move(done)](bool opened) {
            if (*answered) return;
            *answered = true;
            if (done) done(opened);
        };
        QObject::connect(process, &QProcess::finished, process, [process, answer](int code, QProcess::ExitStatus how) {
            answer(how == QProcess::NormalExit && code == 0);
            process->deleteLater();
        });
        QObject::connect(process, &QProcess::errorOccurred, process, [process, answer](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart) return;
            answer(false);
            process->deleteLater();
        });
        QPointer<QProcess> watched(process);
        QTimer::singleShot(OPEN_WATCH_MS, [watched, answer] {
            if (watched) answer(true);
        });
        process->start();
    }
#endif

    bool open_in_default_browser(const std::string& url) override {
        QStringList commands;
        if (const char* browser = std::getenv("BROWSER"))
            commands = QString::fromLocal8Bit(browser).split(QLatin1Char(':'), Qt::SkipEmptyParts);
        commands << QStringLiteral("x-www-browser") << QStringLiteral("sensible-browser");
        for (const QString& command : commands) {
            const std::vector<std::string> argv = browser_command(command, url);
            std::string error;
            if (!argv.empty() && process_launcher().start_detached(argv, &error)) return true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<UrlOpener> make_platform_url_opener() {
    return std::make_unique<DesktopUrlOpener>();
}

UrlOpener& url_opener() {
    return *service_slot<UrlOpener>().get_or_make(make_platform_url_opener);
}

void set_url_opener(std::shared_ptr<UrlOpener> instance) {
    service_slot<UrlOpener>().replace(std::move(instance));
}

}  // namespace stelvane
