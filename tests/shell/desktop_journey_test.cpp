// ctest: RESOURCE_LOCK port_8000 port_8085 ports_3001_3005
// ctest: TIMEOUT 1200
// ctest: LABELS slow
// The streamer's first minutes, through the built program and the demo's
// stand-in of the service, on a private X server of its own (1920x1080,
// openbox) with a borderless window of one colour over the whole screen for
// the game: as root and as an ordinary user, without and with a compositing
// manager (xcompmgr). In each of the four: the island shows (the
// pill's pixels differ from the game's, every pixel outside what the pages
// show equals it), the chat panel slides out with the stand-in's messages,
// and rows of the gear menu are pressed with real pointer clicks (xdotool)
// until every row was reached in one of the four: the web windows open with
// their session and bridge, "Salir" ends the program with status 0. SIGINT
// ends it with status 0 as well: ten runs in all, with the chat panel on and
// off and with a web window open. The screenshots stay in
// build/test-output/shell/journey/.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cdp/devtools_connection.h"
#include "base/json.h"
#include "base/py_json.h"
#include "net/http_client.h"
#include "shell/desktop_journey_support.h"
#include "shell/shell_test_helpers.h"
#include "support/file_environment.h"
#include "support/node_peer.h"
#include "support/private_display.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/window_manager.h"

namespace stelvane {

using namespace shell_test;
using namespace journey;

// A namespace of its own: the room is compiled in unity batches.
namespace desktop_journey {

const PrivateDisplayRequest journey_display({"1920x1080x24"}, true);
STELVANE_FILE_ENVIRONMENT(new SingleInstanceTurn);

constexpr QRgb GAME = qRgb(38, 112, 74);
// A pixel the program does not draw on shows the game's colour exactly in a
// composited or a shaped window; a little slack for the compositor's rounding.
constexpr int SAME = 6;
constexpr int SHADOW = 40;  // what a page's shadows may paint around an element
// How long the island may take to appear after the start. This is a bound
// for a stalled start, not a figure of speed (that is the benchmarks'): on a
// loaded 2-core machine the web engine's first start took past 20 s.
constexpr int VISIBLE_WITHIN_MS = 60000;

std::string output_folder() {
    const std::string dir = std::string(STELVANE_BINARY_DIR) + "/test-output/shell/journey";
    QDir().mkpath(QString::fromStdString(dir));
    return dir;
}

struct Mode {
    const char* name;
    bool as_root;
    bool compositor;
};

void PrintTo(const Mode& mode, std::ostream* os) {
    *os << mode.name;
}

// The rows of the island's gear menu, by the event each one sends.
const std::vector<std::string> SIGNED_IN_ROWS = {"open-connect",
                                                 "open-preferences",
                                                 "set-auto-open-dashboard",
                                                 "interview:start-gear",
                                                 "copy-stream-id",
                                                 "reconnect",
                                                 "disconnect-stream",
                                                 "show-hide",
                                                 "open-app-menu",
                                                 "logout",
                                                 "quit"};

// A page of the program, reached through the web engine's DevTools endpoint.
class Page {
public:
    Page(int devtools_port, std::string url_part) : port_(devtools_port), url_part_(std::move(url_part)) {}

    // Connects to the first page whose address holds the part and that
    // `accept` takes (a fresh one when `skip` names the old target).
    bool attach(int timeout_ms, const std::string& skip = {}) {
        return wait_until(
            [&] {
                const HttpResponse r = http_get("http://127.0.0.1:" + std::to_string(port_) + "/json/list", {}, 10000);
                const Json list = py_loads(r.body);
                if (!list.is_array()) return false;
                for (const Json& t : list) {
                    const std::string ws = t.value("webSocketDebuggerUrl", "");
                    if (t.value("type", "") != "page" || t.value("url", "").find(url_part_) == std::string::npos ||
                        ws.empty() || ws == skip)
                        continue;
                    try {
                        auto next = std::make_unique<DevToolsConnection>(ids_);
                        next->open(ws);
                        connection_ = std::move(next);
                        target_ = ws;
                        return true;
                    } catch (...) {
                    }
                }
                return false;
            },
            timeout_ms);
    }
    const std::string& target() const { return target_; }

    // The value of a script; null when the page is gone or the script threw.
    Json eval(const std::string& script) {
        if (!connection_) return Json();
        try {
            return connection_->js_eval(script);
        } catch (...) {
            return Json();
        }
    }
    // The element's box in page pixels; an empty rect when it is absent or hidden.
    QRect box(const std::string& selector) {
        const Json r = eval("(function(){var e=document.querySelector(" + py_dumps(Json(selector)) +
                            ");if(!e||e.closest('[hidden]'))return null;var b=e.getBoundingClientRect();"
                            "return [b.left,b.top,b.width,b.height];})()");
        if (!r.is_array() || r.size() != 4) return {};
        return QRect(static_cast<int>(r[0].get<double>()), static_cast<int>(r[1].get<double>()),
                     static_cast<int>(r[2].get<double>()), static_cast<int>(r[3].get<double>()));
    }
    QSize viewport() {
        const Json r = eval("[window.innerWidth, window.innerHeight]");
        if (!r.is_array() || r.size() != 2) return {};
        return QSize(r[0].get<int>(), r[1].get<int>());
    }
    // Every element that paints something of its own (a background, a
    // border, a shadow, text, an image), in page pixels.
    std::vector<QRect> painted_boxes() {
        const Json list = eval(R"JS((function () {
  var out = [];
  document.querySelectorAll('body *').forEach(function (e) {
    if (e.closest('[hidden]')) return;
    var s = getComputedStyle(e);
    if (s.display === 'none' || s.visibility === 'hidden') return;
    var b = e.getBoundingClientRect();
    if (b.width < 1 || b.height < 1) return;
    var text = Array.prototype.some.call(e.childNodes, function (n) { return n.nodeType === 3 && n.textContent.trim(); });
    var paints = text || /^(svg|img|canvas|video)$/i.test(e.tagName) || s.boxShadow !== 'none' ||
      s.backgroundImage !== 'none' || !/rgba\(0, 0, 0, 0\)|transparent/.test(s.backgroundColor) ||
      parseFloat(s.borderTopWidth) + parseFloat(s.borderBottomWidth) + parseFloat(s.borderLeftWidth) + parseFloat(s.borderRightWidth) > 0;
    if (paints) out.push([b.left, b.top, b.width, b.height]);
  });
  return out;
})())JS");
        std::vector<QRect> boxes;
        if (!list.is_array()) return boxes;
        for (const Json& r : list)
            boxes.emplace_back(static_cast<int>(r[0].get<double>()), static_cast<int>(r[1].get<double>()),
                               static_cast<int>(r[2].get<double>()) + 1, static_cast<int>(r[3].get<double>()) + 1);
        return boxes;
    }

private:
    int port_;
    std::string url_part_;
    std::atomic<std::int64_t> ids_{1};
    std::unique_ptr<DevToolsConnection> connection_;
    std::string target_;
};

