#pragma once
// The island window's shape on a desktop without a compositing manager. X11
// cannot blend a translucent window there: every transparent pixel of the
// island's 1100-pixel-wide window shows black over the game. It can shape
// one, though, so while nobody owns the screen's compositor selection the
// window is cut down to the visible parts of its page (the pill, the gear
// menu, the toast, the producer panel, the live cards) and the rest of its
// rectangle shows what lies below and passes the clicks. With a compositor
// the window stays unshaped. The mode follows the compositor (checked about
// once a second on the pointer tick), the parts follow the page: the page
// reports its painted boxes itself whenever they change (island_paint_watch),
// and the shape reads them from the page only at the moments it knows they
// may have changed (a new page, a new mode) or, for a page that does not
// report, on every pointer tick. A change of the window's size re-cuts the
// last boxes. Every change of mode is logged once. Whatever cannot be read
// or applied leaves the window unshaped: black where it is empty, but whole
// and usable.
//
// When the page's renderer ends, the window shows nothing at all (a shape
// that covers no pixel and the web view hidden, with or without a
// compositor: the dead page paints white, or black, over the game) until
// the next page has loaded and answered with boxes of its own; the shape is
// then made from that page only.
// User-interface thread only.
#include <QPointer>
#include <QRegion>
#include <QSize>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "island/window/island_window_host.h"

class QObject;

namespace stelvane {

// A visible box of the page in CSS pixels, with its corner radius.
struct IslandShapeBox {
    double x = 0, y = 0, w = 0, h = 0, radius = 0;
};

// The page script that lists the visible boxes as [[x, y, w, h, radius], ...]:
// every element that paints a background, a border or an image, clipped by
// the ancestors that clip their overflow.
std::string island_shape_script();
// The boxes of a result of that script; nullopt when the result is not such a list.
std::optional<std::vector<IslandShapeBox>> island_shape_boxes(const Json& result);
// The window region of the boxes: CSS pixels divided by the page's scale
// (page pixels per window pixel), rounded corners, clipped to the window.
QRegion island_shape_region(const std::vector<IslandShapeBox>& boxes, double scale_x, double scale_y, QSize window);

class IslandWindowShape final {
public:
    enum class Mode { unknown, composited, shaped, unshaped_no_shape, unshaped_no_answer };

    // `css_scale` gives the page pixels per window pixel (x, y).
    IslandWindowShape(IslandWindowHost& overlay, std::function<std::pair<double, double>()> css_scale);
    ~IslandWindowShape();
    IslandWindowShape(const IslandWindowShape&) = delete;
    IslandWindowShape& operator=(const IslandWindowShape&) = delete;

    // One pointer tick.
    void tick();
    // Whether the ticks do more than watch the compositor: a shaped page that
    // does not report its boxes, a new page awaited after a renderer's end.
    bool needs_ticks() const { return (mode_ == Mode::shaped && !page_reports_) || (page_gone_ && new_page_loaded_); }
    // Asks about the compositor now, between the ticks' own questions.
    void recheck_compositor() {
        if (overlay_) check_compositor();
    }
    // The page's own report of its painted boxes (a result of the shape
    // script), sent when they changed. From the first one on, the document
    // is not read on the pointer's ticks any more.
    void page_painted(const Json& boxes);
    // The current document reports its boxes.
    bool page_reports() const { return page_reports_; }
    // The window changed size or the page its content: the input region
    // follows the window and, while shaped, the page's parts are read now.
    void content_changed();
    // The overlay got a new native window (a move to another X screen).
    void native_window_changed();
    // The overlay is being shown.
    void window_shown();
    // The page's renderer ended / a page finished loading.
    void page_gone();
    void page_loaded(bool ok);
    // True from a renderer's end until the next page has shown its boxes.
    bool waiting_for_page() const { return page_gone_; }
    // While waiting for a page the window is fully transparent (a
    // compositing manager draws it whatever its shape); an opacity asked for
    // meanwhile is kept for the new page and true is returned.
    bool hold_opacity(double opacity);
    // The page's answers taken so far, read or reported (a test waits for them).
    int answers() const { return answers_; }
    // Reads of the page sent so far.
    int reads() const { return reads_; }

    Mode mode() const { return mode_; }
    // The region last given to the window (empty while unshaped).
    const QRegion& region() const { return region_; }

    static const char* mode_line(Mode mode);

private:
    void check_compositor();
    void set_mode(Mode mode);
    void read_page();
    void apply(const QRegion& region);
    void answered(const Json& result);
    void apply_boxes(const std::vector<IslandShapeBox>& boxes);

    IslandHostPointer overlay_;
    std::function<std::pair<double, double>()> css_scale_;
    // The overlay's child: the overlay's tear-down may delete it before this object.
    QPointer<QObject> resize_filter_;
    Mode mode_ = Mode::unknown;
    int ticks_ = 0;
    bool reading_ = false;
    bool read_again_ = false;
    std::uint64_t page_serial_ = 0;  // one per document: answers of an earlier one are dropped
    bool page_gone_ = false;
    bool new_page_loaded_ = false;
    bool view_hidden_ = false;                 // the web view, hidden by page_gone()
    std::optional<double> opacity_after_gap_;  // the window's opacity, given back when the new page shows
    int answers_ = 0;
    int reads_ = 0;
    bool page_reports_ = false;
    // The boxes the region was last cut from, kept to re-cut it for a new window size.
    std::optional<std::vector<IslandShapeBox>> last_boxes_;
    bool input_warning_logged_ = false;
    QRegion region_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace stelvane
