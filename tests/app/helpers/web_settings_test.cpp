/*
 * Runs the web settings helpers against the settings of a QWebEngineView page and reads the
 * attributes back. Both tests also capture stdout, since the helpers report trouble there: normal
 * use and a null view must print nothing, while a null settings object or an unknown attribute
 * costs one warning line.
 */
#include "app/helpers/web_settings.h"

#include <gtest/gtest.h>

#include <QWebEnginePage>
#include <QWebEngineView>

#include "support/captured_output.h"

namespace stelvane {

namespace {

TEST(WebSettings, PerformanceAttributesOnAView) {
    QWebEngineView view;
    QWebEngineSettings* settings = view.page()->settings();
    // The three attributes start at the opposite of what is expected afterwards, so the checks
    // cannot pass on Qt's own defaults.
    settings->setAttribute(QWebEngineSettings::Accelerated2dCanvasEnabled, false);
    settings->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScrollAnimatorEnabled, true);
    EXPECT_EQ(stdout_of([&] {
                  apply_webview_performance_settings(&view);
                  apply_webview_performance_settings(nullptr);
              }),
              "");
    EXPECT_TRUE(settings->testAttribute(QWebEngineSettings::Accelerated2dCanvasEnabled));
    EXPECT_TRUE(settings->testAttribute(QWebEngineSettings::WebGLEnabled));
    EXPECT_FALSE(settings->testAttribute(QWebEngineSettings::ScrollAnimatorEnabled));
}

TEST(WebSettings, MissingSettingsOrUnknownAttributeWarnsOnceAndGoesOn) {
    const std::string missing =
        stdout_of([] { safe_set_attribute(nullptr, QWebEngineSettings::JavascriptEnabled, true); });
    EXPECT_EQ(missing,
              "Warning: Failed to set WebEngine attribute (no settings object). This is normal with some Qt "
              "versions.\n");

    QWebEngineView view;
    const std::string unknown = stdout_of([&] {
        safe_set_attribute(view.page()->settings(), static_cast<QWebEngineSettings::WebAttribute>(999), true);
        // A valid call after the refused one, in the same capture, shows that work goes on and
        // adds no second line.
        safe_set_attribute(view.page()->settings(), QWebEngineSettings::ShowScrollBars, false);
    });
    // Searching backwards from position 0 matches only a prefix, so the rest of the line is free.
    EXPECT_EQ(unknown.rfind("Warning: Failed to set WebEngine attribute (unknown attribute 999).", 0), 0u) << unknown;
    EXPECT_EQ(std::count(unknown.begin(), unknown.end(), '\n'), 1);
    EXPECT_FALSE(view.page()->settings()->testAttribute(QWebEngineSettings::ShowScrollBars));
}

}  // namespace

}  // namespace stelvane
