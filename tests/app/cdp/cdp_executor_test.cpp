// ctest: TIMEOUT 120
// The browser executor against a stand-in for Chrome's debugging endpoints:
// the executor's own tab as its only target, refused off-host addresses, the target
// cache, command ids, events between replies, action records and failures;
// and the availability rules with a probe and launcher of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "app/cdp/cdp_tool_executor.h"
#include "app/cdp/devtools_connection.h"
#include "base/log_capture.h"
#include "net/node_peer.h"
#include "support/json_helpers.h"

namespace stelvane {

namespace {

// Runs the executor and its connection against one shared Node process and checks both sides: the
// record each action returns, and the lines the process logs about what reached it. A test builds
// a Fake, which sets the modes and marks where its own part of the log starts, then an executor on
// that port. Actions go in through execute_action, and the evidence comes back through of(), which
// syncs before it reads. The availability tests need no such process: FakeMachine supplies hooks
// that turn probing, launching and sleeping into recorded values. The log is shared by the tests
// using Fake, so every count and index is relative to the Fake's start.
constexpr const char* kUnavailable =
    "CDP no disponible. Habilita lanzamiento automático o inicia Chrome con --remote-debugging-port.";

// One stand-in for the whole binary (a Node start costs half a second);
// each test sets its modes and sees only what came after.
struct Fake {
    explicit Fake(const std::string& put = "ok", const std::string& list = "page") : peer(shared()) {
        port = peer.port();
        // Taken before the command goes out: the wait then accepts only an ack logged after this
        // point, not one left by an earlier test or sync.
        const std::size_t start = peer.line_count();
        peer.command(Json{{"cmd", "mode"}, {"put", put}, {"list", list}});
        peer.wait_for([](const Json& j) { return j.value("type", "") == "ack"; }, 5000, start);
        // Moved past the mode's own ack, so that the test's view starts empty.
        from = peer.line_count();
    }
    static NodePeer& shared() {
        // Initialised once, on first use, and not deleted here: the one process serves each Fake
        // that follows. The wait for listening comes before the return because the constructor
        // reads the port at once.
        static NodePeer* p = [] {
            auto* n = new NodePeer("cdp/fake_devtools.js");
            n->wait_listening();
            return n;
        }();
        return *p;
    }
    // Waits until the stand-in has written out everything it saw so far: it
    // answers commands in order, so its ack follows every earlier line.
    void sync() const {
        const std::size_t start = peer.line_count();
        peer.command(Json{{"cmd", "sync"}});
        peer.wait_for([](const Json& j) { return j.value("type", "") == "ack"; }, 5000, start);
    }
    // The lines of one type since this Fake was made, oldest first. They are cumulative: a second
    // call returns the earlier lines again, so tests index past those or compare counts taken
    // before and after.
    std::vector<Json> of(const std::string& type) const {
        sync();
        std::vector<Json> out;
        const auto lines = peer.lines();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].value("type", "") == type) out.push_back(lines[i]);
        return out;
    }
    // Searches from the start of this test's part of the log, so a line that was logged before the
    // call matches too. The wait is bounded at 10 seconds.
    std::optional<Json> wait_for(const NodePeer::Match& match) { return peer.wait_for(match, 10000, from); }
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& c : of("command")) out.push_back(c["method"]);
        return out;
    }
    NodePeer& peer;
    int port = 0;
    // Index in the shared log of the first line that belongs to this test.
    std::size_t from = 0;
};

// Pauses are recorded, not slept.
struct Recorder {
    std::mutex m;
    std::vector<double> sleeps;
    // The hook keeps a pointer to this Recorder, so the Recorder has to outlive the executor.
    // Tests declare it first, which makes it the later one to be destroyed. Only sleep is
    // replaced; the other hooks stay as CdpExecutorHooks sets them up.
    CdpExecutorHooks hooks() {
        CdpExecutorHooks h;
        h.sleep = [this](double s) {
            std::lock_guard<std::mutex> l(m);
            sleeps.push_back(s);
        };
        return h;
    }
};

Json evaluate(CDPToolExecutor& ex, const std::string& script) {
    return ex.execute_action("evaluate_js", Json{{"javascript", script}});
}

}  // namespace