// One launch of the program with a throw-away profile, as root or as the
// ordinary user.
class ProgramRun {
public:
    ProgramRun(const Mode& mode, NodePeer& service, bool chat_on, const std::string& label)
        : mode_(mode), service_(service), label_(label), devtools_port_(free_port()) {
        home_ = profile_.file("home");
        QDir().mkpath(QString::fromStdString(home_ + "/bin"));
        QDir().mkpath(QString::fromStdString(home_ + "/runtime"));
        // The system browser and Chrome: note what they were asked to open.
        for (const char* browser : {"xdg-open", "google-chrome"}) {
            const std::string name = std::string("home/bin/") + browser;
            profile_.write(name, "#!/bin/sh\necho \"$0 $@\" >> \"$HOME/opened.txt\"\n");
            ::chmod(profile_.file(name).c_str(), 0755);
        }
        ::chmod(profile_.path().c_str(), 0755);
        ::chmod((home_ + "/runtime").c_str(), 0700);
        const Json& ready = service.ready_line();
        const std::string api = "http://127.0.0.1:" + std::to_string(ready["port"].get<int>());
        env_ = QProcessEnvironment::systemEnvironment();
        const auto set = [&](const char* key, const std::string& value) {
            env_.insert(key, QString::fromStdString(value));
        };
        set("HOME", home_);
        set("APPDATA", home_ + "/roaming");
        set("LOCALAPPDATA", home_ + "/local");
        set("XDG_RUNTIME_DIR", home_ + "/runtime");
        set("XDG_CONFIG_HOME", home_ + "/config");
        set("XDG_CACHE_HOME", home_ + "/cache");
        set("XDG_DATA_HOME", home_ + "/data");
        set("PATH", home_ + "/bin:" + env_.value("PATH", "/usr/bin:/bin").toStdString());
        set("STELVANE_STORAGE_SECRET", "journey-secret");
        set("STELVANE_API_HOST", api);
        set("STELVANE_SOCKET_HOST", api);
        set("STELVANE_WEB_HOST", api);
        set("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + std::to_string(devtools_port_));
        // The program decides about the sandbox itself.
        env_.remove("QTWEBENGINE_CHROMIUM_FLAGS");
        env_.remove("STELVANE_ENV");
        if (!mode.as_root && geteuid() == 0) {
            set("USER", "nobody");
            set("LOGNAME", "nobody");
        }
        // The demo's profile: the session and the chat panel's settings.
        QProcess session;
        session.setProcessEnvironment(env_);
        session.setProcessChannelMode(QProcess::MergedChannels);
        give_away();
        launch(session, QString::fromStdString(program_folder() + "/stelvane_demo_session"),
               {QString::fromStdString(ready["token"].get<std::string>())});
        session.waitForFinished(20000);
        session_ok_ = session.exitStatus() == QProcess::NormalExit && session.exitCode() == 0;
        session_out_ = session.readAll().toStdString();
        if (!chat_on) {
            const std::string chat = home_ + "/local/Stelvane/app/storage/chat_widget_config.json";
            QFile file(QString::fromStdString(chat));
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write("{\"chatWidget\": {\"enabled\": false}}\n");
            file.close();
            give_away();
        }
    }
    ~ProgramRun() {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished(5000);
        }
    }

    bool session_ok() const { return session_ok_; }
    const std::string& session_out() const { return session_out_; }

