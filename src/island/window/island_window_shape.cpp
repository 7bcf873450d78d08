#include "island/window/island_window_shape.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "app/ui/chat_widget_shape.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/py_values.h"
#include "island/page/island_js_result.h"
#include "island/window/island_window_host.h"
#include "platform/native_windows.h"

namespace stelvane {

namespace {

// The compositor is asked on every fifth pointer tick: about once a second.
constexpr int COMPOSITOR_CHECK_TICKS = 5;

// A shape that covers no pixel of the window (Qt takes an empty region for
// "no shape at all", the whole window).
QRegion nothing_shown() {
    return QRegion(-2, -2, 1, 1);
}

class IslandShapeResizeFilter final : public QObject {
public:
    IslandShapeResizeFilter(QObject* parent, IslandWindowShape& shape) : QObject(parent), shape_(shape) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != parent()) return false;
        if (event->type() == QEvent::Resize) guarded("island shape resize", [&] { shape_.content_changed(); });
        if (event->type() == QEvent::WinIdChange)
            guarded("island shape window", [&] { shape_.native_window_changed(); });
        if (event->type() == QEvent::Show) guarded("island shape show", [&] { shape_.window_shown(); });
        return false;
    }

private:
    IslandWindowShape& shape_;
};

}  // namespace

std::string island_shape_script() {
    return R"JS((function(){
function alpha(c){
  var m=/rgba?\(([^)]*)\)/.exec(c||'');
  if(!m) return (c&&c!=='transparent')?1:0;
  var p=m[1].split(/[\s,\/]+/).filter(function(s){return s.length>0;});
  if(p.length<4) return 1;
  var a=parseFloat(p[3]); if(p[3].indexOf('%')>=0) a=a/100;
  return isNaN(a)?0:a;
}
function border(cs){
  var sides=['Top','Right','Bottom','Left'];
  for(var i=0;i<sides.length;i++){
    if(parseFloat(cs['border'+sides[i]+'Width'])>0&&cs['border'+sides[i]+'Style']!=='none'&&alpha(cs['border'+sides[i]+'Color'])>0.01) return true;
  }
  return false;
}
var MEDIA={IMG:1,svg:1,SVG:1,CANVAS:1,VIDEO:1};
var out=[],all=document.body?document.body.getElementsByTagName('*'):[];
for(var i=0;i<all.length;i++){
  var el=all[i];
  if(el.namespaceURI==='http://www.w3.org/2000/svg'&&el.tagName.toLowerCase()!=='svg') continue;
  var cs=getComputedStyle(el);
  if(cs.display==='none'||cs.visibility!=='visible'||parseFloat(cs.opacity)<0.01) continue;
  if(!(alpha(cs.backgroundColor)>0.01||(cs.backgroundImage&&cs.backgroundImage!=='none')||border(cs)||MEDIA[el.tagName])) continue;
  var r=el.getBoundingClientRect(),x1=r.left,y1=r.top,x2=r.right,y2=r.bottom,gone=false,pos=cs.position;
  for(var a=el.parentElement;a&&a!==document.documentElement;a=a.parentElement){
    var as=getComputedStyle(a);
    if(parseFloat(as.opacity)<0.01){gone=true;break;}
    // Only the ancestors that hold the box clip it: a fixed box is held by
    // the viewport (or a transformed ancestor), an absolute one by the
    // nearest positioned ancestor.
    var holds=as.transform!=='none'||(pos==='fixed'?false:(pos==='absolute'?as.position!=='static':true));
    if(!holds) continue;
    if(as.overflowX!=='visible'||as.overflowY!=='visible'){
      var b=a.getBoundingClientRect();
      x1=Math.max(x1,b.left);y1=Math.max(y1,b.top);x2=Math.min(x2,b.right);y2=Math.min(y2,b.bottom);
    }
    pos=as.position;
  }
  if(gone||x2-x1<1||y2-y1<1) continue;
  var rs=cs.borderTopLeftRadius||'0',rv=parseFloat(rs)||0;
  if(rs.indexOf('%')>=0) rv=Math.min(r.width,r.height)*rv/100;
  out.push([x1,y1,x2-x1,y2-y1,rv]);
}
return out;})())JS";
}

