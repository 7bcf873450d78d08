// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 180
// Mouse events around the island's web view, with the shipped page in a real
// web view: events that reach the window itself go on to the page at the same
// point, a press on the page asks what was clicked and the Twitch-connect
// affordance (by id or class, any letter case) opens the connect window, and
// hiding the island lets go of a composer's keyboard capture.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWebEngineView>

#include "island/island_queue_fixture.h"
#include "island/window/island_mouse_forwarding.h"

namespace stelvane {

namespace island_test {
namespace {

class IslandMouseForwardingTest : public IslandOverlayTest {
protected:
    void SetUp() override {
        IslandOverlayTest::SetUp();
        js(page(),
           "window.__mouse=[];"
           "if(!window.__mouseHook){window.__mouseHook=1;"
           "['mousedown','mouseup'].forEach(function(n){document.addEventListener(n,function(e){"
           "window.__mouse.push([n,e.clientX,e.clientY]);},true);});}");
    }
    static void send(QObject* target, QEvent::Type type, QPoint at) {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(at), QPointF(overlay_->mapToGlobal(at)), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    }
    static QWidget* render_widget() {
        QWidget* proxy = overlay_->web_view()->focusProxy();
        return proxy ? proxy : overlay_->web_view();
    }
};

}  // namespace

TEST_F(IslandMouseForwardingTest, EventsOnTheWindowReachThePageAtTheSamePoint) {
    IslandMouseForwarding& forwarding = *overlay_->mouse_forwarding();
    const int before = forwarding.forwarded_count();
    send(overlay_, QEvent::MouseButtonPress, QPoint(260, 30));
    send(overlay_, QEvent::MouseButtonRelease, QPoint(260, 30));
    EXPECT_EQ(forwarding.forwarded_count(), before + 2);
    ASSERT_TRUE(wait_until([] { return js_json(page(), "window.__mouse.length").get<int>() >= 2; }));
    EXPECT_EQ(js_json(page(), "window.__mouse"), Json::parse(R"([["mousedown",260,30],["mouseup",260,30]])"));

    // Outside the web view's rectangle: neither forwarded nor handled.
    QMouseEvent outside(QEvent::MouseButtonPress, QPointF(-4, 12), QPointF(overlay_->mapToGlobal(QPoint(-4, 12))),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    EXPECT_FALSE(forwarding._forward_mouse_event_to_webview(&outside));
    EXPECT_EQ(forwarding.forwarded_count(), before + 2);
}

TEST_F(IslandMouseForwardingTest, APressOnTheConnectAffordanceOpensTheConnectWindow) {
    js(page(),
       "['a','b'].forEach(function(k,i){var d=document.getElementById('probe-'+k)||document.createElement('div');"
       "d.id='probe-'+k;d.style.cssText='position:fixed;left:'+(20+i*60)+'px;top:300px;width:40px;height:40px;"
       "background:#345';document.body.appendChild(d);});"
       "document.getElementById('probe-a').id='Start-Connect-TWITCH';"
       "document.getElementById('probe-b').className='tile connect-twitch-tile';");
    const int before = controller_->connect_windows;
    // Empty background first: the probe answers in order, so once the
    // affordance below has opened the window, this press is known to have not.
    send(render_widget(), QEvent::MouseButtonPress, QPoint(900, 380));
    send(render_widget(), QEvent::MouseButtonRelease, QPoint(900, 380));
    send(render_widget(), QEvent::MouseButtonPress, QPoint(30, 310));
    send(render_widget(), QEvent::MouseButtonRelease, QPoint(30, 310));
    ASSERT_TRUE(wait_until([&] { return controller_->connect_windows == before + 1; }));
    // By class, the same.
    send(render_widget(), QEvent::MouseButtonPress, QPoint(95, 320));
    send(render_widget(), QEvent::MouseButtonRelease, QPoint(95, 320));
    ASSERT_TRUE(wait_until([&] { return controller_->connect_windows == before + 2; }));
    js(page(), "document.getElementById('Start-Connect-TWITCH').remove();document.querySelector('.tile').remove();");
}

TEST_F(IslandMouseForwardingTest, ResultsThatAreNotObjectsOpenNothing) {
    IslandMouseForwarding& forwarding = *overlay_->mouse_forwarding();
    const int before = controller_->connect_windows;
    for (const Json& result : {Json(), Json("connect-twitch"), Json::array({"connect-twitch"}), Json::object(),
                               Json{{"tag", "div"}, {"id", "connect"}, {"class", "twitch"}}})
        forwarding._handle_click_element_result(result);
    EXPECT_EQ(controller_->connect_windows, before);
    forwarding._handle_click_element_result(Json{{"tag", "button"}, {"id", ""}, {"class", "a CONNECT-TWITCH"}});
    EXPECT_EQ(controller_->connect_windows, before + 1);
}

// Last: it hides the suite's island.
TEST_F(IslandMouseForwardingTest, HidingTheIslandReleasesTheComposerCapture) {
    const int before = dictation_->releases;
    overlay_->hide();
    EXPECT_EQ(dictation_->releases, before + 1);
}

}  // namespace island_test

}  // namespace stelvane
