// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 600
// Legible over any game. The island (live row, a card, the producer panel)
// and the chat panel (chat rows, its producer tab) run in their real windows
// on a private X server with openbox and xcompmgr, above a full-screen
// picture standing in for the game: white, mid-grey, black and a busy one of
// many colours. In each appearance and both languages the screen is
// photographed and every run of text the pages show is judged against what
// surrounds it on the screen: at least 4.5:1 (WCAG AA). A second test reads
// the computed type sizes: figures at 14 px or more, nothing under 12 px,
// and the island's texts whole (no ellipsis, no figure pushed off its row).
// The screenshots stay in test-output/island/legibility.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <QAction>
#include <QFontInfo>
#include <QMenu>

#include "app/helpers/chat_widget_config.h"
#include "app/ui/chat_widget_overlay.h"
#include "app/ui/island_menu_style.h"
#include "base/py_json.h"
#include "island/controller/overlay_tray_menu.h"
#include "island/island_test_support.h"
#include "island/window/island_window_behaviour.h"
#include "island/window/island_window_shape.h"
#include "support/compositor.h"
#include "support/private_display.h"

namespace stelvane {

namespace {

const PrivateDisplayRequest legibility_display({"1920x1080x24"}, true);

using island_test::js;
using island_test::js_json;

constexpr double AA_FLOOR = 4.5;

// The game: a window of the screen's width showing one picture. Not the
// whole screen: openbox stacks a focused window of the screen's size above
// the "above" layer the overlays live in.
class Backdrop final : public QWidget {
public:
    Backdrop() : QWidget(nullptr, Qt::FramelessWindowHint) { setAttribute(Qt::WA_OpaquePaintEvent); }
    void show_picture(const QImage& picture) {
        picture_ = picture;
        update();
    }
    const QImage& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, picture_);
    }

private:
    QImage picture_;
};

QImage solid(const QColor& colour) {
    QImage image(1920, 1040, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Many colours side by side at every scale a game shows them, bright sky
// and dark shade included, the same on every run.
QImage busy() {
    QImage image = solid(QColor(90, 140, 60));
    std::mt19937 random(20261217);
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6000; ++i) {
        const int size = 4 + static_cast<int>(random() % 90);
        const QColor colour(static_cast<int>(random() % 256), static_cast<int>(random() % 256),
                            static_cast<int>(random() % 256));
        p.setBrush(colour);
        p.drawRect(static_cast<int>(random() % 1920), static_cast<int>(random() % 1040), size,
                   size / (1 + static_cast<int>(random() % 3)));
    }
    for (int x = 0; x < 1920; x += 7) {
        p.setBrush(x % 2 ? Qt::white : Qt::black);
        p.drawRect(x, static_cast<int>(random() % 1040), 2, 40 + static_cast<int>(random() % 200));
    }
    return image;
}

// WCAG relative luminance of a screen pixel.
double luminance(QRgb pixel) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) + 0.0722 * channel(qBlue(pixel));
}

double contrast(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

struct Measure {
    double ratio = 0;
    double text = 0;     // luminance of the glyphs
    double backing = 0;  // luminance of what surrounds them
};

// The contrast of one run of text from the screenshot alone. The box is the
// run's line box, so it holds the glyphs and the backing around and between
// them; glyphs cover well under half of it, so the median pixel is backing.
// Anti-aliased edges lie between the two, so neither extreme pixel is taken:
// the glyphs' colour is the 3rd or 97th percentile (stem cores, whichever
// side lies further from the median), the backing is the median of the
// pixels on the backing's side of the geometric midpoint between the two
// extremes. What shows through a translucent backing counts: a bright patch
// of the game under the box raises the backing's median.
Measure measure(const QImage& shot, const QRect& box) {
    std::vector<double> values;
    const QRect r = box.intersected(shot.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) values.push_back(luminance(shot.pixel(x, y)));
    Measure m;
    if (values.size() < 8) return m;
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[static_cast<std::size_t>(q * (values.size() - 1))]; };
    const double median = at(0.5), low = at(0.03), high = at(0.97);
    const bool light_text = contrast(high, median) >= contrast(low, median);
    m.text = light_text ? high : low;
    const double middle = std::sqrt((low + 0.05) * (high + 0.05)) - 0.05;
    std::vector<double> backing;
    for (double v : values)
        if (light_text ? v < middle : v > middle) backing.push_back(v);
    m.backing = backing.empty() ? median : backing[backing.size() / 2];
    m.ratio = contrast(m.text, m.backing);
    return m;
}