TEST(CdpExecutorTargets, DrivesOnlyTheTabItOpened) {
    Fake fake;
    CDPToolExecutor ex("127.0.0.1", fake.port);
    const Json r = evaluate(ex, "1");
    ASSERT_TRUE(r["success"]) << r.dump();
    // The address comes from the reply to the request for a new tab, and it is kept after the
    // action has ended.
    EXPECT_EQ(ex.target_ws_url(), "ws://127.0.0.1:" + std::to_string(fake.port) + "/devtools/page/NEW");
    const auto http = fake.of("http");
    // Any request for the list of pages would appear here as a second http line.
    ASSERT_EQ(http.size(), 1u) << "the open pages are never listed";
    EXPECT_EQ(http[0]["method"], "PUT");
    EXPECT_EQ(http[0]["url"], "/json/new?about:blank");
    // The index below needs at least one connection line, so its arrival is awaited first.
    ASSERT_TRUE(fake.wait_for([](const Json& j) { return j.value("type", "") == "connection"; }));
    EXPECT_EQ(fake.of("connection")[0]["origin"], nullptr) << "no Origin header";
}

// Each row makes the request for a new tab go wrong in another way. A fresh Fake per row starts
// the counts at zero again, and the list mode stays "page" so that falling back to an existing
// page would be possible, and noticed.
TEST(CdpExecutorTargets, NoOwnTabOrAnOffHostAddressIsRefused) {
    struct Case {
        std::string put;
        std::string error;
    };
    const Case cases[] = {
        {"refuse", "CDP no abrió una pestaña propia: HTTP Error 405"},
        {"no-url", "CDP no abrió una pestaña propia: la respuesta no trae webSocketDebuggerUrl"},
        {"offhost", "CDP devolvió una dirección de depuración fuera de 127.0.0.1:"},
        {"otherport", "CDP devolvió una dirección de depuración fuera de 127.0.0.1:"},
    };
    for (const auto& c : cases) {
        // The list holds a usable page: it is not taken instead.
        Fake fake(c.put, "page");
        CDPToolExecutor ex("127.0.0.1", fake.port);
        LogCapture logs;
        const Json r = ex.execute_action("get_text", Json{{"selector", "#x"}});
        EXPECT_EQ(keys_of(r), (std::vector<std::string>{"success", "action", "error"}));
        EXPECT_EQ(r["success"], false);
        EXPECT_EQ(r["action"], "get_text");
        EXPECT_EQ(r["error"].get<std::string>().rfind(c.error, 0), 0u) << r["error"];
        // A refused address must not stay behind as the cached target.
        EXPECT_FALSE(ex.target_ws_url());
        // One request means neither a retry nor a look at the page list.
        EXPECT_EQ(fake.of("http").size(), 1u) << c.put;
        EXPECT_TRUE(fake.of("connection").empty()) << "no WebSocket was opened";
        if (c.put == "offhost") {
            EXPECT_TRUE(logs.contains_substring("192.0.2.10"));
        }
    }
}

