// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 240
// The shipped chat page shows outside text only as text. Every field it
// shows (chat messages and their fragments, names, badges, emotes, reply
// context, notifications, held messages, whispers, errors, the producer's
// conversation, link previews, the viewer card) is sent with markup, script
// and javascript: values through the page's own receive entry, in the real
// page loaded by the real host. Nothing may run, no event attribute, script,
// frame or javascript: link may appear, and the hostile text must be visible
// as the characters it is.
#include "chat_host_fixture.h"

namespace stelvane {
namespace island_test {
namespace {

const std::string kImg = "<img src=x onerror=\"window.__pwned.push('img')\">";
const std::string kScript = "<script>window.__pwned.push('script')</script>";
const std::string kSvg = "<svg onload=\"window.__pwned.push('svg')\"></svg>";
const std::string kLink = "javascript:window.__pwned.push('js')";
// A value that is markup, script and an address at once.
const std::string kHostile = kImg + kScript + kSvg + " " + kLink;
const std::string kBadUrl = "https://cdn.test/b.png\" onerror=\"window.__pwned.push('attr')";

class ChatWidgetEscapingTest : public ChatHostTest {
public:
    static void SetUpTestSuite() { build(nullptr); }

protected:
    void SetUp() override {
        ASSERT_TRUE(chat_idle());
        // Handlers of the test's own (the page's policy does not bind them).
        js(chat(),
           "window.__pwned=[];window.__imgErrors=[];document.addEventListener('error',function(e){"
           "var t=e.target;if(t&&t.tagName==='IMG')window.__imgErrors.push(t.getAttribute('src'));},true);");
    }
    static void send(const std::string& name, const Json& payload) {
        js(chat(),
           QString::fromStdString("window.diduzUhatWidget.receive(" + Json(name).dump() + "," + payload.dump() + ");"));
    }
    static void click(const std::string& selector) {
        const Json done =
            js_json(chat(), QString::fromStdString("(function(){var e=document.querySelector(" + Json(selector).dump() +
                                                   ");if(!e)return false;e.click();return true;})()"));
        EXPECT_EQ(done, true) << selector;
    }
    static std::string text_of(const std::string& selector) {
        const Json t =
            js_json(chat(), QString::fromStdString("(function(){var e=document.querySelector(" + Json(selector).dump() +
                                                   ");return e?e.textContent:null;})()"));
        return t.is_string() ? t.get<std::string>() : std::string("<missing " + selector + ">");
    }
    // What the page holds that outside text must never make: event
    // attributes, javascript: addresses, images and links off the web.
    // (Data attributes and titles may hold any text: they are never followed.)
    static Json dangerous_nodes() {
        return js_json(chat(), R"JS((function(){
  var found = [];
  Array.prototype.forEach.call(document.querySelectorAll('*'), function (e) {
    Array.prototype.forEach.call(e.attributes, function (a) {
      var v = String(a.value).replace(/[\s\u0000-\u001f]/g, '').toLowerCase();
      if (/^on/i.test(a.name)) found.push(e.tagName + '[' + a.name + ']');
      var address = /^(href|src|srcset|action|formaction|poster|xlink:href|background|ping|cite|data|code)$/i;
      if (address.test(a.name) && v.indexOf('javascript:') === 0) found.push(e.tagName + '[' + a.name + '=' + a.value + ']');
    });
    if (e.tagName === 'IMG' && e.getAttribute('src') && !/^https:\/\//.test(e.getAttribute('src')))
      found.push('IMG src=' + e.getAttribute('src'));
    if (e.tagName === 'A' && e.getAttribute('href') && !/^https?:\/\//.test(e.getAttribute('href')))
      found.push('A href=' + e.getAttribute('href'));
  });
  return found;
})())JS");
    }
    // Scripts, frames, plug-ins and SVG (the page has some of its own).
    static Json active_element_count() {
        return js_json(chat(), "document.querySelectorAll('script,iframe,frame,object,embed,svg').length");
    }
};

}  // namespace

TEST_F(ChatWidgetEscapingTest, EveryShownFieldStaysText) {
    ASSERT_EQ(dangerous_nodes(), Json::array()) << "the page itself";
    const Json active_before = active_element_count();
    const std::string H = kHostile;
    send("chat:widget:config", {{"linkPreviewsEnabled", true},
                                {"linkPreviewThumbnails", true},
                                {"moderationButtons", Json::array({Json{{"action", H}, {"label", H}}})}});
    send("twitch:chat:status", {{"connected", true}, {"channel", H}});
    const Json badges = Json::array({Json{{"setId", H}, {"imageUrl", kLink}, {"title", H}},
                                     Json{{"setId", "x"}, {"imageUrl", kBadUrl}, {"title", H}}, H});
    send("twitch:chat:message",
         {{"messageId", "m1"},
          {"user", {{"id", "u1"}, {"login", H}, {"displayName", H}, {"color", kLink}, {"badges", badges}}},
          {"text", H},
          {"fragments", Json::array({Json{{"type", "text"}, {"text", H + " https://ok.test/a " + kLink}},
                                     Json{{"type", "mention"}, {"text", H}},
                                     Json{{"type", "emote"}, {"text", H}, {"emote", {{"id", H}, {"imageUrl", kLink}}}},
                                     Json{{"type", "emote"}, {"text", "E"}, {"emote", {{"id", "1"}, {"url", kBadUrl}}}},
                                     Json{{"type", "text"}, {"text", "https://ok.test/p?q=" + kImg}}})}});
    send("twitch:chat:message", {{"messageId", "m2"},
                                 {"user", {{"id", "u2"}, {"login", "viewer2"}}},
                                 {"text", H},
                                 {"replyParentMessageId", "m1"},
                                 {"replyParentUserLogin", H},
                                 {"replyParentMessageBody", H}});
    send("twitch:chat:history", {{"messages", Json::array({Json{{"messageId", "m3"}, {"user", H}, {"text", H}}})}});
    send("twitch:chat:notification", {{"noticeType", "announcement"},
                                      {"systemMessage", H},
                                      {"text", H + "!"},
                                      {"color", kLink},
                                      {"user", {{"displayName", H}}}});
    send("twitch:chat:notification", {{"noticeType", "sub"}, {"title", H}, {"message", H}});
    send("twitch:activity", {{"message", H}});
    send("twitch:automod:held", {{"messageId", "h1"}, {"user", {{"login", H}, {"displayName", H}}}, {"text", H}});
    send("twitch:automod:updated", {{"messageId", "h1"}, {"status", H}});
    send("twitch:whisper:received", {{"user", {{"login", H}, {"displayName", H}}}, {"text", H}});
    send("twitch:chat:chatters", {{"chatters", Json::array({H})}});
    send("twitch:chat:emotes", {{"emotes", Json::array({H})}});
    send("twitch:chat:error", {{"message", H}});
    send("twitch:moderation:error", {{"message", H}, {"code", "403"}});
    send("chat:link:preview:result",
         {{"url", "https://ok.test/a"}, {"title", H}, {"description", H}, {"thumbnailUrl", kLink}});
    // The producer's conversation.
    send("conversation:history",
         {{"messages", Json::array({Json{{"role", "user"}, {"text", H}}, Json{{"role", "assistant"}, {"content", H}},
                                    Json{{"role", "tool"}, {"message", H}}})}});
    send("conversation:assistant:message", {{"text", H}});
    send("conversation:tool:start", {{"toolName", H}, {"toolCallId", "t1"}});
    send("conversation:tool:result", {{"toolName", H}, {"toolCallId", "t1"}, {"success", false}});
    send("conversation:approval:required", {{"approvalId", H}, {"title", H}, {"description", H}});
    send("conversation:commands",
         {{"groups", Json::array({Json{{"commands", Json::array({Json{{"command", H}, {"description", H}}, H})}}})}});
    send("conversation:error", {{"message", H}});
    // The reply banner, the thread and the viewer card, as the streamer opens
    // them (a row's tools appear once the pointer is over it).
    js(chat(),
       "document.querySelector('.row.chat-row[data-message-id=\"m1\"]')"
       ".dispatchEvent(new MouseEvent('mouseover',{bubbles:true}));");
    click(".row.chat-row[data-message-id=\"m1\"] .tools .reply");
    click(".row.chat-row[data-message-id=\"m2\"] .reply-context");
    click(".row.chat-row[data-message-id=\"m1\"] .name");
    send("viewer:profile:result",
         {{"userId", "u1"},
          {"profile",
           {{"displayName", H}, {"profileImageUrl", kLink}, {"description", H}, {"notes", H}, {"followerCount", H}}}});
    send("twitch:user:lookup:result",
         {{"user",
           {{"id", "u9"}, {"login", H}, {"displayName", H}, {"profileImageUrl", " " + kLink}, {"description", H}}}});

    // The hostile text is on the page, as text.
    EXPECT_NE(text_of("#feed").find(kImg), std::string::npos);
    EXPECT_NE(text_of(".row.chat-row[data-message-id=\"m1\"] .name").find(kScript), std::string::npos);
    EXPECT_NE(text_of(".row.chat-row[data-message-id=\"m1\"] .chat-emote-label").find(kSvg), std::string::npos);
    EXPECT_NE(text_of(".row.chat-row[data-message-id=\"m2\"] .reply-context").find(kImg), std::string::npos);
    EXPECT_NE(text_of(".row.announcement").find(kScript), std::string::npos);
    EXPECT_NE(text_of(".row.held").find(kImg), std::string::npos);
    EXPECT_NE(text_of(".row.whisper").find(kImg), std::string::npos);
    EXPECT_NE(text_of(".link-preview-title").find(kImg), std::string::npos);
    EXPECT_NE(text_of("#producerFeed").find(kScript), std::string::npos);
    EXPECT_NE(text_of("#producerCommands").find(kSvg), std::string::npos);
    EXPECT_NE(text_of("#replyText").find(kImg), std::string::npos);
    EXPECT_NE(text_of("#threadList").find(kImg), std::string::npos);
    EXPECT_NE(text_of("#viewerName").find(kImg), std::string::npos);
    EXPECT_NE(text_of("#viewerFacts").find(kScript), std::string::npos);
    EXPECT_NE(text_of("#headTitle").find(kImg), std::string::npos);
    EXPECT_NE(text_of("#toasts").find(kImg), std::string::npos);
    // The one address that is not a web address never became a link.
    EXPECT_EQ(js_json(chat(), "document.querySelectorAll('#feed a.chat-link').length"), 2);

    // An image made from outside markup would fail to load "x" (the page's
    // policy stops inline handlers, not images). Control: an image of the test
    // fails the same way; once its error came, any other would have.
    js(chat(),
       "(function(){var i=document.createElement('img');i.id='escape-control';i.src='x?control';"
       "document.body.appendChild(i);})();");
    ASSERT_TRUE(wait_until(
        [] {
            const Json c = js_json(chat(), "window.__imgErrors.indexOf('x?control') >= 0");
            return c == true;
        },
        10000))
        << "the control image never failed";
    js(chat(), "document.getElementById('escape-control').remove();");
    EXPECT_EQ(js_json(chat(), "window.__imgErrors.filter(function (s) { return !/^https:/.test(s); })"),
              Json::array({"x?control"}))
        << "an image came in with the text";
    EXPECT_EQ(js_json(chat(), "window.__pwned"), Json::array()) << "outside text ran as script";
    EXPECT_EQ(dangerous_nodes(), Json::array());
    EXPECT_EQ(active_element_count(), active_before) << "a script, frame or SVG came in with the text";
}

}  // namespace island_test
}  // namespace stelvane