// A menu row is as wide as the menu: the box of its ink (pixels unlike the
// row's commonest colour), two pixels more each side, is its run of text.
// The row is taken a little inside its edges, clear of the rounded corners
// of a highlighted row, where the menu's own dark shows.
QRect ink_box(const QImage& shot, const QRect& row) {
    const QRect r = row.adjusted(4, 2, -4, -2).intersected(shot.rect());
    std::map<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[shot.pixel(x, y)];
    if (counts.empty()) return {};
    const QRgb common =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    QRect ink;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (contrast(luminance(shot.pixel(x, y)), luminance(common)) >= 1.5) ink |= QRect(x, y, 1, 1);
    return ink.isNull() ? ink : ink.adjusted(-2, -2, 2, 2).intersected(r);
}

// Every run of text a page shows: one entry per line box of each text node
// that is rendered, not transparent, not scrolled out of a scrolling list and
// not covered by another element at its centre (a panel above it). Runs of
// punctuation alone (the ":" after a chatter's name) are left out: two dots
// are too few pixels to tell glyph from edge, and they take the colour of
// the text beside them, which is judged. Coordinates in CSS pixels of the view.
const char* TEXT_RUNS = R"JS((function(){
function opacity(el){var o=1;for(;el&&el.nodeType===1;el=el.parentElement){var s=getComputedStyle(el);
  if(s.visibility!=='visible'||s.display==='none') return 0; o*=Number(s.opacity);} return o;}
function clipped(el,r){for(var a=el.parentElement;a&&a!==document.body;a=a.parentElement){
  var s=getComputedStyle(a); if(!/auto|scroll/.test(s.overflowX+s.overflowY)) continue;
  var b=a.getBoundingClientRect(); if(r.left<b.left-1||r.right>b.right+1||r.top<b.top-1||r.bottom>b.bottom+1) return true;}
  return false;}
var out=[], walker=document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for(var n=walker.nextNode(); n; n=walker.nextNode()){
  if(!/[\p{L}\p{N}]/u.test(n.nodeValue)) continue;
  var el=n.parentElement; if(!el||el.closest('script,style,textarea,select,option')) continue;
  if(opacity(el)<0.05) continue;
  var range=document.createRange(); range.selectNodeContents(n);
  var rects=range.getClientRects();
  for(var i=0;i<rects.length;i++){var r=rects[i];
    // A line's hanging space (pre-wrap text) has a box of its own, without ink.
    if(r.width<0.6*parseFloat(getComputedStyle(el).fontSize)||r.height<6||r.right<=0||r.bottom<=0||r.left>=innerWidth||r.top>=innerHeight) continue;
    if(clipped(el,r)) continue;
    var top=document.elementFromPoint(r.left+r.width/2, r.top+r.height/2);
    if(!top||!(top===el||el.contains(top)||top.contains(el))) continue;
    out.push({text:n.nodeValue.trim().slice(0,40), where:(el.id||el.className||el.tagName).toString().slice(0,40),
              size:parseFloat(getComputedStyle(el).fontSize), x:r.left, y:r.top, w:r.width, h:r.height});}}
return out;})())JS";

struct TextRun {
    std::string text, where;
    double size = 0;
    QRect box;  // global pixels
};