// Two lifetimes are kept apart: the tab lasts until update_config is called, the WebSocket only
// for one action. Two actions therefore give one http line and two connection lines.
TEST(CdpExecutorTargets, TargetCachedUntilTheConfigurationChanges) {
    Fake fake;
    CDPToolExecutor ex("127.0.0.1", fake.port);
    ASSERT_TRUE(evaluate(ex, "1")["success"]);
    ASSERT_TRUE(evaluate(ex, "2")["success"]);
    EXPECT_EQ(fake.of("http").size(), 1u) << "actions in a row reuse the tab";
    EXPECT_EQ(fake.of("connection").size(), 2u) << "each action has its own connection";

    // Even a call that changes no setting drops the cached target.
    ex.update_config();
    EXPECT_FALSE(ex.target_ws_url());
    // The fields are host, port, auto launch, headless and profile folder, in that order; an empty
    // optional leaves its setting alone.
    ex.update_config({std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(ex.settings().port, fake.port) << "port 0 keeps the port";
    ASSERT_TRUE(evaluate(ex, "3")["success"]);
    EXPECT_EQ(fake.of("http").size(), 2u) << "a new tab after the configuration changed";

    ex.update_config({std::string(""), 9999, true, false, std::string("/p")});
    const auto s = ex.settings();
    EXPECT_EQ(s.host, "127.0.0.1");
    EXPECT_EQ(s.port, 9999);
    EXPECT_TRUE(s.auto_launch);
    EXPECT_FALSE(s.headless);
    EXPECT_EQ(s.user_data_dir, "/p");
    // An explicit false has to be told apart from "not given": it switches auto launch off.
    ex.update_config({std::nullopt, std::nullopt, false, std::nullopt, std::nullopt});
    EXPECT_FALSE(ex.settings().auto_launch);
}

TEST(CdpExecutorActions, IdsRiseAcrossActionsAndEventsBetweenRepliesAreDropped) {
    Fake fake;
    CDPToolExecutor ex("127.0.0.1", fake.port);
    const Json first = evaluate(ex, "2+2");
    EXPECT_EQ(first, (Json{{"success", true}, {"action", "evaluate_js"}, {"result", "echo:2+2"}}));
    const Json second = evaluate(ex, "throw");
    // A script that throws in the page is still a successful action; its result is null.
    EXPECT_EQ(second, (Json{{"success", true}, {"action", "evaluate_js"}, {"result", nullptr}}));
    const auto commands = fake.of("command");
    // Two actions of four commands each: three enable commands, then the evaluation. Hence the i %
    // 4 below, and ids 1 to 8 that do not restart with the second action's new connection.
    ASSERT_EQ(commands.size(), 8u);
    const char* methods[] = {"Page.enable", "Runtime.enable", "DOM.enable", "Runtime.evaluate"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(commands[i]["id"], i + 1);
        EXPECT_EQ(commands[i]["method"], methods[i % 4]);
        EXPECT_EQ(commands[i]["keys"], (Json::array({"id", "method", "params"})));
    }
    // A command without parameters still carries an empty params object, as the check on the three
    // keys also requires.
    EXPECT_EQ(commands[0]["params"], Json::object());
    EXPECT_EQ(commands[3]["params"], (Json{{"expression", "2+2"}, {"returnByValue", true}, {"awaitPromise", true}}));
    EXPECT_EQ(ex.next_id(), 9);
}

TEST(CdpExecutorActions, NavigateRecordSchemeAndWindowHandling) {
    Fake fake;
    Recorder rec;
    CDPToolExecutor ex("127.0.0.1", fake.port, false, true, std::nullopt, rec.hooks());
    Json r = ex.execute_action("navigate", Json{{"url", "  example.com/x  "}});
    EXPECT_EQ(r, (Json{{"success", true},
                       {"action", "navigate"},
                       {"title", "Fake title"},
                       {"url", "https://fake.example/"},
                       {"cdpPort", fake.port},
                       {"headless", true}}));
    // The expected names are not in alphabetical order, so this pins the order in which the record
    // lists its fields.
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"success", "action", "title", "url", "cdpPort", "headless"}));
    auto commands = fake.of("command");
    // Index 3, because the three enable commands come first on every connection.
    EXPECT_EQ(commands[3]["method"], "Page.navigate");
    EXPECT_EQ(commands[3]["params"], (Json{{"url", "https://example.com/x"}}));
    // No wait_ms was given, so the default of 1000 ms reaches the hook, which counts in seconds,
    // as 1.0.
    EXPECT_EQ(rec.sleeps, (std::vector<double>{1.0})) << "the default pause";
    // Headless, so there is no Page.bringToFront among them.
    EXPECT_EQ(fake.methods(), (std::vector<std::string>{"Page.enable", "Runtime.enable", "DOM.enable", "Page.navigate",
                                                        "Runtime.evaluate", "Runtime.evaluate", "Runtime.evaluate"}));

    ex.update_config({std::nullopt, std::nullopt, std::nullopt, false, std::nullopt});
    // The text "0" asks for no pause; the number 0 would count as not given and bring the default
    // back.
    r = ex.execute_action("navigate", Json{{"url", "HTTP://Fake.Example:8080/p"}, {"wait_ms", "0"}});
    EXPECT_EQ(r["headless"], false);
    commands = fake.of("command");
    // The first navigation sent seven commands, indexes 0 to 6. The second has its enable commands
    // at 7 to 9, its Page.navigate at 10 and, now that headless is off, Page.bringToFront at 11.
    EXPECT_EQ(commands[10]["params"], (Json{{"url", "HTTP://Fake.Example:8080/p"}})) << "a scheme is kept";
    EXPECT_EQ(commands[11]["method"], "Page.bringToFront");
    EXPECT_EQ(rec.sleeps.size(), 1u) << "wait_ms \"0\": no pause";

    // Only the web: any other scheme is refused before the browser hears of it,
    // and the browser gets the address as it was read (tabs and line breaks gone).
    const auto navigations = [&] {
        std::size_t n = 0;
        for (const Json& c : fake.of("command")) n += c["method"] == "Page.navigate";
        return n;
    };
    const std::size_t sent = navigations();
    // The rows include upper case, a tab inside the scheme's name and an https address with an
    // empty host, so a plain comparison of the first characters would not pass them all.
    for (const char* url : {"about:blank", "file:///etc/passwd", "FILE://localhost/etc/passwd", "data:text/html,x",
                            "javascript:alert(1)", "java\tscript:alert(1)", "ftp://x.test/", "https:///x.test"}) {
        r = ex.execute_action("navigate", Json{{"url", url}, {"wait_ms", "0"}});
        EXPECT_EQ(r["success"], false) << url;
        EXPECT_EQ(r["code"], "URL_NOT_ALLOWED") << url;
    }
    EXPECT_EQ(navigations(), sent) << "no refused address reached the browser";
    ex.execute_action("navigate", Json{{"url", "ht\ttps://x.test/\n"}, {"wait_ms", "0"}});
    // Overwritten by each navigation in turn, so the last one remains. It stays null, and the
    // comparison fails, if there was none.
    Json last_navigation;
    for (const Json& c : fake.of("command"))
        if (c["method"] == "Page.navigate") last_navigation = c["params"];
    EXPECT_EQ(last_navigation, (Json{{"url", "https://x.test/"}}));
}

