#include "platform/native_windows.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <mutex>
#include <stdexcept>
#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
#elif defined(STELVANE_HAVE_XCB)
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

#include "platform/pointer_activity_watch.h"
#include "platform/service_slot.h"

namespace stelvane {

namespace {

#ifdef Q_OS_WIN
std::string last_error_text() {
    return "error " + std::to_string(GetLastError());
}

class WindowsNativeWindows final : public NativeWindows {
public:
    WindowSystem system() const override { return WindowSystem::Windows; }
    bool has_stacking() const override { return true; }

    bool set_mouse_transparent(QWidget* window, bool transparent) override {
        const HWND hwnd = reinterpret_cast<HWND>(window->winId());
        LONG style = GetWindowLong(hwnd, GWL_EXSTYLE);
        style = transparent ? (style | WS_EX_TRANSPARENT) : (style & ~WS_EX_TRANSPARENT);
        SetLastError(0);
        return SetWindowLong(hwnd, GWL_EXSTYLE, style) != 0 || GetLastError() == 0;
    }
    void set_topmost(QWidget* window, bool topmost) override {
        const HWND hwnd = reinterpret_cast<HWND>(window->winId());
        if (!SetWindowPos(hwnd, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                          SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
            throw std::runtime_error(last_error_text());
    }
    std::optional<bool> is_topmost(QWidget* window) override {
        const HWND hwnd = reinterpret_cast<HWND>(window->winId());
        return (GetWindowLong(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    }
    std::optional<NativeStyleReadout> read_styles(std::uint64_t handle) override {
        const HWND hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
        NativeStyleReadout out;
        out.ex_style = static_cast<std::uint64_t>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
        COLORREF key = 0;
        BYTE alpha = 0;
        DWORD flags = 0;
        if (GetLayeredWindowAttributes(hwnd, &key, &alpha, &flags))
            out.layered = LayeredWindowAttributes{alpha, static_cast<std::uint32_t>(key), flags};
        DWORD affinity = 0;
        if (GetWindowDisplayAffinity(hwnd, &affinity)) out.display_affinity = affinity;
        return out;
    }
};
#endif

// X11 through Qt's xcb window: the window flags of a created QWindow are
// applied to the live native window (Qt sets an empty input shape for
// WindowTransparentForInput and sends _NET_WM_STATE for WindowStaysOnTopHint)
// without the re-creation that QWidget::setWindowFlags does, so the web
// view, the window's position and its other native state survive the switch.
class QtWindowNativeWindows : public NativeWindows {
public:
    WindowSystem system() const override { return WindowSystem::Other; }
    bool has_stacking() const override { return false; }

    bool set_mouse_transparent(QWidget* window, bool transparent) override {
        QWindow* handle = window ? window->windowHandle() : nullptr;
        if (!handle) return false;
        handle->setFlag(Qt::WindowTransparentForInput, transparent);
        return handle->flags().testFlag(Qt::WindowTransparentForInput) == transparent;
    }
    void set_topmost(QWidget* window, bool topmost) override {
        QWindow* handle = window ? window->windowHandle() : nullptr;
        if (!handle) throw std::runtime_error("la ventana no tiene ventana nativa");
        handle->setFlag(Qt::WindowStaysOnTopHint, topmost);
    }
    std::optional<bool> is_topmost(QWidget*) override { return std::nullopt; }
    std::optional<NativeStyleReadout> read_styles(std::uint64_t) override { return std::nullopt; }
};

#if !defined(Q_OS_WIN) && defined(STELVANE_HAVE_XCB)
class X11NativeWindows final : public QtWindowNativeWindows {
public:
    WindowSystem system() const override { return WindowSystem::X11; }
    bool has_stacking() const override { return true; }

    // Qt's input transparency on X11 does two things: an empty input shape,
    // so clicks reach the window below, and an event mask without key
    // events. The second is a keyboard cut, not a mouse one: a window that
    // has the focus (the island composer being typed into while the pointer
    // rests elsewhere) would get no key at all. The key events go back into
    // the mask; the empty input shape alone keeps the clicks passing through.
    bool set_mouse_transparent(QWidget* window, bool transparent) override {
        if (!QtWindowNativeWindows::set_mouse_transparent(window, transparent)) return false;
        if (transparent) keep_key_events(static_cast<xcb_window_t>(window->windowHandle()->winId()));
        return true;
    }

    // Qt gives a window that takes the mouse again an input region of the
    // size the window has at that moment and keeps it when the window grows:
    // the part below the old height would pass its clicks to the window
    // underneath. Switching through transparent and back has Qt set the
    // region again, at the window's new size.
    bool follow_window_size(QWidget* window) override {
        QWindow* handle = window ? window->windowHandle() : nullptr;
        if (!handle || !handle->handle()) return false;
        if (handle->flags().testFlag(Qt::WindowTransparentForInput)) return true;
        handle->setFlag(Qt::WindowTransparentForInput, true);
        handle->setFlag(Qt::WindowTransparentForInput, false);
        return !handle->flags().testFlag(Qt::WindowTransparentForInput);
    }

    // Opened once: without XInput2 the reason is logged the first time only.
    PointerActivityWatch* pointer_activity_watch() override {
        if (!watch_tried_) {
            watch_tried_ = true;
            watch_ = PointerActivityWatch::open_x11();
        }
        return watch_.get();
    }

    std::optional<bool> compositing_manager_running(QWidget* window) override {
        xcb_connection_t* c = connection();
        QWindow* handle = window ? window->windowHandle() : nullptr;
        if (!c || !handle || !handle->handle()) return std::nullopt;
        // Asked about once a second: the window's screen and the selection's
        // atom are kept, so that only the owner is asked each time.
        const auto window_id = static_cast<xcb_window_t>(handle->winId());
        if (window_id != cm_window_ || c != cm_connection_ || !cm_selection_) {
            const int screen = screen_number(c, window_id);
            if (screen < 0) return std::nullopt;
            const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
            const xcb_atom_t found = atom(c, name.c_str());
            if (!found) return std::nullopt;
            cm_window_ = window_id;
            cm_connection_ = c;
            cm_selection_ = found;
        }
        const xcb_atom_t selection = cm_selection_;
        xcb_get_selection_owner_reply_t* reply =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
        if (!reply) return std::nullopt;
        const bool owned = reply->owner != XCB_NONE;
        std::free(reply);
        return owned;
    }

    bool can_shape_windows() override {
        xcb_connection_t* c = connection();
        if (!c) return false;
        static const char name[] = "SHAPE";
        xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
            c, xcb_query_extension(c, static_cast<std::uint16_t>(sizeof name - 1), name), nullptr);
        const bool present = reply && reply->present;
        std::free(reply);
        return present;
    }

    // The window manager keeps _NET_WM_STATE; without one nothing answers
    // the request, so the property says nothing about the stacking.
    std::optional<bool> is_topmost(QWidget* window) override {
        xcb_connection_t* c = connection();
        QWindow* handle = window ? window->windowHandle() : nullptr;
        if (!c || !handle) return std::nullopt;
        const xcb_window_t root = root_window(c);
        if (!root || !window_manager_running(c, root)) return std::nullopt;
        const xcb_atom_t state = atom(c, "_NET_WM_STATE");
        const xcb_atom_t above = atom(c, "_NET_WM_STATE_ABOVE");
        if (!state || !above) throw std::runtime_error("no se pudo resolver _NET_WM_STATE");
        xcb_generic_error_t* error = nullptr;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, static_cast<xcb_window_t>(handle->winId()), state, XCB_ATOM_ATOM, 0, 64), &error);
        if (error || !reply) {
            std::free(error);
            std::free(reply);
            throw std::runtime_error("no se pudo leer _NET_WM_STATE");
        }
        bool found = false;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / static_cast<int>(sizeof(xcb_atom_t));
        for (int i = 0; i < count; ++i) found = found || atoms[i] == above;
        std::free(reply);
        return found;
    }

private:
    xcb_connection_t* cm_connection_ = nullptr;
    xcb_window_t cm_window_ = 0;
    xcb_atom_t cm_selection_ = 0;
    bool watch_tried_ = false;
    std::unique_ptr<PointerActivityWatch> watch_;

    static void keep_key_events(xcb_window_t window) {
        xcb_connection_t* c = connection();
        if (!c || !window) return;
        xcb_get_window_attributes_reply_t* reply =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        if (!reply) return;
        const std::uint32_t keys = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
        const std::uint32_t mask = reply->your_event_mask;
        std::free(reply);
        if ((mask & keys) == keys) return;
        const std::uint32_t values[] = {mask | keys};
        xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, values);
        xcb_flush(c);
    }
    // QueryPointer on the window itself: the server answers from where the
    // window really is, whatever Qt last heard of its position.
    std::optional<QPoint> pointer_in_window(QWidget* window) override {
        const std::optional<PointerPlace> place = pointer_place(window);
        if (!place) return std::nullopt;
        return place->in_window;
    }
    // Unscaled, the root's coordinates are the toolkit's global ones.
    std::optional<PointerPlace> pointer_place(QWidget* window) override {
        QWindow* handle = window ? window->windowHandle() : nullptr;
        xcb_connection_t* c = connection();
        if (!handle || !handle->handle() || !c) return std::nullopt;
        xcb_query_pointer_reply_t* reply =
            xcb_query_pointer_reply(c, xcb_query_pointer(c, static_cast<xcb_window_t>(handle->winId())), nullptr);
        if (!reply) return std::nullopt;
        const bool same_screen = reply->same_screen != 0;
        const QPointF device(reply->win_x, reply->win_y);
        const QPoint root(reply->root_x, reply->root_y);
        std::free(reply);
        if (!same_screen) return std::nullopt;
        const qreal ratio = handle->devicePixelRatio() > 0 ? handle->devicePixelRatio() : 1.0;
        PointerPlace place{(device / ratio).toPoint(), std::nullopt};
        if (ratio == 1.0) place.global = root;
        return place;
    }