std::vector<TextRun> text_runs(QWebEnginePage* page, QWidget* view) {
    std::vector<TextRun> runs;
    const Json list = js_json(page, TEXT_RUNS);
    if (!list.is_array()) return runs;
    const QPoint origin = view->mapToGlobal(QPoint(0, 0));
    for (const Json& r : list) {
        const QRectF css(r["x"].get<double>(), r["y"].get<double>(), r["w"].get<double>(), r["h"].get<double>());
        runs.push_back({r["text"].get<std::string>(), r["where"].get<std::string>(), r["size"].get<double>(),
                        css.toAlignedRect().translated(origin)});
    }
    return runs;
}

QImage grab_screen() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

bool same_pixels(const QImage& a, const QImage& b, const std::vector<TextRun>& runs) {
    if (a.size() != b.size()) return false;
    for (const TextRun& run : runs) {
        const QRect r = run.box.intersected(a.rect());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) return false;
    }
    return true;
}

class IslandLegibilityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(legibility_display.ok());
        compositor_ = new Compositor();
        backdrop_ = new Backdrop();
        backdrop_->setGeometry(0, 0, 1920, 1040);
        backdrop_->show_picture(solid(Qt::white));
        backdrop_->show();
        ASSERT_TRUE(wait_until([] { return backdrop_->windowHandle() && backdrop_->windowHandle()->isExposed(); }));
        folder_ = new TempDir();
        behaviour_ = std::make_shared<IslandWindowBehaviour>();
        OverlaySubsystems subsystems;
        subsystems.window = behaviour_;
        overlay_ = new TransparentOverlay(false, island_test::test_environment(folder_->path()), subsystems);
        overlay_->show();
        ASSERT_TRUE(
            wait_until([] { return overlay_->page_loaded() && overlay_->windowOpacity() > 0.99; }, PAGE_LOAD_BOUND_MS));
        // Translucency is what this test is about: the island knows when a
        // compositing manager draws it.
        ASSERT_TRUE(
            wait_until([] { return behaviour_->shape()->mode() == IslandWindowShape::Mode::composited; }, 20000))
            << "no compositing manager (xcompmgr) on the test's display";
        const std::string url = "http://127.0.0.1:" + std::to_string(overlay_->server_port()) + "/chat-widget.html";
        panel_ = new ChatWidgetOverlay(url, Json{{"enabled", true}, {"pinned", true}}, ChatWidgetCallbacks{}, overlay_);
        panel_->show_panel();
        ASSERT_TRUE(wait_until(
            [] {
                const auto v = js(chat(), "!!document.querySelector('.card') && document.readyState === 'complete'");
                return v && v->toBool();
            },
            30000));
        panel_->reveal("test");
        fill_pages();
    }
    static void TearDownTestSuite() {
        if (panel_) {
            panel_->shutdown();
            delete panel_;
            panel_ = nullptr;
        }
        delete overlay_;
        overlay_ = nullptr;
        behaviour_.reset();
        delete folder_;
        delete backdrop_;
        delete compositor_;
    }

    static QWebEnginePage* island() { return overlay_->web_view()->page(); }
    static QWebEnginePage* chat() { return panel_->page(); }
    static QWidget* chat_view() { return panel_->findChild<QWebEngineView*>(); }

    static void island_event(const std::string& name, const Json& payload) {
        js(island(),
           QString::fromStdString("fireIslandEvent(" + py_dumps(Json(name)) + "," + py_dumps(payload) + "); 1"));
    }
    static void chat_event(const std::string& name, const Json& payload) { panel_->push_event(name, payload); }

    // What a streamer sees during a live stream: the live row with its
    // figures, a card, chat rows with badges, the producer's conversation.
    static void fill_pages() {
        island_event("set-online", Json::object());
        island_event("set-compact", Json::object());
        island_event("update-stream-params", {{"viewers", 12874}, {"progressPercentage", 72}});
        island_event("update-engagement-params", {{"progressPercentage", 72}, {"engagementChange", 4.5}});
        island_event("conversation:commands", {{"groups", Json::array({{{"commands", {"/clip", "/raid", "/poll"}}}})}});
        island_event("conversation:assistant:message",
                     {{"text", "Tu chat está muy activo: es buen momento para lanzar la encuesta."}});
        island_event("conversation:tool:start", {{"toolName", "obs_scene"}, {"toolCallId", "t1"}});
        island_event("conversation:approval:required",
                     {{"approvalId", "a1"}, {"title", "Cambiar a la escena «Charla»"}, {"description", "OBS"}});
        const char* users[][3] = {{"pixel_fox", "#ff8fa3", "subscriber"},
                                  {"nightowl42", "#1e3a8a", "moderator"},
                                  {"ana_plays", "", "vip"},
                                  {"modbot", "#00ff7f", "broadcaster"}};
        const char* lines[] = {"hola! primera vez por aquí", "que buen setup, ¿qué micro usas?", "GG!!",
                               "Recordad seguir el canal <3"};
        // The streamer chose the most see-through backing the form allows,
        // and more than it allows (a value from the file): the floor holds.
        Json see_through = DEFAULT_CHAT_WIDGET_SETTINGS();
        see_through["backgroundTransparencyPercent"] = 100;
        chat_event("chat:widget:config", see_through);
        for (int i = 0; i < 8; ++i) {
            const auto& u = users[i % 4];
            Json message = {{"messageId", "m" + std::to_string(i)},
                            {"text", lines[i % 4]},
                            {"timestamp", "2026-12-17T03:0" + std::to_string(i) + ":00Z"},
                            {"user",
                             {{"id", std::string("u-") + u[0]},
                              {"login", u[0]},
                              {"displayName", u[0]},
                              {"color", u[1]},
                              {"badges", Json::array({u[2]})}}}};
            // A reply, whose context line is read too.
            if (i == 5) {
                message["replyParentMessageId"] = "m1";
                message["replyParentUserLogin"] = "nightowl42";
                message["replyParentMessageBody"] = lines[1];
            }
            chat_event("twitch:chat:message", message);
        }
        chat_event("conversation:assistant:message", {{"text", "Resumen: 12.874 espectadores, engagement al 72 %."}});
        chat_event("conversation:tool:start", {{"toolName", "twitch_poll"}, {"toolCallId", "c1"}});
        ASSERT_TRUE(wait_until(
            [] {
                const auto v = js(chat(),
                                  "document.querySelectorAll('#feed .row').length >= 8 && "
                                  "!!document.querySelector('#feed .reply-context') && "
                                  "document.querySelectorAll('#producerFeed .producer-msg').length >= 2");
                return v && v->toBool();
            },
            20000));
    }

    static void set_language(const std::string& language) {
        island_event("set-language", {{"language", language}});
        chat_event("set-language", {{"language", language}});
        // A card in the streamer's language, long enough to wrap.
        const bool es = language == "es";
        island_event("activate-marquee",
                     {{"marqueeTitle", es ? "¡Récord de espectadores simultáneos!" : "New concurrent viewer record!"},
                      {"marqueeText", es ? "Han llegado 12.874 espectadores: dales la bienvenida por su nombre."
                                         : "12,874 viewers are here: welcome them by name."},
                      {"marqueeIcon", es ? "Sugerencia del productor" : "Producer's suggestion"},
                      {"marqueeDuration", 900}});
    }

    static void set_appearance(const std::string& appearance) {
        island_event("set-appearance", {{"appearance", appearance}});
        js(chat(), QString::fromStdString("document.body.dataset.appearance = '" + appearance + "'; 1"));
    }

    // Live: the island's live row and card, the chat's rows. Producer: the
    // island's producer panel open above them, the chat's producer tab.
    static void set_view(bool producer) {
        js(island(), producer ? "var p=document.getElementById('producer'); if(p.hidden) "
                                "document.getElementById('producer-toggle').click(); 1"
                              : "var p=document.getElementById('producer'); if(!p.hidden) "
                                "document.getElementById('producer-close').click(); 1");
        js(chat(), producer ? "document.getElementById('tabProducer').click(); 1"
                            : "document.getElementById('tabChat').click(); 1");
        ASSERT_TRUE(wait_until([&] {
            const auto a = js(island(), "document.getElementById('producer').hidden");
            const auto b = js(chat(), "document.getElementById('producerView').hidden");
            return a && b && a->toBool() == !producer && b->toBool() == !producer;
        }));
    }

    static void show_backdrop(const QImage& picture) {
        backdrop_->show_picture(picture);
        const QPoint probe(60, 1000);
        ASSERT_TRUE(wait_until([&] { return grab_screen().pixel(probe) == picture.pixel(probe); }, 10000));
    }

    // The runs of both pages, and a screenshot in which none of them changes
    // any more (transitions over, the compositor caught up).
    static std::pair<std::vector<TextRun>, QImage> steady_screen() {
        std::vector<TextRun> runs;
        QImage last, shot;
        wait_until(
            [&] {
                process_events_for(150);
                runs = text_runs(island(), overlay_->web_view());
                const std::vector<TextRun> chat_runs = text_runs(chat(), chat_view());
                runs.insert(runs.end(), chat_runs.begin(), chat_runs.end());
                shot = grab_screen();
                const bool same = !last.isNull() && same_pixels(shot, last, runs);
                last = shot;
                return same;
            },
            15000);
        return {runs, shot};
    }

    static void save(const QImage& shot, const std::string& name) {
        const QString folder = QString::fromStdString(island_test::output_folder() + "/legibility");
        QDir().mkpath(folder);
        shot.save(folder + "/" + QString::fromStdString(name) + ".png");
    }

    static inline Compositor* compositor_ = nullptr;
    static inline Backdrop* backdrop_ = nullptr;
    static inline TempDir* folder_ = nullptr;
    static inline std::shared_ptr<IslandWindowBehaviour> behaviour_;
    static inline TransparentOverlay* overlay_ = nullptr;
    static inline ChatWidgetOverlay* panel_ = nullptr;
};