TEST(CdpExecutorActions, ScreenshotClickTypeAndTheirPauses) {
    Fake fake;
    Recorder rec;
    CDPToolExecutor ex("127.0.0.1", fake.port, false, true, std::nullopt, rec.hooks());
    const Json shot = ex.execute_action("screenshot", Json::object());
    EXPECT_EQ(shot,
              (Json{{"success", true}, {"action", "screenshot"}, {"format", "png"}, {"dataBase64", "iVBORw0KGgo="}}));
    EXPECT_EQ(fake.of("command")[3]["params"], (Json{{"format", "png"}, {"fromSurface", true}}));
    // The stand-in's evaluate answers "echo:…", a true value: the element "matched".
    const Json click = ex.execute_action("click", Json{{"selector", " #b "}, {"wait_ms", 1500}});
    EXPECT_EQ(click, (Json{{"success", true}, {"action", "click"}, {"selector", "#b"}}));
    // The number 5 is typed as the text "5", and a negative wait is treated as zero.
    const Json typed = ex.execute_action("type_text", Json{{"selector", "#i"}, {"text", 5}, {"wait_ms", -1}});
    EXPECT_EQ(typed["success"], true);
    // back() works because the evaluation is the last command that typing sends.
    EXPECT_NE(fake.of("command").back()["params"]["expression"].get<std::string>().find("nativeSetter.call(el, \"5\")"),
              std::string::npos);
    // Three actions but one pause: the screenshot does not take the default second, the click
    // waits 1500 ms, and the typing's -1 ms becomes no pause at all.
    EXPECT_EQ(rec.sleeps, (std::vector<double>{1.5}));
}

TEST(CdpExecutorActions, FailuresBecomeRecordsWithTheirTexts) {
    Fake fake;
    CDPToolExecutor ex("127.0.0.1", fake.port);
    struct Case {
        std::string action;
        Json params;
        std::string error;
        // Whether a WebSocket is opened before the action fails. Missing parameters and unknown
        // actions are found after connecting; an unreadable wait_ms is found before.
        bool connects;
    };
    // A blank url and a null selector count as missing, and action names are matched with their
    // case.
    const Case cases[] = {
        {"navigate", {{"url", "  "}}, "navigate requiere parámetro url", true},
        {"evaluate_js", Json::object(), "evaluate_js requiere parámetro javascript", true},
        {"get_text", {{"selector", nullptr}}, "get_text requiere parámetro selector", true},
        {"click", Json::object(), "click requiere parámetro selector", true},
        {"type_text", {{"text", "x"}}, "type_text requiere parámetro selector", true},
        {"hover", Json::object(), "Acción CDP no soportada: hover", true},
        {"Navigate", Json::object(), "Acción CDP no soportada: Navigate", true},
        {"screenshot", {{"wait_ms", "soon"}}, "invalid literal for int() with base 10: 'soon'", false},
    };
    for (const auto& c : cases) {
        // One Fake serves all rows, so connections are compared with the count before each row
        // rather than with zero.
        const std::size_t before = fake.of("connection").size();
        const Json r = ex.execute_action(c.action, c.params);
        EXPECT_EQ(r, (Json{{"success", false}, {"action", c.action}, {"error", c.error}}));
        EXPECT_EQ(fake.of("connection").size(), before + (c.connects ? 1 : 0)) << c.action;
    }
    // Nothing listening and no launch allowed: one probe, no connection.
    CDPToolExecutor none("127.0.0.1", 1);
    // The url is missing as well, yet the text is about availability: that check comes before the
    // action's own parameters are looked at.
    EXPECT_EQ(none.execute_action("navigate", Json::object()),
              (Json{{"success", false}, {"action", "navigate"}, {"error", kUnavailable}}));
}