std::optional<std::vector<IslandShapeBox>> island_shape_boxes(const Json& result) {
    if (!result.is_array()) return std::nullopt;
    std::vector<IslandShapeBox> boxes;
    for (const Json& item : result) {
        if (!item.is_array() || item.size() != 5) return std::nullopt;
        double v[5];
        for (std::size_t i = 0; i < 5; ++i) {
            if (!item[i].is_number()) return std::nullopt;
            v[i] = item[i].get<double>();
            if (!std::isfinite(v[i])) return std::nullopt;
        }
        if (v[2] <= 0 || v[3] <= 0) continue;
        boxes.push_back({v[0], v[1], v[2], v[3], std::max(0.0, v[4])});
    }
    return boxes;
}

QRegion island_shape_region(const std::vector<IslandShapeBox>& boxes, double scale_x, double scale_y, QSize window) {
    if (!(scale_x > 0) || !(scale_y > 0)) scale_x = scale_y = 1.0;
    const QRect bounds(QPoint(0, 0), window);
    QRegion region;
    for (const IslandShapeBox& box : boxes) {
        // Outwards to whole pixels, so the box's edge pixels are never cut.
        const double left = std::floor(box.x / scale_x), top = std::floor(box.y / scale_y);
        const double right = std::ceil((box.x + box.w) / scale_x), bottom = std::ceil((box.y + box.h) / scale_y);
        const QRect rect = QRect(QPoint(static_cast<int>(std::max(-1.0, std::min(left, 1e6))),
                                        static_cast<int>(std::max(-1.0, std::min(top, 1e6)))),
                                 QPoint(static_cast<int>(std::max(-1.0, std::min(right, 1e6))) - 1,
                                        static_cast<int>(std::max(-1.0, std::min(bottom, 1e6))) - 1))
                               .intersected(bounds);
        if (rect.isEmpty()) continue;
        const int radius = static_cast<int>(std::lround(std::min(box.radius / scale_x, 1e6)));
        region = region.united(_rounded_region(rect, radius));
    }
    return region.intersected(bounds);
}

IslandWindowShape::IslandWindowShape(IslandWindowHost& overlay, std::function<std::pair<double, double>()> css_scale)
    : overlay_(&overlay), css_scale_(std::move(css_scale)) {
    resize_filter_ = new IslandShapeResizeFilter(&overlay.island_window(), *this);
    overlay.island_window().installEventFilter(resize_filter_);
    if (QWebEngineView* view = overlay.web_view()) {
        std::weak_ptr<bool> alive = alive_;
        QObject::connect(view->page(), &QWebEnginePage::renderProcessTerminated, resize_filter_, [this, alive] {
            if (!alive.expired()) guarded("island shape renderer end", [&] { page_gone(); });
        });
        QObject::connect(view, &QWebEngineView::loadFinished, resize_filter_, [this, alive](bool ok) {
            if (!alive.expired()) guarded("island shape page load", [&] { page_loaded(ok); });
        });
    }
}

IslandWindowShape::~IslandWindowShape() {
    // The filter is the overlay's child; when the overlay (or its tear-down of
    // its children) goes first it takes the filter with it.
    if (overlay_ && resize_filter_) {
        overlay_->island_window().removeEventFilter(resize_filter_);
        delete resize_filter_.data();
    }
}

const char* IslandWindowShape::mode_line(Mode mode) {
    switch (mode) {
        case Mode::composited:
            return "[WINDOW_SHAPE] Compositor activo: la isla se dibuja translúcida, sin recorte";
        case Mode::shaped:
            return "[WINDOW_SHAPE] Sin compositor: la ventana de la isla se recorta a su contenido visible";
        case Mode::unshaped_no_shape:
            return "[WINDOW_SHAPE] ⚠️ Sin compositor y sin extensión SHAPE: la isla queda sin recortar";
        case Mode::unshaped_no_answer:
            return "[WINDOW_SHAPE] ⚠️ No se pudo saber si hay compositor: la isla queda sin recortar";
        case Mode::unknown:
            break;
    }
    return "";
}