// The measure itself catches a run that is hard to read: a probe in the
// colour the chat's timestamps had, on the glass live row over white, is
// found far below the floor and close to what its colours give on paper.
TEST_F(IslandLegibilityTest, TheMeasureFindsTextThatIsHardToRead) {
    set_appearance("glass");
    set_language("es");
    set_view(false);
    show_backdrop(solid(Qt::white));
    js(island(),
       "var s=document.createElement('span'); s.id='probe'; s.textContent='03:07 probe';"
       "s.style.cssText='color:#6f7585;font-size:13px'; document.getElementById('live-row').appendChild(s); 1");
    auto [runs, shot] = steady_screen();
    save(shot, "probe-glass-white");
    js(island(), "document.getElementById('probe').remove(); 1");
    const auto probe = std::find_if(runs.begin(), runs.end(), [](const TextRun& r) { return r.where == "probe"; });
    ASSERT_NE(probe, runs.end());
    const Measure m = measure(shot, probe->box);
    // #6f7585 over rgba(22, 26, 36, 0.84) over white: 2.3:1 on paper; the
    // glyphs' soft edges may take a little off, never add.
    EXPECT_LT(m.ratio, 2.5) << m.text << " on " << m.backing;
    EXPECT_GT(m.ratio, 1.6) << m.text << " on " << m.backing;
}