TEST(CdpExecutorActions, ActionsRunOneAtATimeAndUpdateConfigDoesNotWait) {
    Fake fake;
    CDPToolExecutor ex("127.0.0.1", fake.port);
    ASSERT_TRUE(evaluate(ex, "warm")["success"]);
    // Each is written by one thread and read only after that thread has been joined.
    Json a, b;
    std::thread ta([&] { a = evaluate(ex, "slow"); });
    ASSERT_TRUE(fake.wait_for([](const Json& j) {
        return j.value("type", "") == "command" && j["params"].value("expression", "") == "slow";
    }));
    std::thread tb([&] { b = evaluate(ex, "after"); });
    const auto t0 = std::chrono::steady_clock::now();
    // Called in the middle of an action. The port is unchanged, but the cached target is dropped;
    // the running action must still get its reply.
    ex.update_config({std::nullopt, fake.port, std::nullopt, std::nullopt, std::nullopt});
    // Well before the slow action's second is over.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    ta.join();
    tb.join();
    EXPECT_EQ(a["result"], "late");
    EXPECT_EQ(b["result"], "echo:after");
    // The second action's commands all come after the first action's reply.
    const auto commands = fake.of("command");
    // With four commands per action the slow script is at index 7. The next action's first enable
    // command is then at 8, slow + 1, and its evaluation at 11, slow + 4.
    const auto slow = std::find_if(commands.begin(), commands.end(),
                                   [](const Json& c) { return c["params"].value("expression", "") == "slow"; });
    ASSERT_NE(slow, commands.end());
    EXPECT_EQ((slow + 1)->value("method", ""), "Page.enable");
    EXPECT_EQ((slow + 4)->value("params", Json()).value("expression", ""), "after");
}