void IslandWindowShape::tick() {
    if (!overlay_) return;
    if (ticks_++ % COMPOSITOR_CHECK_TICKS == 0) check_compositor();
    // A page that reports its boxes is not asked for them: each read wakes its renderer.
    if (needs_ticks()) read_page();
}

void IslandWindowShape::page_painted(const Json& boxes) {
    if (!overlay_) return;
    page_reports_ = true;
    // While a new page replaces a gone one, its reads decide when it shows.
    if (page_gone_) return;
    ++answers_;
    const std::optional<std::vector<IslandShapeBox>> list = island_shape_boxes(boxes);
    // An empty report (a page between two layouts) says nothing of what is shown.
    if (mode_ != Mode::shaped || !list || list->empty()) return;
    apply_boxes(*list);
}

void IslandWindowShape::apply_boxes(const std::vector<IslandShapeBox>& boxes) {
    last_boxes_ = boxes;
    const auto [sx, sy] = css_scale_ ? css_scale_() : std::make_pair(1.0, 1.0);
    apply(island_shape_region(boxes, sx, sy, overlay_->island_window().size()));
}

void IslandWindowShape::page_gone() {
    if (!overlay_) return;
    // Whatever the old page still answers describes a document that is gone.
    ++page_serial_;
    reading_ = false;
    read_again_ = false;
    new_page_loaded_ = false;
    page_reports_ = false;
    last_boxes_.reset();
    const bool first_end = !page_gone_;
    page_gone_ = true;
    // A compositing manager may draw the window whatever its shape (xcompmgr
    // does), from what was last painted into it: the dead view, black, goes
    // and the translucent window is painted empty before it is shaped to
    // nothing (a window shaped to nothing is not painted any more). Under a
    // compositor the empty paint still comes out opaque (black), so the
    // window is made fully transparent until the new page shows.
    if (!opacity_after_gap_) {
        opacity_after_gap_ = overlay_->island_window().windowOpacity();
        overlay_->island_window().setWindowOpacity(0.0);
    }
    if (QWebEngineView* view = overlay_->web_view(); view && !view->isHidden()) {
        view->hide();
        view_hidden_ = true;
    }
    overlay_->island_window().repaint();
    apply(nothing_shown());
    // What the line says is true once it is written: the window system has
    // taken the empty shape and the transparency, not only been sent them.
    QGuiApplication::sync();
    if (first_end) log_info("[WINDOW_SHAPE] La página de la isla terminó: la ventana no muestra nada hasta la próxima");
}

bool IslandWindowShape::hold_opacity(double opacity) {
    if (!opacity_after_gap_) return false;
    opacity_after_gap_ = opacity;
    return true;
}

void IslandWindowShape::page_loaded(bool ok) {
    if (!overlay_ || !ok) return;
    ++page_serial_;
    reading_ = false;
    read_again_ = false;
    // The new document reports once its watcher is in; until then it is read.
    page_reports_ = false;
    last_boxes_.reset();
    if (!page_gone_) {
        if (mode_ == Mode::shaped) read_page();
        return;
    }
    new_page_loaded_ = true;
    read_page();
}

void IslandWindowShape::content_changed() {
    if (!overlay_) return;
    if (!native_windows().follow_window_size(&overlay_->island_window()) && !input_warning_logged_) {
        input_warning_logged_ = true;
        log_warning("[WINDOW_SHAPE] ⚠️ La región de entrada no siguió al nuevo tamaño de la ventana");
    }
    if (mode_ != Mode::shaped) return;
    // The page's boxes stay where they are when only the window grows or
    // shrinks; a page that reports them says so itself when they move.
    if (page_reports_ && last_boxes_ && !page_gone_) {
        apply_boxes(*last_boxes_);
    } else {
        read_page();
    }
}

void IslandWindowShape::native_window_changed() {
    if (!overlay_) return;
    // A window re-created on another screen: that screen may have a
    // compositor or not, and the shape goes onto the new window.
    // The widget skips a mask equal to the one it keeps, so the new native
    // window gets it only after the kept one is cleared.
    const QRegion region = region_;
    if (!region.isEmpty()) {
        overlay_->island_window().clearMask();
        overlay_->island_window().setMask(region);
    }
    ticks_ = 0;
}