TEST_F(IslandLegibilityTest, EveryRunOfTextKeepsFourAndAHalfToOneOverAnyBackdrop) {
    const std::vector<std::pair<std::string, QImage>> backdrops = {{"white", solid(Qt::white)},
                                                                   {"grey", solid(QColor(128, 128, 128))},
                                                                   {"black", solid(Qt::black)},
                                                                   {"busy", busy()}};
    std::vector<std::string> failures;
    std::map<std::string, double> title_backing;  // appearance + backdrop -> luminance behind the island's title
    std::map<std::string, std::pair<double, std::string>> lowest;  // appearance -> lowest ratio and where
    int judged = 0;
    for (const std::string appearance : {"dark", "glass"}) {
        set_appearance(appearance);
        for (const std::string language : {"es", "en"}) {
            set_language(language);
            for (const bool producer : {false, true}) {
                set_view(producer);
                for (const auto& [backdrop, picture] : backdrops) {
                    show_backdrop(picture);
                    const std::string name =
                        appearance + "-" + language + "-" + (producer ? "producer" : "live") + "-" + backdrop;
                    auto [runs, shot] = steady_screen();
                    save(shot, name);
                    ASSERT_GT(runs.size(), 20u) << name;
                    for (const TextRun& run : runs) {
                        const Measure m = measure(shot, run.box);
                        ++judged;
                        if (run.where == "island-title" && !producer && language == "es")
                            title_backing[appearance + "-" + backdrop] = m.backing;
                        auto& low = lowest[appearance];
                        if (low.first == 0 || m.ratio < low.first)
                            low = {m.ratio, name + " \"" + run.text + "\" (" + run.where + ")"};
                        if (m.ratio >= AA_FLOOR) continue;
                        std::ostringstream line;
                        line << name << ": \"" << run.text << "\" (" << run.where << ") " << m.ratio << ":1, text "
                             << m.text << " on " << m.backing << " at " << run.box.x() << "," << run.box.y() << " "
                             << run.box.width() << "x" << run.box.height();
                        failures.push_back(line.str());
                    }
                }
            }
        }
    }
    EXPECT_GT(judged, 500);
    for (const auto& [appearance, low] : lowest)
        std::printf("[LEGIBILITY] %s: lowest %.2f:1 of %d runs, at %s\n", appearance.c_str(), low.first, judged,
                    low.second.c_str());
    std::string all;
    for (const std::string& f : failures) all += f + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " runs under " << AA_FLOOR << ":1\n" << all;
    // The backdrop really shows through both appearances (else the floor
    // would have been met by opaque windows, not by the backings).
    for (const std::string appearance : {"dark", "glass"}) {
        ASSERT_TRUE(title_backing.count(appearance + "-white") && title_backing.count(appearance + "-black"));
        EXPECT_GT(title_backing[appearance + "-white"], title_backing[appearance + "-black"] + 0.005) << appearance;
    }
}