TEST(DevToolsConnection, ErrorRepliesOversizeGarbageAndSilence) {
    Fake fake;
    // An atomic cannot be copied, so the connections count with this very object; it is declared
    // first in order to outlive them.
    std::atomic<std::int64_t> ids{1};
    const std::string url = "ws://127.0.0.1:" + std::to_string(fake.port) + "/devtools/page/X";
    // Opens a new connection for each method, so one that broke on a bad reply does not affect the
    // next. Opening stays outside the try: a failure there ends the test instead of passing for
    // the command's error.
    auto failure = [&](const std::string& method, int wait_ms = 10000) {
        DevToolsConnection ws(ids, wait_ms);
        ws.open(url);
        try {
            ws.send_command(method);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    // The error object is written in Python's style: single quotes around texts, but double quotes
    // around the message because it contains single quotes itself.
    EXPECT_EQ(failure("Bad.method"), "Bad.method error: {'code': -32601, 'message': \"'Bad.method' wasn't found\"}");
    EXPECT_NE(failure("Fake.huge").find("exceeds 20000000 bytes"), std::string::npos);
    EXPECT_EQ(failure("Fake.notjson").rfind("Mensaje CDP inválido", 0), 0u);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(failure("Fake.silent", 300), "") << "a time-out carries no text";
    // The upper bound shows that the 300 ms given here apply and not the lambda's default of 10
    // seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));

    DevToolsConnection closed(ids);
    EXPECT_THROW(closed.open("ws://127.0.0.1:1/devtools/page/X"), std::runtime_error);
}

// ---- Availability with a probe and launcher of the test's own.

struct FakeMachine {
    // Guards the port lists and the countdown, which the probe and launch hooks both use.
    std::mutex m;
    std::set<int> listening;
    std::vector<int> probes;
    std::vector<int> launches;
    bool launch_ok = true;
    int answers_after_probes = 0;  // a launched browser answers after this many probes of its port
    Recorder rec;

    // Starts from the Recorder's hooks so that pauses stay recorded, then adds the probe and the
    // launcher. They point to this object, which must outlive the executor.
    CdpExecutorHooks hooks() {
        CdpExecutorHooks h = rec.hooks();
        h.probe = [this](const std::string&, int port) {
            std::lock_guard<std::mutex> l(m);
            probes.push_back(port);
            // The countdown comes last in the condition, so only probes of the launched port use
            // it up. With 2, the first two probes after the launch fail; the third finds 0, adds
            // the port and already returns true.
            if (launch_ok && !launches.empty() && port == launches.back() && answers_after_probes-- == 0) {
                listening.insert(port);
            }
            return listening.count(port) > 0;
        };
        h.launch = [this](int port, bool, const std::optional<std::string>&) {
            std::lock_guard<std::mutex> l(m);
            // Recorded before the result is known, so that failed launches count too.
            launches.push_back(port);
            return launch_ok;
        };
        return h;
    }
};

TEST(CdpExecutorAvailability, BusyPortMovesToAFreeOneChosenOnce) {
    FakeMachine machine;
    // Something answers on the configured port before the executor has launched anything, so that
    // port is taken by another program.
    machine.listening = {9555};
    machine.answers_after_probes = 2;
    CDPToolExecutor ex("127.0.0.1", 9555, true, true, std::string("/tmp/none"), machine.hooks());
    const Json r = ex.execute_action("evaluate_js", Json{{"javascript", "1"}});
    EXPECT_NE(r["error"], kUnavailable) << "the browser answered; the action went on (and failed later)";
    ASSERT_TRUE(ex.managed_port());
    const int managed = *ex.managed_port();
    EXPECT_NE(managed, 9555);
    EXPECT_EQ(machine.launches, std::vector<int>{managed});
    EXPECT_EQ(ex.settings().port, managed);
    // Probes at countdown 2 and 1 fail and are each followed by a quarter-second pause; the third
    // succeeds.
    EXPECT_EQ(machine.rec.sleeps, (std::vector<double>{0.25, 0.25}));

    // Already answering: no second launch; a changed cdpPort is overwritten again.
    ex.update_config({std::nullopt, 9777, std::nullopt, std::nullopt, std::nullopt});
    ex.execute_action("evaluate_js", Json{{"javascript", "1"}});
    EXPECT_EQ(machine.launches.size(), 1u);
    EXPECT_EQ(ex.settings().port, managed);
}

TEST(CdpExecutorAvailability, NoBrowserOrNoAnswerGivesUnavailable) {
    // Auto launch is on in both: the answer names what went wrong instead of
    // asking for the setting that is already on.
    const std::string no_chrome =
        "CDP no disponible. No se encontró Chrome o no se pudo iniciar: instala Google Chrome o Chromium, o inicia "
        "Chrome con --remote-debugging-port.";
    FakeMachine machine;
    machine.launch_ok = false;
    CDPToolExecutor ex("127.0.0.1", 9556, true, true, std::nullopt, machine.hooks());
    EXPECT_EQ(ex.execute_action("screenshot", Json::object())["error"], no_chrome);
    EXPECT_EQ(ex.managed_port(), 9556) << "the free configured port is kept";
    EXPECT_TRUE(machine.rec.sleeps.empty()) << "no polling without a launch";
    EXPECT_EQ(ex.execute_action("screenshot", Json::object())["error"], no_chrome);
    // A failed launch is not remembered as final: the second action tries again, on the same port.
    EXPECT_EQ(machine.launches, (std::vector<int>{9556, 9556}));

    FakeMachine silent;
    // Far more than the executor's probes, so the countdown never reaches zero.
    silent.answers_after_probes = 1000;
    CDPToolExecutor ex2("127.0.0.1", 9557, true, true, std::nullopt, silent.hooks());
    EXPECT_EQ(ex2.execute_action("screenshot", Json::object())["error"],
              "CDP no disponible. Chrome se inició pero no respondió en el puerto de depuración 9557.");
    // Polling gives up after 40 pauses; at the quarter second seen in the test above that is about
    // 10 seconds.
    EXPECT_EQ(silent.rec.sleeps.size(), 40u);
    EXPECT_EQ(silent.probes.size(), 1u + 1u + 40u);
    EXPECT_EQ(ex2.settings().port, 9557);
}

}  // namespace stelvane
