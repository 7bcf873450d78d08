/*
 * Checks what apply_content_protection asks of the platform layer and which log line it leaves for
 * each answer. All tests but the last install a fake with a fixed system and answer, start a
 * LogCapture, pass in a widget and compare the recorded calls or log lines. The installed
 * exclusion is state shared between tests, so the fixture clears it after each one. The last test
 * installs nothing and therefore meets the platform's own layer.
 */
#include "shell/content_protection.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <memory>

#include "base/log_capture.h"
#include "platform/capture_exclusion.h"
#include "platform/fake_capture_exclusion.h"

namespace stelvane {

namespace {

class ContentProtectionTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so one test's fake cannot answer for the next.
    void TearDown() override { set_capture_exclusion(nullptr); }
    // Returns the very object it installed, so a test can still read calls() or switch on
    // set_throws afterwards.
    std::shared_ptr<FakeCaptureExclusion> install(CaptureSystem system, CaptureExclusionResult answer) {
        auto fake = std::make_shared<FakeCaptureExclusion>(system, std::move(answer));
        set_capture_exclusion(fake);
        return fake;
    }
};

struct OutcomeCase {
    CaptureSystem system;
    CaptureExclusionResult answer;
    // Not compared when message is empty: the NoWindow row's Info is only a filler.
    LogLevel level;
    std::string message;  // empty: nothing logged
};

// WithParamInterface adds the table's rows to the plain fixture, which keeps install and TearDown
// in use here.
class ContentProtectionOutcomeTest : public ContentProtectionTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ContentProtectionOutcomeTest, EachOutcomeLogsItsLine) {
    const OutcomeCase& c = GetParam();
    auto fake = install(c.system, c.answer);
    LogCapture logs;
    QWidget widget;
    apply_content_protection(&widget, "island overlay");
    // Fatal on a wrong count, because the next line indexes the first call.
    ASSERT_EQ(fake->calls().size(), 1u);
    EXPECT_EQ(fake->calls()[0], &widget);
    if (c.message.empty()) {
        EXPECT_TRUE(logs.records().empty()) << logs.dump();
    } else {
        // The exact count matters: contains alone would also pass if extra lines were logged.
        ASSERT_EQ(logs.records().size(), 1u) << logs.dump();
        EXPECT_TRUE(logs.contains(c.level, c.message)) << logs.dump();
    }
}

// The two Applied rows differ only in the system, which must show up as the suffix "(Windows)" or
// "(macOS)". In the Failed row the detail "no native handle" must end the message.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentProtectionOutcomeTest,
    ::testing::Values(
        OutcomeCase{CaptureSystem::Windows,
                    {CaptureExclusionStatus::Applied, {}},
                    LogLevel::Info,
                    "[CONTENT_PROTECTION] island overlay excluida de capturas (Windows)"},
        OutcomeCase{CaptureSystem::Windows,
                    {CaptureExclusionStatus::Refused, {}},
                    LogLevel::Warning,
                    "[CONTENT_PROTECTION] island overlay: SetWindowDisplayAffinity falló (¿Windows <10 2004?) — queda "
                    "visible en grabaciones"},
        OutcomeCase{CaptureSystem::MacOS,
                    {CaptureExclusionStatus::Applied, {}},
                    LogLevel::Info,
                    "[CONTENT_PROTECTION] island overlay excluida de capturas (macOS)"},
        OutcomeCase{CaptureSystem::MacOS, {CaptureExclusionStatus::NoWindow, {}}, LogLevel::Info, ""},
        OutcomeCase{CaptureSystem::Windows,
                    {CaptureExclusionStatus::Failed, "no native handle"},
                    LogLevel::Error,
                    "[CONTENT_PROTECTION] island overlay: error aplicando protección: no native handle"}));

TEST_F(ContentProtectionTest, DefaultLabelIsWindow) {
    install(CaptureSystem::Windows, {CaptureExclusionStatus::Applied, {}});
    LogCapture logs;
    QWidget widget;
    apply_content_protection(&widget);
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[CONTENT_PROTECTION] window excluida de capturas (Windows)"));
}

TEST_F(ContentProtectionTest, AFailingPlatformCallNeverReachesTheCaller) {
    auto fake = install(CaptureSystem::Windows, {CaptureExclusionStatus::Applied, {}});
    // Overrides the Applied answer: the line expected below has the form of the table's Failed
    // row, with "native window unavailable" as its detail.
    fake->set_throws(true);
    LogCapture logs;
    QWidget widget;
    EXPECT_NO_THROW(apply_content_protection(&widget, "chat widget"));
    EXPECT_TRUE(logs.contains(
        LogLevel::Error, "[CONTENT_PROTECTION] chat widget: error aplicando protección: native window unavailable"))
        << logs.dump();
}

// An applied protection is not remembered per window: two calls give two platform calls and two
// lines, unlike the unsupported case below.
TEST_F(ContentProtectionTest, AppliedAgainRepeatsTheCallAndTheLine) {
    auto fake = install(CaptureSystem::Windows, {CaptureExclusionStatus::Applied, {}});
    LogCapture logs;
    QWidget widget;
    apply_content_protection(&widget, "island overlay");
    apply_content_protection(&widget, "island overlay");
    EXPECT_EQ(fake->calls().size(), 2u);
    EXPECT_EQ(logs.records().size(), 2u);
}

TEST_F(ContentProtectionTest, LinuxSaysUnsupportedOncePerWindow) {
    // The platform's own layer.
    EXPECT_EQ(make_platform_capture_exclusion()->system(), CaptureSystem::Other);
    LogCapture logs;
    QWidget island;
    QWidget chat;
    island.show();
    // Asks the layer directly, which must log nothing: the count of two below leaves room for one
    // line per window.
    EXPECT_EQ(capture_exclusion().apply(&island).status, CaptureExclusionStatus::Unsupported);
    apply_content_protection(&island, "island overlay");
    apply_content_protection(&island, "island overlay");  // shown again: no second warning
    apply_content_protection(&chat, "chat widget");

    const auto records = logs.records();
    ASSERT_EQ(records.size(), 2u) << logs.dump();
    EXPECT_EQ(records[0].level, LogLevel::Warning);
    EXPECT_EQ(records[0].message,
              "[CONTENT_PROTECTION] island overlay: no soportado en esta plataforma — queda visible en grabaciones");
    EXPECT_EQ(records[1].message,
              "[CONTENT_PROTECTION] chat widget: no soportado en esta plataforma — queda visible en grabaciones");

    // A new window (a later start, or a recreated overlay) is warned about again.
    QWidget again;
    // Same label as the first window but a different widget, so the third record shows that the
    // once-only rule follows the window and not its label. The earlier widgets are still alive, so
    // this one cannot share their address.
    apply_content_protection(&again, "island overlay");
    EXPECT_EQ(logs.records().size(), 3u);
}

}  // namespace

}  // namespace stelvane