// Sizes and fit, read from the pages in both languages and in each state
// of the island's pill: the figures a streamer glances at are 14 px or more,
// nothing is under 12 px, the pill's title and subtitle are whole and the
// live row keeps its figures on one line.
TEST_F(IslandLegibilityTest, TypeSizesHoldInBothLanguages) {
    const char* PRIMARY = R"JS((function(){
var ids=['island-title','live-badge','viewer-count','engagement-value','engagement-trend','card-title'];
return ids.map(function(id){var e=document.getElementById(id);
  return [id, e?parseFloat(getComputedStyle(e).fontSize):0, e?e.getBoundingClientRect().height:0];});})())JS";
    const char* FIT_TEXTS = R"JS((function(){
var out=[];['island-title','island-subtitle'].forEach(function(id){var e=document.getElementById(id);
  if(e&&e.textContent.trim()&&e.scrollWidth>e.clientWidth+1) out.push(id+': '+e.textContent+' '+e.scrollWidth+'>'+e.clientWidth);});
return out;})())JS";
    const char* FIT_ROW = R"JS((function(){
var out=[], row=document.getElementById('live-row').getBoundingClientRect();
['live-badge','viewer-figure','engagement-figure'].forEach(function(id){var r=document.getElementById(id).getBoundingClientRect();
  if(r.width===0||r.top<row.top-1||r.bottom>row.bottom+1||r.right>row.right+1) out.push(id+' off its row');});
