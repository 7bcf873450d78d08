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

// Hands a folder tree to a user.
inline void give_to(const std::string& root, uid_t uid, gid_t gid) {
    namespace fs = std::filesystem;
    if (::chown(root.c_str(), uid, gid) != 0) return;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
        if (::lchown(e.path().c_str(), uid, gid) != 0) return;
}

}  // namespace journey

}  // namespace stelvane
