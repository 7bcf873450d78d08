// The default-browser fallback and the detached launcher under it, with a
// recording stand-in on PATH: the commands of $BROWSER in order ("%s" for
// the URL), then x-www-browser and sensible-browser; a program that cannot
// be started is reported with the system's reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "base/py_json.h"
#include "platform/process_launcher.h"
#include "platform/url_opener.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {
namespace {

class DefaultBrowserTest : public ::testing::Test {
protected:
    // PATH is replaced as a whole, so a program name without a slash resolves only to what
    // install() has put in bin, and no real browser of the machine can start. BROWSER is unset so
    // that a value from the developer's session cannot change which command is tried.
    void SetUp() override {
        QDir().mkpath(QString::fromStdString(dir_.file("records")));
        QDir().mkpath(QString::fromStdString(dir_.file("bin")));
        env_.set("STELVANE_TEST_STANDIN_DIR", dir_.file("records"));
        env_.set("PATH", dir_.file("bin"));
        env_.unset("BROWSER");
    }
    void install(const std::string& name) {
        const std::string target = dir_.file("bin/" + name);
        // QFile::copy refuses to overwrite, so the name must not be in bin yet; a caller that
        // installs the same name again has to remove the old file first. A failed assertion leaves
        // only this helper, not the test that called it.
        ASSERT_TRUE(
            QFile::copy(QString::fromStdString(std::string(STELVANE_TEST_FIXTURES) + "/chat/recording_standin.py"),
                        QString::fromStdString(target)));
        ::chmod(target.c_str(), 0755);
    }
    // argv of each start, in the order the stand-ins ran.
    std::vector<Json> started(std::size_t count) {
        std::vector<Json> found;
        wait_until(
            [&] {
                // Each poll builds the list anew, otherwise a record read in an earlier round
                // would be counted twice.
                found.clear();
                const QDir records(QString::fromStdString(dir_.file("records")));
                // entryList sorts by name unless told otherwise, so the order of the result is the
                // order of the record files' names.
                for (const QString& f : records.entryList({"*.json"}, QDir::Files)) {
                    std::ifstream in(records.filePath(f).toStdString());
                    std::stringstream s;
                    s << in.rdbuf();
                    Json j = py_loads(s.str());
                    // A record that does not parse, such as one still being written, is left out
                    // of this round and read again at the next poll.
                    if (!j.is_discarded()) found.push_back(j["argv"]);
                }
                return found.size() >= count;
            },
            count ? 5000 : 300);
        // After a timeout this can hold fewer entries than asked for, so callers check the size
        // before they index.
        return found;
    }

    TempDir dir_;
    EnvGuard env_;
};

struct BrowserCase {
    std::string browser_variable;  // unset when empty
    std::vector<std::string> installed;
    std::vector<std::string> expected;  // argv with "{bin}" and "{url}" filled in; empty: nothing starts
};

TEST_F(DefaultBrowserTest, TriesTheBrowserVariableThenTheDebianAlternatives) {
    // The URL contains "%2F" and "&", so formatting it a second time or passing it through a shell
    // would alter the recorded argument.
    const std::string url = "https://example.test/auth?token=a%2Fb&clientType=Quenz";
    const std::vector<BrowserCase> cases = {
        {"", {"x-www-browser", "sensible-browser"}, {"{bin}/x-www-browser", "{url}"}},
        {"", {"sensible-browser"}, {"{bin}/sensible-browser", "{url}"}},
        {"missing:my-browser --new-tab %s --raise",
         {"my-browser", "x-www-browser"},
         {"{bin}/my-browser", "--new-tab", "{url}", "--raise"}},
        {"my-browser", {"my-browser"}, {"{bin}/my-browser", "{url}"}},
        {"missing", {}, {}},
    };
    for (const BrowserCase& c : cases) {
        SCOPED_TRACE(c.browser_variable + " / " + std::to_string(c.installed.size()));
        // Both folders are emptied before each case: a program left in bin could be started by the
        // next case and would make install() fail, and an old record would be taken for a new
        // start.
        for (const QString& f : QDir(QString::fromStdString(dir_.file("bin"))).entryList(QDir::Files))
            QFile::remove(QString::fromStdString(dir_.file("bin/")) + f);
        for (const QString& f : QDir(QString::fromStdString(dir_.file("records"))).entryList(QDir::Files))
            QFile::remove(QString::fromStdString(dir_.file("records/")) + f);
        for (const std::string& name : c.installed) install(name);
        if (c.browser_variable.empty()) {
            env_.unset("BROWSER");
        } else {
            env_.set("BROWSER", c.browser_variable);
        }
        const bool opened = make_platform_url_opener()->open_in_default_browser(url);
        EXPECT_EQ(opened, !c.expected.empty());
        std::vector<Json> runs = started(c.expected.empty() ? 0 : 1);
        if (c.expected.empty()) {
            EXPECT_TRUE(runs.empty());
            continue;
        }
        Json expected = Json::array();
        for (std::string word : c.expected) {
            // "{bin}" is five characters long, so "{bin}/my-browser" keeps "/my-browser" after the
            // path of the bin folder. The launcher is thus expected to pass the resolved path as
            // argv[0], not the bare name.
            if (word.rfind("{bin}", 0) == 0) word = dir_.file("bin") + word.substr(5);
            if (word == "{url}") word = url;
            expected.push_back(word);
        }
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0], expected);
    }
}

TEST_F(DefaultBrowserTest, AProgramThatCannotStartIsReportedWithTheSystemsReason) {
    std::string error;
    EXPECT_FALSE(make_platform_process_launcher()->start_detached({dir_.file("bin/absent")}, &error));
    EXPECT_EQ(error, "No such file or directory");
    // The file exists but is written without an execute bit, which turns the reason from ENOENT
    // into EACCES. The same error string is used again, so the launcher has to replace its old
    // text and not append to it.
    dir_.write("bin/not-executable", "#!/bin/sh\n");
    EXPECT_FALSE(make_platform_process_launcher()->start_detached({dir_.file("bin/not-executable")}, &error));
    EXPECT_EQ(error, "Permission denied");
    // An empty argv names no program and has to be refused; only the return value is checked here.
    EXPECT_FALSE(make_platform_process_launcher()->start_detached({}, &error));
}

}  // namespace
}  // namespace stelvane