var tops=['viewer-figure','engagement-figure'].map(function(id){return document.getElementById(id).getBoundingClientRect().top;});
if(Math.abs(tops[0]-tops[1])>4) out.push('figures on two lines');
return out;})())JS";
    set_appearance("dark");
    set_view(false);
    // The pill's width follows its texts with a transition: read once it holds still.
    const auto settled = [](const std::string& state) {
        std::string last;
        return wait_until([&] {
            const auto v = js(island(),
                              "(function(){var e=document.getElementById('island');"
                              "return e.dataset.state+':'+e.getBoundingClientRect().width;})()");
            const std::string now = v ? v->toString().toStdString() : "";
            const bool same = now.rfind(state + ":", 0) == 0 && now == last;
            last = now;
            if (!same) process_events_for(120);
            return same;
        });
    };
    const std::vector<std::pair<const char*, const char*>> states = {{"set-reconnecting", "connecting"},
                                                                     {"set-reconnect", "reconnect"},
                                                                     {"set-connection-error", "connection-error"},
                                                                     {"set-offline", "offline"},
                                                                     {"set-online", "online"}};
    std::vector<std::string> problems;
    for (const std::string language : {"es", "en"}) {
        set_language(language);
        for (const auto& [event, state] : states) {
            island_event(event, Json::object());
            ASSERT_TRUE(settled(state)) << event;
            for (const Json& p : js_json(island(), FIT_TEXTS))
                problems.push_back(language + " " + state + ": " + p.dump());
        }
        island_event("set-compact", Json::object());
        island_event("update-stream-params", {{"viewers", 12874}, {"progressPercentage", 72}});
        island_event("update-engagement-params", {{"progressPercentage", 72}, {"engagementChange", 4.5}});
        ASSERT_TRUE(wait_until([] {
            const auto v = js(island(), "!document.getElementById('live-row').hidden");
            return v && v->toBool();
        }));
        ASSERT_TRUE(settled("online"));
        for (const Json& p : js_json(island(), PRIMARY)) {
            if (p[1].get<double>() < 14 || p[2].get<double>() <= 0)
                problems.push_back(language + ": " + p[0].get<std::string>() + " at " +
                                   std::to_string(p[1].get<double>()) + " px");
        }
        for (const Json& p : js_json(island(), FIT_TEXTS)) problems.push_back(language + " live: " + p.dump());
        for (const Json& p : js_json(island(), FIT_ROW)) problems.push_back(language + " live: " + p.dump());
        for (const bool producer : {false, true}) {
            set_view(producer);
            std::vector<TextRun> runs = text_runs(island(), overlay_->web_view());
            const std::vector<TextRun> chat_runs = text_runs(chat(), chat_view());
            ASSERT_GT(chat_runs.size(), 6u);
            runs.insert(runs.end(), chat_runs.begin(), chat_runs.end());
            for (const TextRun& run : runs)
                if (run.size < 12)
                    problems.push_back(language + ": \"" + run.text + "\" (" + run.where + ") at " +
                                       std::to_string(run.size) + " px");
        }
        set_view(false);
        // The chat's messages are what the panel is read for.
        for (const Json& size : js_json(chat(),
                                        "Array.prototype.map.call(document.querySelectorAll('#feed .message'),"
                                        "function(e){return parseFloat(getComputedStyle(e).fontSize);})"))
            if (size.get<double>() < 14) problems.push_back(language + ": chat message at " + size.dump() + " px");
    }
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    EXPECT_TRUE(problems.empty()) << all;
}

