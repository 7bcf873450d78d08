#pragma once
// What the desktop journey test sees of a real X session: the windows a
// process has mapped (xdotool), the whole screen as a picture (ImageMagick's
// import), the compositing manager's selection, a stand-in game window of one
// colour (or a busy picture) across the screen, and the program run as the
// user the journey asks for.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QImage>
#include <QPainter>
#include <QPen>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace stelvane {

namespace journey {

struct XWindow {
    unsigned long id = 0;
    QRect rect;  // on the root window
};

// Runs a helper program; its standard output, empty when it failed.
inline QString helper_output(const QString& program, const QStringList& args, int timeout_ms = 10000) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The mapped windows of a process (by its _NET_WM_PID), each with its place
// on the screen.
inline std::vector<XWindow> visible_windows_of(qint64 pid) {
    std::vector<XWindow> windows;
    const QString ids = helper_output("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
    for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
        // xwininfo gives the place on the root window, also of a window the
        // window manager has framed.
        const QString info = helper_output("xwininfo", {"-id", id.trimmed()});
        int values[4] = {0, 0, 0, 0};
        const char* keys[4] = {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"};
        for (const QString& line : info.split('\n', Qt::SkipEmptyParts)) {
            const QString text = line.trimmed();
            for (int k = 0; k < 4; ++k)
                if (text.startsWith(keys[k]))
                    values[k] = text.mid(static_cast<int>(std::strlen(keys[k]))).trimmed().toInt();
        }
        if (values[2] > 0 && values[3] > 0)
            windows.push_back({id.trimmed().toULong(), QRect(values[0], values[1], values[2], values[3])});
    }
    return windows;
}

// Whether screen 0's compositing manager selection has an owner.
inline bool compositor_owns_selection() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return false;
    }
    const char* name = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    bool owned = false;
    if (atom) {
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        owned = owner && owner->owner != XCB_NONE;
        free(owner);
        free(atom);
    }
    xcb_disconnect(c);
    return owned;
}

// The whole screen as the X server shows it; a null image when it failed.
inline QImage screenshot(const std::string& keep_as = {}) {
    const std::string path = keep_as.empty() ? "/tmp/stelvane-journey-screen.png" : keep_as;
    QProcess::execute("import", {"-window", "root", QString::fromStdString(path)});
    QImage image(QString::fromStdString(path));
    return image.convertToFormat(QImage::Format_RGB32);
}

inline bool same_colour(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The stand-in for a game: a borderless window over the whole screen, of one
// colour or a busy picture.
class GameWindow final : public QWidget {
public:
    explicit GameWindow(QRgb colour) : colour_(colour) {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        setWindowTitle("Stand-in game");
        setGeometry(0, 0, 1920, 1080);
    }
    void set_busy(bool busy) {
        busy_ = busy;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(colour_));
        if (!busy_) return;
        for (int x = 0; x < width(); x += 48) {
            p.fillRect(x, 0, 24, height(), QColor::fromHsv((x / 3) % 360, 200, 230));
        }
        p.setPen(QPen(Qt::white, 6));
        for (int r = 60; r < 1000; r += 90) p.drawEllipse(QPoint(width() / 2, height() / 3), r, r / 2);
    }

private:
    QRgb colour_;
    bool busy_ = false;
};

// The ordinary user of the journey when the test runs as root.
inline const passwd* ordinary_user() {
    return getpwnam("nobody");
}

// Where `user` runs the built program from: the build's own folder when that
// account can run it and read its pages, else a copy in this test's /tmp (a
// checkout in a 0700 home, as Debian leaves /root, is closed to every other
// account). `why` says, when neither works, what stops it.
struct ProgramFolder {
    std::string path;
    std::string why;
};

// Whether `user` can run the program of `folder` and read its pages; the
// shell's complaint otherwise.
inline std::string unreachable_for(const passwd& user, const std::string& folder) {
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    const QString dir = QString::fromStdString(folder);
    check.start("setpriv", {"--reuid=" + QString::number(user.pw_uid), "--regid=" + QString::number(user.pw_gid),
                            "--clear-groups", "--", "sh", "-c",
                            "for f in \"$1/StelvaneDesktop\" \"$1/stelvane_demo_session\"; do [ -x \"$f\" ] || "
                            "{ echo \"cannot run $f\"; ls -ld \"$f\" 2>&1; exit 1; }; done; "
                            "head -c1 \"$1/dynamic_island_static/index.html\" >/dev/null",
                            "check", dir});
    if (!check.waitForFinished(20000)) return "the check as " + std::string(user.pw_name) + " did not end";
    if (check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0) return {};
    const std::string said = check.readAll().toStdString();
    return said.empty() ? "setpriv failed" : said;
}

inline const ProgramFolder& program_folder_for(const passwd& user) {
    namespace fs = std::filesystem;
    static const ProgramFolder folder = [&] {
        const std::string built = std::string(STELVANE_BINARY_DIR) + "/src";
        const std::string from_build = unreachable_for(user, built);
        if (from_build.empty()) return ProgramFolder{built, {}};
        std::string copy = (fs::temp_directory_path() / "stelvane-journey-program-XXXXXX").string();
        const std::string lead = "the user " + std::string(user.pw_name) + " (uid " + std::to_string(user.pw_uid) +
                                 ") cannot run the build in " + built + " (" + from_build + ")";
        if (!::mkdtemp(copy.data())) return ProgramFolder{{}, lead + ", and no copy could be made in /tmp"};
        std::error_code ec;
        for (const char* file : {"StelvaneDesktop", "stelvane_demo_session"})
            if (!ec) fs::copy_file(built + "/" + file, copy + "/" + file, ec);
        for (const char* dir : {"dynamic_island_static", "app"})
            if (!ec && fs::exists(built + "/" + dir))
                fs::copy(built + "/" + dir, copy + "/" + dir, fs::copy_options::recursive, ec);
        if (!ec)
            fs::permissions(copy,
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                            ec);
        if (ec) return ProgramFolder{{}, lead + ", and copying it to " + copy + " failed: " + ec.message()};
        const std::string from_copy = unreachable_for(user, copy);
        if (!from_copy.empty()) return ProgramFolder{{}, lead + ", nor its copy in " + copy + " (" + from_copy + ")"};
        return ProgramFolder{copy, {}};
    }();
    return folder;
}

// Hands a folder tree to a user.
inline void give_to(const std::string& root, uid_t uid, gid_t gid) {
    namespace fs = std::filesystem;
    if (::chown(root.c_str(), uid, gid) != 0) return;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
        if (::lchown(e.path().c_str(), uid, gid) != 0) return;
}

}  // namespace journey

}  // namespace stelvane
