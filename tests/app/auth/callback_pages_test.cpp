// The result pages shown in the browser after a sign-in.
#include "app/auth/callback_pages.h"

#include <gtest/gtest.h>

#include "app/helpers/localization.h"
#include "support/captured_output.h"

namespace stelvane {

namespace {

// Renders the success and error pages and searches the HTML text for exact fragments, with no
// browser involved. The wording depends on the process-wide language, so the fixture selects
// Spanish around each test and one test switches to English. Names, titles and messages are passed
// in with markup characters to show that they reach the page escaped.
class CallbackPagesTest : public testing::Test {
protected:
    void SetUp() override { set_language("es"); }
    // Needed after the English test, whose language would otherwise stay set for whatever runs
    // next in the process.
    void TearDown() override { set_language("es"); }
};

TEST_F(CallbackPagesTest, SuccessMessageByName) {
    struct Case {
        std::string name, message;
    };
    // An empty name and one of only whitespace both give the message without a name; other names
    // are trimmed and then escaped, including both kinds of quote.
    for (const Case& c : std::vector<Case>{
             {"", "Tu cuenta quedó conectada con Stelvane."},
             {" \t\n", "Tu cuenta quedó conectada con Stelvane."},
             {"  Ana  ", "Bienvenido, Ana. Tu cuenta quedó conectada."},
             {"<b>Ana</b> & 'co\"",
              "Bienvenido, &lt;b&gt;Ana&lt;/b&gt; &amp; &#x27;co&quot;. Tu cuenta quedó conectada."},
         }) {
        const std::string page = render_success_page(c.name);
        EXPECT_NE(page.find("<p class=\"message\">" + c.message + "</p>"), std::string::npos) << page;
        EXPECT_EQ(page.find("<b>"), std::string::npos);
    }
}

// The title appears twice, in the title element and the heading, and each place must be escaped by
// itself.
TEST_F(CallbackPagesTest, ErrorPageEscapesTitleAndMessageOnceEach) {
    const std::string page = render_error_page("A & <B>", "x <script>alert(1)</script> & \"y\"");
    EXPECT_NE(page.find("<title>Stelvane — A &amp; &lt;B&gt;</title>"), std::string::npos) << page;
    EXPECT_NE(page.find("<h1>A &amp; &lt;B&gt;</h1>"), std::string::npos);
    EXPECT_NE(page.find("<p class=\"message\">x &lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;y&quot;</p>"),
              std::string::npos);
    // Text escaped twice would turn '&' into "&amp;amp;", which the fragments above would not
    // point out as the cause.
    EXPECT_EQ(page.find("&amp;amp;"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("<p class=\"hint\">Cerrá esta pestaña e intentá de nuevo desde Stelvane.</p>"),
              std::string::npos);
}

TEST_F(CallbackPagesTest, DocumentShapeBadgeAndMarks) {
    // These inputs contain neither "http" nor "<script", so a match for either below would come
    // from the template itself.
    const std::string ok = render_success_page("Ana");
    const std::string err = render_error_page("T", "M");
    for (const std::string* page : {&ok, &err}) {
        EXPECT_EQ(page->rfind("<!DOCTYPE html>\n<html lang=\"es\">", 0), 0u);
        EXPECT_NE(page->find("<meta charset=\"utf-8\">"), std::string::npos);
        EXPECT_NE(page->find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
                  std::string::npos);
        // The styles are embedded whole, so the page needs no stylesheet request.
        EXPECT_NE(page->find("<style>\n" + _base_styles() + "</style>"), std::string::npos);
        EXPECT_EQ(page->find("<script"), std::string::npos);
        EXPECT_EQ(page->find("http"), std::string::npos);  // nothing fetched from elsewhere
        EXPECT_EQ(count_occurrences(*page, "class=\"card\""), 1u);
    }
    EXPECT_NE(ok.find("<div class=\"mark success\" aria-hidden=\"true\">"), std::string::npos);
    EXPECT_NE(ok.find("d=\"M5 13l4 4L19 7\""), std::string::npos);
    EXPECT_EQ(ok.find("class=\"brand\""), std::string::npos);
    EXPECT_NE(err.find("<div class=\"brand\" aria-hidden=\"true\">V</div>"), std::string::npos);
    EXPECT_NE(err.find("<div class=\"mark error\" aria-hidden=\"true\">"), std::string::npos);
    // The badge comes before the mark. The search for the mark above has to succeed for this to
    // mean anything, as a missing mark would give npos and pass the comparison.
    EXPECT_LT(err.find("class=\"brand\""), err.find("class=\"mark error\""));
    EXPECT_NE(_base_styles().find("--brand-yellow: #fff700;"), std::string::npos);
}

TEST_F(CallbackPagesTest, EnglishInterface) {
    // The language is read when a page is rendered, so it must be set before the calls below. It
    // changes the lang attribute and the fixed wording, while the error title is shown as the
    // caller gave it.
    set_language("en");
    const std::string ok = render_success_page("Ana");
    EXPECT_EQ(ok.rfind("<!DOCTYPE html>\n<html lang=\"en\">", 0), 0u);
    EXPECT_NE(ok.find("<title>Stelvane — Signed in</title>"), std::string::npos);
    EXPECT_NE(ok.find("<h1>Signed in</h1>"), std::string::npos);
    EXPECT_NE(ok.find("Welcome, Ana. Your account is connected."), std::string::npos);
    EXPECT_NE(ok.find("You can close this tab and go back to Stelvane."), std::string::npos);
    const std::string err = render_error_page("Oops", "M");
    EXPECT_NE(err.find("<title>Stelvane — Oops</title>"), std::string::npos);
    EXPECT_NE(err.find("Close this tab and try again from Stelvane."), std::string::npos);
}

}  // namespace

}  // namespace stelvane