void IslandWindowShape::check_compositor() {
    NativeWindows& native = native_windows();
    if (native.system() != WindowSystem::X11) return;  // blended by the system, or nothing to shape with
    if (!overlay_->island_window().windowHandle() || !overlay_->island_window().windowHandle()->handle()) return;
    const std::optional<bool> compositing = native.compositing_manager_running(&overlay_->island_window());
    if (!compositing) {
        set_mode(Mode::unshaped_no_answer);
    } else if (*compositing) {
        set_mode(Mode::composited);
    } else {
        set_mode(native.can_shape_windows() ? Mode::shaped : Mode::unshaped_no_shape);
    }
}

void IslandWindowShape::window_shown() {
    // Decided before the window is first drawn, not at the next tick.
    if (overlay_ && mode_ == Mode::unknown) check_compositor();
}

void IslandWindowShape::set_mode(Mode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    if (mode == Mode::shaped || mode == Mode::composited) {
        log_info(mode_line(mode));
    } else {
        log_warning(mode_line(mode));
    }
    if (page_gone_) return;  // the next page's first answer decides
    if (mode == Mode::shaped) {
        // Until the page says what it paints the window shows none of it:
        // an unshaped window without a compositor is an opaque slab.
        if (last_boxes_) {
            apply_boxes(*last_boxes_);
        } else {
            apply(nothing_shown());
        }
        read_page();
    } else {
        apply(QRegion());
    }
}

void IslandWindowShape::read_page() {
    if (!overlay_ || !overlay_->page_loaded() || !overlay_->_webview_available()) return;
    if (page_gone_ && !new_page_loaded_) return;
    // One read at a time; a change during a read asks for one more after it.
    if (reading_) {
        read_again_ = true;
        return;
    }
    reading_ = true;
    ++reads_;
    IslandHostPointer guard = overlay_;
    std::weak_ptr<bool> alive = alive_;
    IslandWindowShape* self = this;
    const std::uint64_t serial = page_serial_;
    overlay_->web_view()->page()->runJavaScript(
        QString::fromStdString(island_shape_script()), [guard, alive, self, serial](const QVariant& value) {
            // A page that goes away answers its pending scripts with nothing; so may one outliving this shape.
            if (!guard || alive.expired() || serial != self->page_serial_) return;
            guarded("island shape", [&] { self->answered(js_result_to_json(value)); });
        });
}

void IslandWindowShape::answered(const Json& result) {
    ++answers_;
    reading_ = false;
    const bool again = read_again_;
    read_again_ = false;
    const std::optional<std::vector<IslandShapeBox>> boxes = island_shape_boxes(result);
    // An empty answer (a page between two layouts, a document without its
    // island yet) says nothing of what is shown: the shape stays as it is.
    const bool shown = boxes && !boxes->empty();
    if (page_gone_) {
        if (!shown) return;
        if (view_hidden_) {
            // The view paints the new page once shown; the next answer, a
            // tick later, lets the window show it.
            view_hidden_ = false;
            if (QWebEngineView* view = overlay_->web_view()) view->show();
            return;
        }
        page_gone_ = false;
        new_page_loaded_ = false;
        if (opacity_after_gap_) {
            overlay_->island_window().setWindowOpacity(*opacity_after_gap_);
            opacity_after_gap_.reset();
        }
        log_info("[WINDOW_SHAPE] La nueva página de la isla se muestra");
        if (mode_ != Mode::shaped) {
            apply(QRegion());
            return;
        }
    }
    if (mode_ != Mode::shaped) return;
    if (shown) apply_boxes(*boxes);
    if (again) read_page();
}

void IslandWindowShape::apply(const QRegion& region) {
    if (!overlay_ || region == region_) return;
    region_ = region;
    // An empty region is Qt's "no mask": the whole window again.
    if (region.isEmpty()) {
        overlay_->island_window().clearMask();
    } else {
        overlay_->island_window().setMask(region);
    }
}

}  // namespace stelvane