    void start() {
        program_.setProcessEnvironment(env_);
        program_.setProcessChannelMode(QProcess::MergedChannels);
        launch(program_, QString::fromStdString(program_folder() + "/StelvaneDesktop"), {"--target", "local"});
        program_.waitForStarted(5000);
        started_ = std::chrono::steady_clock::now();
    }
    qint64 pid() const { return program_.processId(); }
    int devtools_port() const { return devtools_port_; }
    bool running() { return program_.state() == QProcess::Running; }
    int elapsed_ms() const {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count());
    }
    const std::string& output() {
        out_ += program_.readAll().toStdString();
        return out_;
    }
    std::string log() const {
        QFile f(QString::fromStdString(home_ + "/local/Stelvane/error.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    std::string opened() const {
        QFile f(QString::fromStdString(home_ + "/opened.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    // The program's end: whether it ended within the time, and its status
    // (-1 for a crash).
    std::optional<int> wait_end(int timeout_ms) {
        wait_until([&] { return program_.state() == QProcess::NotRunning; }, timeout_ms);
        output();
        if (program_.state() != QProcess::NotRunning) return std::nullopt;
        return program_.exitStatus() == QProcess::NormalExit ? program_.exitCode() : -1;
    }
    void interrupt() { ::kill(static_cast<pid_t>(pid()), SIGINT); }

    // The island window on the screen: the program's mapped window of the
    // island page's size.
    std::optional<XWindow> window_of(Page& page) {
        const QSize size = page.viewport();
        for (const XWindow& w : visible_windows_of(pid()))
            if (size.isValid() && w.rect.size() == size) return w;
        return std::nullopt;
    }
    std::string shot_name(const std::string& step) const {
        return output_folder() + "/" + mode_.name + "-" + label_ + "-" + step + ".png";
    }
    const Mode& mode() const { return mode_; }
    NodePeer& service() { return service_; }

private:
    bool ordinary_as_other() const { return !mode_.as_root && geteuid() == 0; }
    // The ordinary user's runs take the program from where that user can reach it.
    std::string program_folder() const {
        const passwd* user = ordinary_as_other() ? ordinary_user() : nullptr;
        return user ? program_folder_for(*user).path : std::string(STELVANE_BINARY_DIR) + "/src";
    }
    // setpriv takes the ordinary user's ids and no supplementary groups,
    // then runs the program in the same process.
    void launch(QProcess& p, const QString& program, const QStringList& args) const {
        const passwd* user = ordinary_as_other() ? ordinary_user() : nullptr;
        if (!user) {
            p.start(program, args);
            return;
        }
        p.start("setpriv", QStringList{"--reuid=" + QString::number(user->pw_uid),
                                       "--regid=" + QString::number(user->pw_gid), "--clear-groups", "--", program} +
                               args);
    }
    void give_away() {
        if (!ordinary_as_other()) return;
        const passwd* user = ordinary_user();
        if (user) give_to(home_, user->pw_uid, user->pw_gid);
    }

    const Mode& mode_;
    NodePeer& service_;
    std::string label_;
    int devtools_port_;
    TempDir profile_;
    std::string home_;
    QProcessEnvironment env_;
    QProcess program_;
    std::string out_;
    bool session_ok_ = false;
    std::string session_out_;
    std::chrono::steady_clock::time_point started_;
};

QPoint centre_on_screen(const XWindow& window, const QRect& box) {
    return window.rect.topLeft() + box.center();
}

// Whether the page sees the pointer over the element.
bool hovered(Page& page, const std::string& selector) {
    return page.eval("!!document.querySelector(" + py_dumps(Json(selector + ":hover")) + ")") == Json(true);
}

// The pointer goes to `at` a pixel to the side at every other try: a move to
// where it already is makes no motion, and the page would not hear of a
// window part that appeared under a resting pointer.
bool point_at(Page& page, const QPoint& at, int attempt, const std::string& selector) {
    const QPoint to = at + QPoint(attempt % 2, 0);
    xdotool({"mousemove", QString::number(to.x()), QString::number(to.y())});
    return wait_until([&] { return hovered(page, selector); }, 1500);
}

// As a person does: the pointer goes to the element, and the click follows
// once the page sees the pointer over it. The overlays let the pointer
// through where they show nothing, and a click that went through would land
// on the game and give it the focus: the window manager stacks a focused
// full-screen window above the overlays (README, Linux limitations), which no
// one aiming at the element would do. So no click goes while the page does
// not see the pointer over the element. Whether the click went.
bool point_and_click(Page& page, const QPoint& at, const std::string& selector) {
    int attempt = 0;
    if (!wait_until([&] { return point_at(page, at, attempt++, selector); }, 15000)) return false;
    return xdotool({"click", "1"});
}

// The element may still move (the pill's texts change its width, and with it
// the window's place): the pointer follows it, reading the window's place
// again each time, until the page sees the pointer over the element where it
// still is; only then the click goes (see point_and_click). Whether it went.
bool click_on(Page& page, const std::function<std::optional<XWindow>()>& window_now, const std::string& selector) {
    bool clicked = false;
    int attempt = 0;
    wait_until(
        [&] {
            const std::optional<XWindow> window = window_now();
            const QRect box = page.box(selector);
            if (!window || box.isEmpty()) return false;
            if (!point_at(page, window->rect.topLeft() + box.center(), attempt++, selector)) return false;
            const std::optional<XWindow> after = window_now();
            if (!after || after->rect.topLeft() != window->rect.topLeft() || page.box(selector) != box) return false;
            clicked = xdotool({"click", "1"});
            return true;
        },
        15000);
    return clicked;
}

// The program's last lines that carry `mark` (its hit test, say), for a failure's message.
std::string last_lines_with(const std::string& text, const std::string& mark, std::size_t count = 12) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (line.find(mark) != std::string::npos) found.push_back(line);
        start = end + 1;
    }
    std::string out;
    for (std::size_t i = found.size() > count ? found.size() - count : 0; i < found.size(); ++i)
        out += "\n  " + found[i];
    return out;
}

// The last part of a long output, for a failure's message.
std::string tail_of(const std::string& text, std::size_t size = 4000) {
    return text.size() > size ? "…" + text.substr(text.size() - size) : text;
}

std::string describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// What one screenshot shows of the program: the pill, and every point of a
// grid over the screen that lies outside all that the program paints.
struct Look {
    int pill_points = 0;
    int pill_differing = 0;
    int outside_points = 0;
    std::vector<std::string> outside_wrong;  // "x,y #rrggbb"
    bool pill_shows() const { return pill_points > 0 && pill_differing * 10 >= pill_points * 8; }
};

Look look_at(const QImage& shot, const QRect& pill, const std::vector<QRect>& painted) {
    Look look;
    if (shot.isNull()) return look;
    const QRect inner = pill.adjusted(6, 6, -6, -6);
    for (int y = inner.top(); y <= inner.bottom(); y += 6) {
        for (int x = inner.left(); x <= inner.right(); x += 6) {
            if (!shot.rect().contains(x, y)) continue;
            ++look.pill_points;
            if (!same_colour(shot.pixel(x, y), GAME, 24)) ++look.pill_differing;
        }
    }
    for (int y = 4; y < shot.height(); y += 20) {
        for (int x = 4; x < shot.width(); x += 20) {
            bool inside = false;
            for (const QRect& r : painted)
                if (r.adjusted(-SHADOW, -SHADOW, SHADOW, SHADOW).contains(x, y)) inside = true;
            if (inside) continue;
            ++look.outside_points;
            const QRgb c = shot.pixel(x, y);
            if (!same_colour(c, GAME, SAME))
                look.outside_wrong.push_back(std::to_string(x) + "," + std::to_string(y) + " " +
                                             QColor(c).name().toStdString());
        }
    }
    return look;
}

// One journey: the program, its island page and, once it shows, its chat page.
class Journey {
public:
    Journey(const Mode& mode, NodePeer& service, bool chat_on, const std::string& label)
        : run(mode, service, chat_on, label),
          island(run.devtools_port(), "/index.html"),
          chat(run.devtools_port(), "chat-widget.html") {}

    ProgramRun run;
    Page island;
    Page chat;

    // What the program paints on the screen, in screen pixels: the painted
    // elements of the island's and the chat's pages, and every other window
    // of the program whole.
    std::vector<QRect> painted_on_screen() {
        std::vector<QRect> all;
        const QSize island_size = island.viewport();
        const QSize chat_size = chat.target().empty() ? QSize() : chat.viewport();
        for (const XWindow& w : visible_windows_of(run.pid())) {
            Page* page = w.rect.size() == island_size ? &island : w.rect.size() == chat_size ? &chat : nullptr;
            if (!page) {
                all.push_back(w.rect);
                continue;
            }
            for (const QRect& box : page->painted_boxes()) all.push_back(box.translated(w.rect.topLeft()));
        }
        return all;
    }

    // Screenshots until the island's pill stands out from the game, within
    // VISIBLE_WITHIN_MS of the start; the last look.
    ::testing::AssertionResult island_shows(const std::string& step) {
        Look look;
        std::string seen;
        while (run.elapsed_ms() < VISIBLE_WITHIN_MS + 2000) {
            if (!run.running()) return ::testing::AssertionFailure() << "the program ended:\n" << tail_of(run.output());
            if (island.target().empty() && !island.attach(1000)) continue;
            const std::optional<XWindow> window = run.window_of(island);
            const QRect pill = island.box("#island");
            if (!window || pill.isEmpty()) {
                process_events_for(300);
                continue;
            }
            const QImage shot = screenshot(run.shot_name(step));
            look = look_at(shot, pill.translated(window->rect.topLeft()), {});
            seen = "window " + describe(window->rect) + ", pill " + describe(pill);
            if (look.pill_shows()) {
                // The picture in which the island first shows: nothing of
                // its window but what its page paints covers the game.
                std::vector<QRect> painted;
                for (const QRect& box : island.painted_boxes())
                    painted.push_back(box.translated(window->rect.topLeft()));
                const Look around = look_at(shot, QRect(), painted);
                int slab = 0;
                std::string first;
                for (const std::string& point : around.outside_wrong) {
                    int x = 0, y = 0;
                    if (std::sscanf(point.c_str(), "%d,%d", &x, &y) == 2 && window->rect.contains(x, y) && slab++ == 0)
                        first = point;
                }
                if (slab > 0)
                    return ::testing::AssertionFailure()
                           << "as the island first shows, " << slab << " points of its window outside what its page "
                           << "paints cover the game (first " << first << ", " << run.shot_name(step) << ")";
                if (run.elapsed_ms() > VISIBLE_WITHIN_MS)
                    return ::testing::AssertionFailure()
                           << "the island showed only after " << run.elapsed_ms() << " ms";
                return ::testing::AssertionSuccess();
            }
            process_events_for(500);
        }
        return ::testing::AssertionFailure()
               << "no pill on the screen within " << VISIBLE_WITHIN_MS / 1000 << " s (" << seen << ": "
               << look.pill_differing << " of " << look.pill_points << " points differ from the game)\n"
               << tail_of(run.output());
    }

    // Every grid point outside what the program paints shows the game.
    ::testing::AssertionResult only_the_visible_parts_cover_the_game(const std::string& step) {
        Look look;
        const bool clean = wait_until(
            [&] {
                const std::vector<QRect> painted = painted_on_screen();
                look = look_at(screenshot(run.shot_name(step)), QRect(), painted);
                return look.outside_points > 0 && look.outside_wrong.empty();
            },
            8000);
        if (clean) return ::testing::AssertionSuccess();
        std::string sample;
        for (std::size_t i = 0; i < look.outside_wrong.size() && i < 8; ++i) sample += " " + look.outside_wrong[i];
        return ::testing::AssertionFailure() << look.outside_wrong.size() << " of " << look.outside_points
                                             << " points outside the painted elements do not show the game:" << sample
                                             << " (" << run.shot_name(step) << ")";
    }

    // The stand-in's messages reach the chat panel, and the panel, folded
    // to its ear at the screen's edge, slides out when the ear is clicked
    // (or is out already).
    ::testing::AssertionResult chat_slides_out() {
        if (!chat.attach(30000)) return ::testing::AssertionFailure() << "no chat page\n" << tail_of(run.output());
        Json messages;
        if (!wait_until(
                [&] {
                    messages = chat.eval("document.getElementById('feed').children.length");
                    return messages.is_number() && messages.get<int>() >= 1;
                },
                30000))
            return ::testing::AssertionFailure() << "no message in the chat panel: " << py_dumps(messages);
        std::optional<XWindow> window;
        const auto card_out = [&] {
            const QSize size = chat.viewport();
            window.reset();
            for (const XWindow& w : visible_windows_of(run.pid()))
                if (w.rect.size() == size) window = w;
            if (!window) return false;
            const QRect card = chat.box("#card").translated(window->rect.topLeft());
            return QRect(0, 0, 1920, 1080).contains(card) &&
                   look_at(screenshot(run.shot_name("chat")), card, {}).pill_shows();
        };
        if (card_out()) return ::testing::AssertionSuccess();
        if (!window) return ::testing::AssertionFailure() << "no chat window on the screen";
        if (!point_and_click(chat, QPoint(window->rect.right() - 8, window->rect.center().y()), "#chatEar"))
            return ::testing::AssertionFailure() << "the page never saw the pointer over the chat panel's ear (window "
                                                 << describe(window->rect) << "); " << stacking();
        if (wait_until(card_out, 10000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the chat panel did not slide out (window "
                                             << (window ? describe(window->rect) : std::string("none")) << ")";
    }

    // The window manager's stacking, bottom to top: "island", "program" (its
    // other windows) or "other" (the game, the window manager's own).
    std::string stacking() {
        const std::optional<XWindow> island_window = run.window_of(island);
        std::vector<unsigned long> program;
        for (const XWindow& w : visible_windows_of(run.pid())) program.push_back(w.id);
        std::string note;
        for (unsigned long id : wm_stacking_order()) {
            const bool mine = std::find(program.begin(), program.end(), id) != program.end();
            note += island_window && island_window->id == id ? " island" : mine ? " program" : " other";
        }
        return "stacking:" + note;
    }

    // Opens the gear menu with a real click, then clicks the row that sends
    // `row` (a prefix: the toggle's event carries its new value). A click
    // that does not reach its target is a failure of the test; the journey
    // then goes on with the page's own click, so that one fault does not
    // hide the ones after it. False when the row cannot be pressed at all.
    bool press_row(const std::string& row, bool keep_menu_shot = false) {
        island.eval(
            "window.__journeyClicks = window.__journeyClicks || (function () { var seen = [];"
            " document.addEventListener('click', function (e) {"
            "   var b = e.target && e.target.closest ? e.target.closest('[data-ui-event], #gear') : null;"
            "   seen.push((e.isTrusted ? '' : 'script:') +"
            "     (b ? (b.dataset.uiEvent || b.id) : String(e.target && (e.target.id || e.target.tagName))));"
            " }, true); return seen; })(); true");
        const auto menu_open = [&] {
            return island.eval("document.getElementById('gear-menu').hidden") == Json(false);
        };
        const auto clicks = [&] { return py_dumps(island.eval("window.__journeyClicks")); };
        std::optional<XWindow> window = run.window_of(island);
        if (!window || island.box("#gear").isEmpty()) {
            ADD_FAILURE() << "no island window or gear on the screen for row " << row;
            return false;
        }
        if (menu_open()) island.eval("document.getElementById('gear').click(); true");
        wait_until([&] { return !menu_open(); }, 3000);
        const auto island_window = [&] { return run.window_of(island); };
        if (!click_on(island, island_window, "#gear")) {
            screenshot(run.shot_name("missed-gear-" + row));
            ADD_FAILURE() << "the page never saw the pointer over the gear (for row " << row << "); " << stacking()
                          << "; gear " << describe(island.box("#gear")) << " in window "
                          << (island_window() ? describe(island_window()->rect) : std::string("none"))
                          << "; pointer: " << helper_output("xdotool", {"getmouselocation"}).trimmed().toStdString()
                          << "; the program's hit test:" << last_lines_with(run.output(), "[HIT_TEST]");
        } else if (!wait_until(menu_open, 5000)) {
            ADD_FAILURE() << "the gear's click did not open the menu (for row " << row
                          << "); clicks seen: " << clicks();
        }
        if (!menu_open()) {
            island.eval("document.getElementById('gear').click(); true");
            if (!wait_until(menu_open, 3000)) return false;
        }
        const std::string selector = "#gear-menu button[data-ui-event^=\"" + row + "\"]";
        QRect box;
        wait_until(
            [&] {
                window = run.window_of(island);
                box = island.box(selector);
                return window && !box.isEmpty() && window->rect.height() >= box.bottom();
            },
            3000);
        if (keep_menu_shot) screenshot(run.shot_name("menu"));
        if (!window || box.isEmpty()) {
            ADD_FAILURE() << "no row " << row << " in the menu";
            return false;
        }
        const QPoint at = centre_on_screen(*window, box);
        const bool clicked = click_on(island, island_window, selector);
        const std::string check = "(window.__journeyClicks || []).some(function (c) { return c.indexOf(" +
                                  py_dumps(Json(row)) + ") === 0; })";
        // Signing out replaces the island's page: a page that went away answers nothing.
        if (clicked &&
            wait_until([&] { return !run.running() || island.eval(check) == Json(true) || island.eval("1").is_null(); },
                       5000))
            return true;
        screenshot(run.shot_name("missed-" + row));
        ADD_FAILURE() << (clicked ? "the click on row " : "the page never saw the pointer over row ") << row << " at "
                      << at.x() << "," << at.y() << " (row " << describe(box) << " in window " << describe(window->rect)
                      << ")" << (clicked ? " did not reach it" : "") << "; clicks seen: " << clicks() << "; "
                      << stacking();
        island.eval("(function () { var b = document.querySelector(" + py_dumps(Json(selector)) +
                    "); if (b) b.click(); return true; })()");
        return true;
    }

    // The page report of a web window that the stand-in printed since `from`.
    std::optional<Json> page_report(const std::string& page, std::size_t from) {
        return run.service().wait_for(
            [&](const Json& l) { return l.value("type", "") == "page" && l.value("page", "") == page; }, 30000, from);
    }
};

// The Connect window shows its session and closes itself from its page.
void connect_window_works(Journey& j) {
    const std::size_t from = j.run.service().line_count();
    ASSERT_TRUE(j.press_row("open-connect"));
    const std::optional<Json> report = j.page_report("connect", from);
    ASSERT_TRUE(report.has_value()) << tail_of(j.run.output());
    EXPECT_EQ((*report)["urlToken"], true);
    EXPECT_EQ((*report)["storedToken"], true);
    EXPECT_EQ((*report)["authorized"], true);
    EXPECT_EQ((*report)["user"], "Demo Streamer");
    Page page(j.run.devtools_port(), "/connect");
    ASSERT_TRUE(page.attach(10000));
    screenshot(j.run.shot_name("connect"));
    const QSize size = page.viewport();
    std::optional<XWindow> window;
    for (const XWindow& w : visible_windows_of(j.run.pid()))
        if (w.rect.size() == size) window = w;
    ASSERT_TRUE(window.has_value());
    const auto connect_window = [&]() -> std::optional<XWindow> {
        for (const XWindow& w : visible_windows_of(j.run.pid()))
            if (w.rect.size() == size) return w;
        return std::nullopt;
    };
    EXPECT_TRUE(click_on(page, connect_window, "#close")) << "the page never saw the pointer over its close button";
    EXPECT_TRUE(wait_until(
        [&] {
            for (const XWindow& w : visible_windows_of(j.run.pid()))
                if (w.rect.size() == size) return false;
            return true;
        },
        10000))
        << "the Connect window stayed open after its page asked to close";
}

// The Preferences window shows its session and its bridge.
void preferences_window_works(Journey& j) {
    const std::size_t from = j.run.service().line_count();
    ASSERT_TRUE(j.press_row("open-preferences"));
    const std::optional<Json> report = j.page_report("preferences", from);
    ASSERT_TRUE(report.has_value()) << tail_of(j.run.output());
    EXPECT_EQ((*report)["navigationAuthorized"], true);
    EXPECT_EQ((*report)["storedToken"], true);
    EXPECT_EQ((*report)["authorized"], true);
    EXPECT_EQ((*report)["user"], "Demo Streamer");
    EXPECT_EQ((*report)["bridge"].size(), 3u) << py_dumps(*report);
    screenshot(j.run.shot_name("preferences"));
}

// "Más opciones…" opens the program's own menu, which Escape closes.
void more_options_open_the_menu(Journey& j) {
    const std::size_t before = visible_windows_of(j.run.pid()).size();
    ASSERT_TRUE(j.press_row("open-app-menu"));
    EXPECT_TRUE(wait_until([&] { return visible_windows_of(j.run.pid()).size() > before; }, 5000))
        << "no menu window appeared";
    screenshot(j.run.shot_name("more-options"));
    // The gear menu closed as the program's menu opened: nothing of it stays.
    EXPECT_TRUE(j.only_the_visible_parts_cover_the_game("more-options-outside"));
    xdotool({"key", "Escape"});
    wait_until([&] { return visible_windows_of(j.run.pid()).size() <= before; }, 5000);
}

// The rows whose effect stays inside the island and the connection.
void quiet_rows_are_reached(Journey& j) {
    ASSERT_TRUE(j.press_row("set-auto-open-dashboard", true));
    ASSERT_TRUE(j.press_row("interview:start-gear"));
    ASSERT_TRUE(j.press_row("copy-stream-id"));
    const std::size_t from = j.run.service().line_count();
    ASSERT_TRUE(j.press_row("reconnect"));
    EXPECT_TRUE(j.run.service().wait_type("connection", 30000, from).has_value()) << "no new connection";
    EXPECT_TRUE(wait_until(
        [&] { return j.island.eval("document.getElementById('island').dataset.state") == Json("online"); }, 20000))
        << "the island did not come back online after the reconnect";
    ASSERT_TRUE(j.press_row("disconnect-stream"));
    more_options_open_the_menu(j);
}

// A program that does not end: the end of its output and where each of its
// threads waits, so that the failure says what held it.
std::string where_it_waits(Journey& j) {
    std::string said = "the program's output ends with:\n" + tail_of(j.run.output()) + "\n";
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.start("gdb", {"-batch", "-nx", "-p", QString::number(j.run.pid()), "-ex", "thread apply all bt 12"});
    if (!gdb.waitForStarted(5000)) return said + "(no gdb to show its threads)";
    gdb.waitForFinished(60000);
    const std::string threads = gdb.readAll().toStdString();
    return said + "its threads:\n" + (threads.size() > 12000 ? threads.substr(threads.size() - 12000) : threads);
}

void quit_ends_with_status_zero(Journey& j) {
    ASSERT_TRUE(j.press_row("quit"));
    const std::optional<int> status = j.run.wait_end(30000);
    ASSERT_TRUE(status.has_value()) << "still running after Quit\n" << where_it_waits(j);
    EXPECT_EQ(*status, 0) << tail_of(j.run.output());
}

void sigint_ends_with_status_zero(Journey& j, int& sigint_runs) {
    ++sigint_runs;
    j.run.interrupt();
    const std::optional<int> status = j.run.wait_end(30000);
    ASSERT_TRUE(status.has_value()) << "still running after SIGINT\n" << where_it_waits(j);
    EXPECT_EQ(*status, 0) << tail_of(j.run.output());
}

void island_and_chat_show(Journey& j) {
    ASSERT_TRUE(j.island_shows("island"));
    // Root runs the web engine without its sandbox and says so; a user keeps it.
    const bool as_root = j.run.mode().as_root && geteuid() == 0;
    EXPECT_EQ(j.run.log().find("[WEBENGINE] Ejecutando como root") != std::string::npos, as_root) << j.run.log();
    EXPECT_TRUE(j.only_the_visible_parts_cover_the_game("island-outside"));
    ASSERT_TRUE(j.chat_slides_out());
    EXPECT_TRUE(j.only_the_visible_parts_cover_the_game("chat-outside"));
}

// The web engine's renderer zygote under the program (the one that is not
// "--no-zygote-sandbox"), and the renderers it forked: a forked renderer
// keeps its zygote's command line, so it is told by its parent.
struct EngineProcesses {
    pid_t zygote = 0;
    std::vector<pid_t> renderers;
    std::string listing;  // every process under the program, for a failure's message
};

std::string lines_of_pids(const std::vector<pid_t>& pids) {
    std::string text;
    for (pid_t pid : pids) text += std::to_string(pid) + " ";
    return text;
}

EngineProcesses engine_processes(pid_t program) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> command;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        parent[pid] = ppid;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        std::replace(args.begin(), args.end(), '\0', ' ');
        command[pid] = args;
    }
    EngineProcesses found;
    // A program that ran itself again can still have its first engine's
    // zygote beside the new one for a moment: the renderers of both are the
    // island's candidates, the newest zygote the one to end.
    std::vector<pid_t> zygotes;
    for (const auto& [pid, args] : command)
        if (parent[pid] == program && args.find("--type=zygote") != std::string::npos &&
            args.find("--no-zygote-sandbox") == std::string::npos) {
            zygotes.push_back(pid);
            found.zygote = pid;
        }
    for (const auto& [pid, args] : command) {
        for (pid_t up = parent[pid], hops = 0; up > 1 && hops < 8; up = parent[up], ++hops) {
            if (up == program) {
                found.listing += std::to_string(pid) + " (parent " + std::to_string(parent[pid]) +
                                 "): " + args.substr(0, 120) + "\n";
                break;
            }
            if (std::find(zygotes.begin(), zygotes.end(), up) != zygotes.end()) {
                // Under the sandbox the zygote's first child is the namespace's
                // own zygote; the renderers are its children.
                found.renderers.push_back(pid);
            }
        }
    }
    return found;
}

std::string lines_with(const std::string& text, const std::vector<std::string>& marks) {
    std::istringstream in(text);
    std::string line, kept;
    while (std::getline(in, line))
        for (const std::string& mark : marks)
            if (line.find(mark) != std::string::npos) {
                kept += line + "\n";
                break;
            }
    return kept.size() > 6000 ? kept.substr(kept.size() - 6000) : kept;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The island's renderer ends (as root) or the engine's zygote with every
// renderer under it (as an ordinary user, whose engine keeps its sandbox):
// from then until the program says the new page shows, no pixel of the
// island's window differs from the game; then only the new page's parts
// cover it. The rows pressed after this come from the new page.
void after_the_renderer_ends_the_game_stays_clear(Journey& j) {
    const std::optional<XWindow> window = j.run.window_of(j.island);
    ASSERT_TRUE(window.has_value()) << "no island window";
    const pid_t program = static_cast<pid_t>(j.run.pid());
    const bool zygote = !j.run.mode().as_root;
    const EngineProcesses engine = engine_processes(program);
    const std::vector<pid_t> victims = zygote ? std::vector<pid_t>{engine.zygote} : engine.renderers;
    ASSERT_TRUE(engine.zygote && !engine.renderers.empty()) << "no renderer zygote with renderers under the program";
    const std::string gone_line = "[WINDOW_SHAPE] La página de la isla terminó";
    const std::string back_line = "[WINDOW_SHAPE] La nueva página de la isla se muestra";
    const std::size_t gone_before = count_of(j.run.log(), gone_line);
    const std::size_t mark = j.run.log().size();
    // Back: the new page shows in this run, or (the zygote gone, no renderer
    // can start any more) the program ran itself again and its page loaded.
    const auto back = [&] {
        const std::string log = j.run.log();
        const std::string since = log.size() > mark ? log.substr(mark) : std::string();
        if (since.find(back_line) != std::string::npos) return true;
        const std::size_t restart = since.find("[RESTART] Reinicio tras perder el motor web");
        return restart != std::string::npos &&
               since.find("Island webview cargada correctamente", restart) != std::string::npos;
    };
    for (pid_t victim : victims) ::kill(victim, SIGKILL);
    // The engine hears of the end from its zygote; on a machine loaded to
    // twice its cores that took longer than 15 s now and then.
    ASSERT_TRUE(wait_until([&] { return count_of(j.run.log(), gone_line) > gone_before; }, 60000))
        << "the program never saw the island's page end\nended: " << lines_of_pids(victims) << "\nunder the program:\n"
        << engine.listing << "the island's page and shape:\n"
        << tail_of(lines_with(j.run.output(), {"[ISLAND]", "[WINDOW_SHAPE]", "[WEBVIEW]", "renderProcessPid"})) << "\n"
        << tail_of(j.run.output(), 1500);
    // Other windows of the program (the chat panel lost its page too) are
    // not the island's; only the island's window is judged here.
    int shots = 0;
    std::vector<std::string> slabs;
    while (!back() && j.run.running() && shots < 200) {
        // The game stand-in repaints what the island's window no longer
        // covers when it handles its expose events, as a game does each frame.
        process_events_for(150);
        const QImage shot = screenshot(j.run.shot_name("renderer-gap"));
        // Only a picture taken wholly before the island is back counts.
        if (back()) break;
        ++shots;
        const QRect seen = window->rect.intersected(shot.rect());
        int foreign = 0;
        QPoint first;
        for (int y = seen.top(); y <= seen.bottom(); y += 4)
            for (int x = seen.left(); x <= seen.right(); x += 4)
                if (!same_colour(shot.pixel(x, y), GAME, SAME) && foreign++ == 0) first = QPoint(x, y);
        if (foreign > 0) {
            slabs.push_back("shot " + std::to_string(shots) + ": " + std::to_string(foreign) + " points, first at " +
                            std::to_string(first.x()) + "," + std::to_string(first.y()));
            shot.save(QString::fromStdString(j.run.shot_name("renderer-gap-slab-" + std::to_string(shots))));
        }
    }
    EXPECT_GE(shots, 1) << "no screenshot inside the gap";
    EXPECT_TRUE(slabs.empty()) << slabs.size() << " of " << shots << " shots show the island's dead page: " << slabs[0];
    ASSERT_TRUE(wait_until(back, 60000)) << "the island never came back; the log says:\n"
                                         << lines_with(j.run.log(), {"render", "[WINDOW_SHAPE]", "recarg", "[RESTART]",
                                                                     "motor web", "Island webview"});
    ASSERT_TRUE(wait_until([&] { return j.island.attach(1000) && !j.island.box("#island").isEmpty(); }, 30000))
        << "no new island page";
    EXPECT_TRUE(wait_until(
        [&] {
            const std::optional<XWindow> now = j.run.window_of(j.island);
            const QRect pill = j.island.box("#island");
            return now && !pill.isEmpty() &&
                   look_at(screenshot(j.run.shot_name("renderer-back-pill")), pill.translated(now->rect.topLeft()), {})
                       .pill_shows();
        },
        30000))
        << "the new pill is not drawn";
    if (!j.chat.target().empty()) j.chat.attach(30000);
    EXPECT_TRUE(j.only_the_visible_parts_cover_the_game("renderer-back"));
}

// The four journeys share the rows out between them.
void journey_of(int which, Journey& j, GameWindow& game, int& sigint_runs) {
    j.run.start();
    ASSERT_NO_FATAL_FAILURE(island_and_chat_show(j));
    ASSERT_NO_FATAL_FAILURE(after_the_renderer_ends_the_game_stays_clear(j));
    game.set_busy(true);
    process_events_for(700);
    screenshot(j.run.shot_name("busy"));
    game.set_busy(false);
    process_events_for(500);
    switch (which) {
        case 0:  // the island's own rows, the Connect window, Quit
            ASSERT_NO_FATAL_FAILURE(quiet_rows_are_reached(j));
            ASSERT_NO_FATAL_FAILURE(connect_window_works(j));
            ASSERT_NO_FATAL_FAILURE(quit_ends_with_status_zero(j));
            break;
        case 1: {  // the Connect window, sign out, the welcome island's rows
            ASSERT_NO_FATAL_FAILURE(connect_window_works(j));
            const std::string old = j.island.target();
            ASSERT_TRUE(j.press_row("logout"));
            ASSERT_TRUE(wait_until(
                [&] {
                    return j.island.attach(1000, old) &&
                           j.island.eval("document.getElementById('island').dataset.state") == Json("welcome");
                },
                30000))
                << tail_of(j.run.output());
            EXPECT_TRUE(j.only_the_visible_parts_cover_the_game("welcome-outside"));
            ASSERT_TRUE(j.press_row("start-auth0-login"));
            EXPECT_TRUE(wait_until([&] { return j.run.opened().find("authorize") != std::string::npos; }, 15000))
                << "the browser was not asked to open the sign-in page: " << j.run.opened();
            ASSERT_NO_FATAL_FAILURE(quit_ends_with_status_zero(j));
            break;
        }
        case 2:  // the island's own rows, then SIGINT with the Preferences window open
            ASSERT_NO_FATAL_FAILURE(quiet_rows_are_reached(j));
            ASSERT_NO_FATAL_FAILURE(preferences_window_works(j));
            ASSERT_NO_FATAL_FAILURE(sigint_ends_with_status_zero(j, sigint_runs));
            break;
        default: {  // the Connect window, hiding the island, SIGINT
            ASSERT_NO_FATAL_FAILURE(connect_window_works(j));
            ASSERT_TRUE(j.press_row("show-hide"));
            EXPECT_TRUE(wait_until([&] { return !j.run.window_of(j.island).has_value(); }, 10000))
                << "the island stayed on the screen";
            screenshot(j.run.shot_name("hidden"));
            ASSERT_NO_FATAL_FAILURE(sigint_ends_with_status_zero(j, sigint_runs));
            break;
        }
    }
}

class DesktopJourney : public ::testing::TestWithParam<std::pair<Mode, int>> {};

TEST_P(DesktopJourney, TheStreamerMeetsAnIslandThatShowsAnswersAndQuits) {
    const Mode& mode = GetParam().first;
    if (mode.as_root && geteuid() != 0) GTEST_SKIP() << "the root journey needs a root run";
    if (!mode.as_root && geteuid() == 0 && !ordinary_user()) GTEST_SKIP() << "no user 'nobody'";
    ASSERT_TRUE(journey_display.ok());
    if (!mode.as_root && geteuid() == 0) {
        const ProgramFolder& folder = program_folder_for(*ordinary_user());
        ASSERT_TRUE(folder.why.empty()) << folder.why;
    }

    GameWindow game(GAME);
    game.show();
    ASSERT_TRUE(wait_until([&] { return same_colour(screenshot().pixel(960, 900), GAME, 0); }, 10000));

    QProcess compositor;
    if (mode.compositor) {
        compositor.start("xcompmgr", {});
        ASSERT_TRUE(wait_until(compositor_owns_selection, 10000)) << "xcompmgr did not take the selection";
    } else {
        ASSERT_FALSE(compositor_owns_selection());
    }
    struct StopCompositor {
        QProcess& p;
        ~StopCompositor() {
            if (p.state() == QProcess::NotRunning) return;
            p.terminate();
            p.waitForFinished(5000);
            wait_until([] { return !compositor_owns_selection(); }, 5000);
        }
    } stop_compositor{compositor};

    NodePeer service("demo/demo_service.js", {"--interval", "1500", "--quiet"});
    ASSERT_GT(service.wait_listening(20000), 0);

    int sigint_runs = 0;
    {
        Journey j(mode, service, true, "journey");
        ASSERT_TRUE(j.run.session_ok()) << j.run.session_out();
        journey_of(GetParam().second, j, game, sigint_runs);
    }
    // SIGINT once the island shows, with the chat panel on and off.
    for (const bool chat_on : {true, false}) {
        Journey j(mode, service, chat_on, chat_on ? "sigint-chat-on" : "sigint-chat-off");
        ASSERT_TRUE(j.run.session_ok()) << j.run.session_out();
        j.run.start();
        ASSERT_TRUE(j.island_shows("island"));
        if (chat_on) {
            ASSERT_TRUE(j.chat.attach(30000));
        }
        ASSERT_NO_FATAL_FAILURE(sigint_ends_with_status_zero(j, sigint_runs));
    }
    EXPECT_GE(sigint_runs, 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, DesktopJourney,
                         ::testing::Values(std::make_pair(Mode{"root-plain", true, false}, 0),
                                           std::make_pair(Mode{"root-composited", true, true}, 1),
                                           std::make_pair(Mode{"user-plain", false, false}, 2),
                                           std::make_pair(Mode{"user-composited", false, true}, 3)),
                         [](const ::testing::TestParamInfo<std::pair<Mode, int>>& info) {
                             std::string name = info.param.first.name;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace desktop_journey

}  // namespace stelvane