// The program's own menus, opened from the gear over a white game: dark
// like the pill, every row (the information rows too) at 4.5:1 or more, the
// text at 14 px, the highlighted row in the island's accent; the submenus
// look the same.
TEST_F(IslandLegibilityTest, TheProgramsMenusWearTheIslandsLook) {
    show_backdrop(solid(Qt::white));
    QMenu* app_menu = OverlayTrayMenu::of(*overlay_).app_menu();
    ASSERT_NE(app_menu, nullptr);
    const Json gear = js_json(island(),
                              "(function(){var r=document.getElementById('gear').getBoundingClientRect();"
                              "return [r.left+r.width/2, r.bottom];})()");
    OverlayTrayMenu::of(*overlay_).show_app_menu(gear[0].get<double>(), gear[1].get<double>());
    ASSERT_TRUE(wait_until([&] { return app_menu->isVisible() && app_menu->windowHandle()->isExposed(); }));
    std::vector<std::string> problems;
    const QColor accent(0x5a, 0x38, 0xef);  // the island's buttons under the pointer
    const auto judge = [&](QMenu* menu, const std::string& name) {
        EXPECT_EQ(menu->styleSheet(), island_menu_style_sheet()) << name;
        EXPECT_GE(QFontInfo(menu->font()).pixelSize(), 14) << name;
        std::vector<TextRun> rows;
        for (QAction* a : menu->actions())
            if (a->isVisible() && !a->isSeparator() && !a->text().isEmpty())
                rows.push_back(
                    {a->text().toStdString(), name, 0,
                     QRect(menu->mapToGlobal(menu->actionGeometry(a).topLeft()), menu->actionGeometry(a).size())});
        ASSERT_GT(rows.size(), 0u) << name;
        // The first row that can be chosen, highlighted as the pointer would.
        QAction* hovered = nullptr;
        for (QAction* a : menu->actions())
            if (a->isVisible() && a->isEnabled() && !a->isSeparator() && !a->menu()) {
                hovered = a;
                break;
            }
        if (hovered) menu->setActiveAction(hovered);
        QImage steady;
        wait_until([&] {
            process_events_for(100);
            const QImage again = grab_screen();
            const bool same = same_pixels(again, steady, rows);
            steady = again;
            return same;
        });
        save(steady, "menu-" + name);
        const QRect frame = menu->frameGeometry();
        EXPECT_LT(luminance(steady.pixel(frame.left() + 3, frame.top() + 3)), 0.02) << name << ": not dark";
        for (const TextRun& row : rows) {
            const QRect ink = ink_box(steady, row.box);
            const Measure m = ink.isNull() ? Measure{} : measure(steady, ink);
            if (m.ratio < AA_FLOOR)
                problems.push_back(name + ": \"" + row.text + "\" " + std::to_string(m.ratio) + ":1 in " +
                                   std::to_string(ink.x()) + "," + std::to_string(ink.y()) + " " +
                                   std::to_string(ink.width()) + "x" + std::to_string(ink.height()));
        }
        if (hovered) {
            const QRect r = menu->actionGeometry(hovered).translated(menu->mapToGlobal(QPoint(0, 0)));
            const QColor seen(steady.pixel(r.left() + 4, r.center().y()));
            EXPECT_LE(std::abs(seen.red() - accent.red()) + std::abs(seen.green() - accent.green()) +
                          std::abs(seen.blue() - accent.blue()),
                      12)
                << name << ": highlighted row in " << seen.name().toStdString();
        }
    };
    judge(app_menu, "app");
    for (QAction* a : app_menu->actions()) {
        QMenu* sub = a->menu();
        if (!sub || sub->actions().isEmpty()) continue;
        const std::string name = a->text().toStdString();
        sub->popup(app_menu->mapToGlobal(app_menu->actionGeometry(a).topRight()));
        ASSERT_TRUE(wait_until([&] { return sub->isVisible() && sub->windowHandle()->isExposed(); })) << name;
        judge(sub, name);
        sub->close();
    }
    app_menu->close();
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    EXPECT_TRUE(problems.empty()) << all;
}

}  // namespace

}  // namespace stelvane