    static xcb_connection_t* connection() {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        return x11 ? x11->connection() : nullptr;
    }
    // The number of the X screen whose root the window descends from; -1 when unknown.
    static int screen_number(xcb_connection_t* c, xcb_window_t window) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!tree) return -1;
        const xcb_window_t root = tree->root;
        std::free(tree);
        int number = 0;
        for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) {
            if (it.data->root == root) return number;
            ++number;
        }
        return -1;
    }
    static xcb_window_t root_window(xcb_connection_t* c) {
        const xcb_setup_t* setup = xcb_get_setup(c);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
        return it.rem ? it.data->root : 0;
    }
    static xcb_atom_t atom(xcb_connection_t* c, const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : 0;
        std::free(reply);
        return value;
    }
    static bool window_manager_running(xcb_connection_t* c, xcb_window_t root) {
        const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
        if (!check) return false;
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
        const bool running = reply && xcb_get_property_value_length(reply) >= 4;
        std::free(reply);
        return running;
    }
};
#endif

}  // namespace

std::unique_ptr<NativeWindows> make_platform_native_windows() {
#ifdef Q_OS_WIN
    return std::make_unique<WindowsNativeWindows>();
#else
#ifdef STELVANE_HAVE_XCB
    if (QGuiApplication::platformName() == QLatin1String("xcb")) return std::make_unique<X11NativeWindows>();
#endif
    return std::make_unique<QtWindowNativeWindows>();
#endif
}

NativeWindows& native_windows() {
    return *lasting_service_slot<NativeWindows>().get_or_make(make_platform_native_windows);
}

void set_native_windows(std::shared_ptr<NativeWindows> instance) {
    lasting_service_slot<NativeWindows>().replace(std::move(instance));
}

}  // namespace stelvane
