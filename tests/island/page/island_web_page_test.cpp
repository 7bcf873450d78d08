// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 120
#include "island/page/island_web_page.h"

#include <gtest/gtest.h>

#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "island/island_test_support.h"
#include "island/page/island_origin.h"
#include "shell/page_server.h"
#include "support/captured_output.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

namespace {

using island_test::js;

// One web view for the binary: the island page class on a served page.
class IslandWebPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A fake camera and microphone, so a granted request really opens a stream.
        const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
        const std::string all = std::string(flags ? flags : "") + " --use-fake-device-for-media-stream";
        // The web engine reads this variable when it starts, so it has to be set before the
        // QWebEngineView below is created. Flags already in the environment stay in front, and the
        // final 1 lets setenv replace the old value.
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", all.c_str(), 1);
        web_ = new TempDir();
        web_->write("index.html", "<!doctype html><html><body>island</body></html>");
        auto started = start_http_server(web_->path());
        // Releasing the pointer keeps the server alive after this function returns;
        // TearDownTestSuite stops and deletes it.
        server_ = started.first.release();
        view_ = new QWebEngineView();
        page_ = new IslandWebPage(view_->page()->profile(), started.second, view_);
        view_->setPage(page_);
        view_->resize(200, 100);
        view_->show();
        bool loaded = false;
        QObject::connect(page_, &QWebEnginePage::loadFinished, [&loaded](bool ok) { loaded = ok; });
        page_->load(QUrl(island_page_url(started.second)));
        ASSERT_TRUE(wait_until([&] { return loaded; }, 30000));
    }
    // The view goes while its server still runs, the server is shut down before it is deleted, and
    // the folder it serves goes last. page_ is not deleted here because it was created with the
    // view as its owner.
    static void TearDownTestSuite() {
        delete view_;
        server_->shutdown();
        delete server_;
        delete web_;
    }

    // runJavaScript does not wait for a promise: the answer is left in the page and read back.
    static std::string media(const char* constraints) {
        // Clearing window.__media first keeps an earlier call's answer from being taken for this
        // one. The tracks are stopped at once so the next request finds the devices free, and the
        // closing 1 gives the script a plain result instead of a promise.
        js(page_, QString("window.__media=null;navigator.mediaDevices.getUserMedia(%1)"
                          ".then(function(s){s.getTracks().forEach(function(t){t.stop();});window.__media='granted';},"
                          "function(e){window.__media='refused:'+e.name;}); 1")
                      .arg(constraints));
        std::string answer;
        wait_until(
            [&] {
                const auto v = js(page_, "window.__media");
                // While the request is pending the page holds null, which becomes an empty string
                // and keeps the wait going; "granted" or "refused:" with the error's name ends it.
                answer = v && v->isValid() && !v->isNull() ? v->toString().toStdString() : std::string();
                return !answer.empty();
            },
            20000);
        // A request left hanging for 20 s, as behind a prompt nobody answers, reads differently
        // from a refusal.
        return answer.empty() ? std::string("no answer") : answer;
    }

    static inline TempDir* web_ = nullptr;
    static inline ReusingTCPServer* server_ = nullptr;
    static inline QWebEngineView* view_ = nullptr;
    static inline IslandWebPage* page_ = nullptr;
};

// The island app's own origin gets the microphone, the camera and both at
// once, with no prompt.
TEST_F(IslandWebPageTest, MicrophoneAndCameraAreGrantedToTheIslandWithoutAPrompt) {
    // The flag added in SetUpTestSuite fakes the devices, not the consent, so the permission still
    // has to be given for getUserMedia to succeed.
    EXPECT_EQ(media("{audio:true}"), "granted");
    EXPECT_EQ(media("{video:true}"), "granted");
    EXPECT_EQ(media("{audio:true,video:true}"), "granted");
}

TEST_F(IslandWebPageTest, VoiceConsoleLinesReachTheDictationTrace) {
    const std::string out = stdout_of([&] {
        // The percent sign shows that the text is not used as a format string. The second line
        // differs from the traced prefix just in its capital V, so the match is case sensitive.
        js(page_, "console.log('[voice] 100% listo');\nconsole.log('[Voice] no');\nconsole.log('otro'); 1");
        // Console lines can arrive after js() has returned; the extra 200 ms also give the two
        // unwanted lines time to show up.
        process_events_for(200);
    });
    EXPECT_NE(out.find("[voice] js L1 [voice] 100% listo\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("[Voice] no"), std::string::npos) << out;
    EXPECT_EQ(out.find("otro"), std::string::npos) << out;
}

struct SeenQtMessage {
    QtMsgType type;
    std::string category;
    std::string text;
};

// A Qt message handler is a plain function pointer and cannot capture, so the recorded messages
// live in this function's static.
std::vector<SeenQtMessage>& seen_qt_messages() {
    static std::vector<SeenQtMessage> seen;
    return seen;
}

void record_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    seen_qt_messages().push_back({type, context.category ? context.category : "", text.toStdString()});
}

struct ConsoleCase {
    const char* script;
    QtMsgType type;
    const char* text;
};

TEST_F(IslandWebPageTest, ConsoleLinesAlsoReachTheWebEnginesOwnConsole) {
    const ConsoleCase cases[] = {
        {"console.warn('aviso de la isla')", QtWarningMsg, "aviso de la isla"},
        {"console.error('fallo de la isla')", QtCriticalMsg, "fallo de la isla"},
        // A traced dictation line goes on to the console as well.
        {"console.error('[voice] emit blocked: sin voz')", QtCriticalMsg, "[voice] emit blocked: sin voz"},
    };
    for (const ConsoleCase& c : cases) {
        seen_qt_messages().clear();
        const QtMessageHandler previous = qInstallMessageHandler(record_qt_message);
        const std::string out = stdout_of([&] {
            js(page_, QString::fromUtf8(c.script) + "; 1");
            wait_until(
                [&] {
                    for (const SeenQtMessage& m : seen_qt_messages())
                        if (m.text == c.text) return true;
                    return false;
                },
                10000);
        });
        // The old handler goes back before the checks: a failed ASSERT leaves the test at once and
        // would otherwise keep the recorder installed for later tests.
        qInstallMessageHandler(previous);
        const auto found = std::find_if(seen_qt_messages().begin(), seen_qt_messages().end(),
                                        [&](const SeenQtMessage& m) { return m.text == c.text; });
        ASSERT_NE(found, seen_qt_messages().end()) << c.script;
        EXPECT_EQ(found->category, "js") << c.script;
        EXPECT_EQ(found->type, c.type) << c.script;
        if (std::string(c.text).find("[voice]") != std::string::npos) {
            EXPECT_NE(out.find(std::string("[voice] js L1 ") + c.text + "\n"), std::string::npos) << out;
        }
    }
}

}  // namespace

}  // namespace stelvane
