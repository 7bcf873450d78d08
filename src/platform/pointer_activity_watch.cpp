/*
 * Turns X server events and the toolkit's input events into two signals. open_x11 builds the
 * connection and selects the compositor events for good, while pointer events are selected only
 * between arm() and fire(). Socket readiness leads to read_events and the application-wide event
 * filter leads straight to fire(); whichever sees the pointer first disarms the watch, so the
 * other finds armed_ false. Builds without XCB get stubs, and open_x11 then returns null.
 */
#include "platform/pointer_activity_watch.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/log.h"

#ifdef STELVANE_HAVE_XCB
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>
#endif

namespace stelvane {

#ifdef STELVANE_HAVE_XCB
// When open_x11 gives up halfway it just drops this object, which releases whatever was set so
// far.
struct PointerActivityWatch::X11 {
    xcb_connection_t* connection = nullptr;
    std::vector<xcb_window_t> roots;
    std::uint8_t xinput_opcode = 0;
    // Zero when the server has no XFixes: no compositor reports then.
    std::uint8_t xfixes_first_event = 0;
    QSocketNotifier* notifier = nullptr;

    ~X11() {
        // The notifier watches the connection's descriptor, so it goes before the disconnect
        // closes it.
        delete notifier;
        if (connection) xcb_disconnect(connection);
    }
};

namespace {

bool has_xinput2(xcb_connection_t* c, std::uint8_t* opcode) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
    if (!ext || !ext->present) return false;
    // Raw events came with 2.0; 2.2 is what today's servers speak.
    xcb_input_xi_query_version_reply_t* version =
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
    if (!version) return false;
    const bool ok = version->major_version >= 2;
    std::free(version);
    *opcode = ext->major_opcode;
    return ok;
}

// Follows every screen's compositor selection; the first event number of
// XFixes, or zero when the server has none.
std::uint8_t watch_compositor_selections(xcb_connection_t* c, const std::vector<xcb_window_t>& roots) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!ext || !ext->present) return 0;
    // XFixes expects a client to state its version before other requests; the version in the
    // answer is not looked at.
    xcb_xfixes_query_version_reply_t* version =
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 1, 0), nullptr);
    if (!version) return 0;
    std::free(version);
    for (std::size_t i = 0; i < roots.size(); ++i) {
        // Screen i has a selection of its own: _NET_WM_CM_S0 for the first root, _NET_WM_CM_S1 for
        // the second.
        const std::string name = "_NET_WM_CM_S" + std::to_string(i);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
        if (!atom) return 0;
        const xcb_atom_t selection = atom->atom;
        std::free(atom);
        xcb_xfixes_select_selection_input(c, roots[i], selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
    return ext->first_event;
}

}  // namespace

std::unique_ptr<PointerActivityWatch> PointerActivityWatch::open_x11() {
    auto x11 = std::make_unique<X11>();
    x11->connection = xcb_connect(nullptr, nullptr);
    // xcb_connect hands back an object even when it fails, so the error has to be asked for; X11's
    // destructor disconnects it either way.
    if (xcb_connection_has_error(x11->connection)) {
        log_warning("[MOUSE] ⚠️ Sin conexión propia al servidor X: el puntero se sigue consultando sin pausa");
        return nullptr;
    }
    if (!has_xinput2(x11->connection, &x11->xinput_opcode)) {
        log_warning("[MOUSE] ⚠️ El servidor X no tiene XInput2: el puntero se sigue consultando sin pausa");
        return nullptr;
    }
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x11->connection)); it.rem;
         xcb_screen_next(&it))
        x11->roots.push_back(it.data->root);
    x11->xfixes_first_event = watch_compositor_selections(x11->connection, x11->roots);
    if (!x11->xfixes_first_event)
        log_warning("[MOUSE] ⚠️ El servidor X no tiene XFixes: el compositor se sigue consultando con el puntero");
    // Requests sit in XCB's output buffer until flushed; without this the server might not learn
    // of the selections and no event would come.
    xcb_flush(x11->connection);
    return std::unique_ptr<PointerActivityWatch>(new PointerActivityWatch(std::move(x11)));
}

PointerActivityWatch::PointerActivityWatch(std::unique_ptr<X11> x11) : x11_(std::move(x11)) {
    x11_->notifier = new QSocketNotifier(xcb_get_file_descriptor(x11_->connection), QSocketNotifier::Read);
    connect(x11_->notifier, &QSocketNotifier::activated, this, [this] { read_events(); });
}

PointerActivityWatch::~PointerActivityWatch() {
    if (armed_ && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

bool PointerActivityWatch::watches_compositor() const {
    return x11_->xfixes_first_event != 0;
}

// The request reads the mask words directly behind the header, hence the struct; the 1 is the
// count of 32-bit words. Selecting again replaces the previous mask, so zero bits end the reports.
void PointerActivityWatch::select_pointer_events(bool on) {
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           on ? std::uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                              XCB_INPUT_XI_EVENT_MASK_MOTION)
              : 0u};
    for (const xcb_window_t root : x11_->roots) xcb_input_xi_select_events(x11_->connection, root, 1, &mask.head);
    xcb_flush(x11_->connection);
}

void PointerActivityWatch::read_events() {
    // Drained until empty, because events XCB has already taken off the socket would not wake the
    // notifier again. On an armed watch, 40 motions and one selection change in a batch give one
    // activity() and one compositor_changed().
    bool pointer = false, compositor = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(x11_->connection)) {
        // The top bit marks events sent by another client through SendEvent; it is not part of the
        // type.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_GE_GENERIC) {
            const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            if (ge->extension == x11_->xinput_opcode) pointer = true;
        } else if (x11_->xfixes_first_event && type == x11_->xfixes_first_event + XCB_XFIXES_SELECTION_NOTIFY) {
            compositor = true;
        }
        std::free(event);
    }
    if (xcb_connection_has_error(x11_->connection)) {
        // The server went away; the program ends with it, and nothing is left to read.
        x11_->notifier->setEnabled(false);
        return;
    }
    // Events of a selection already undone still come in; only an armed watch reports.
    if (pointer && armed_) fire();
    if (compositor) emit compositor_changed();
}
#else
struct PointerActivityWatch::X11 {};

std::unique_ptr<PointerActivityWatch> PointerActivityWatch::open_x11() {
    return nullptr;
}

PointerActivityWatch::PointerActivityWatch(std::unique_ptr<X11> x11) : x11_(std::move(x11)) {}

PointerActivityWatch::~PointerActivityWatch() = default;

bool PointerActivityWatch::watches_compositor() const {
    return false;
}

void PointerActivityWatch::select_pointer_events(bool) {}

void PointerActivityWatch::read_events() {}
#endif

void PointerActivityWatch::arm() {
    if (armed_) return;
    armed_ = true;
    select_pointer_events(true);
    // Over the program's own windows the toolkit takes the pointer's events.
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

// Disarms before emitting, so a slot may call arm() from within activity() and start a new round.
// While disarmed it does nothing, which absorbs a second source reporting the same move.
void PointerActivityWatch::fire() {
    if (!armed_) return;
    armed_ = false;
    select_pointer_events(false);
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
    emit activity();
}

// Watches without consuming: the base class returns false, so the event still reaches its
// receiver. Enter and Leave matter because widgets without mouse tracking get no MouseMove while
// no button is down.
bool PointerActivityWatch::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::Wheel:
        case QEvent::TabletMove:
            fire();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace stelvane
