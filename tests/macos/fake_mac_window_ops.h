/*
 * Turns the window calls into lines that a test compares in order. A MacWindowRef is the address
 * of a FakeWindow owned by the test, so that window must outlive the code under test. Calls that
 * change a window pass through record(), which throws when the name is fail_on and writes a line
 * otherwise; plain reads such as frame() and title() leave no trace. A glass window writes to a
 * GlassRecord that the fake shares, so the test can read it after the glass is destroyed.
 */
#pragma once
// AppKit's window calls as the tests play them: every call is written to one
// ordered list ("set_level w1 1000"), windows are small records, and the glass
// windows report their frames, alphas and masks.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "macos/mac_window_ops.h"

namespace macos_test {

using stelvane::MacRect;
using stelvane::MacWindowRef;
using stelvane::MaskOp;

struct FakeWindow {
    std::string name;
    std::string class_name = "QNSWindow";
    std::string title;
    bool visible = true;
    MacRect frame;
    // The one field a setter writes back; set_level or set_opaque, for instance, leave just a line
    // in calls.
    unsigned long style = 0;
};

struct GlassRecord {
    MacWindowRef host = nullptr;
    bool content_protection = false;
    // One entry per call, oldest first, so repeated updates can be counted.
    std::vector<MacRect> frames;
    std::vector<double> alphas;
    struct Mask {
        double width, height;
        std::vector<MaskOp> path;
    };
    std::vector<Mask> masks;
    bool detached = false;
    bool ordered_out = false;
    bool released = false;
};

// Makes short numbers for the call lines: 12.5 becomes 12.500000, then 12.5.
inline std::string num(double v) {
    std::string s = std::to_string(v);
    // Stops at the decimal point at the latest, which protects whole zeros: 1000.000000 becomes
    // 1000. and the next line drops the point.
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

class FakeMacWindowOps final : public stelvane::MacWindowOps {
public:
    std::vector<std::string> calls;
    std::map<WId, FakeWindow*> views;  // native handle → its window
    std::vector<FakeWindow*> app_windows;
    bool appkit = true;
    // Failed attempts count too.
    int appkit_loads = 0;
    bool glass_fails = false;
    std::string fail_on;  // a call name that throws
    std::vector<std::function<void()>> observers;
    std::vector<std::shared_ptr<GlassRecord>> glasses;
    bool app_active = true;
    std::vector<MacRect> screens;  // NSScreen screens
    std::optional<MacRect> main_screen;
    std::optional<MacRect> window_screen;  // the screen any window is on

    std::string name(MacWindowRef w) const { return w ? static_cast<FakeWindow*>(w)->name : "none"; }
    // Unlike name(), this needs a window: a null reference would be dereferenced.
    FakeWindow& win(MacWindowRef w) { return *static_cast<FakeWindow*>(w); }

    bool load_appkit(std::string* error) override {
        ++appkit_loads;
        if (!appkit && error) *error = "No module named 'AppKit'";
        return appkit;
    }
    MacWindowRef window_of_view(WId view) override {
        const auto it = views.find(view);
        // Null stands for a view that has no native window yet.
        return it == views.end() ? nullptr : it->second;
    }
    std::vector<MacWindowRef> application_windows() override {
        return std::vector<MacWindowRef>(app_windows.begin(), app_windows.end());
    }
    std::string class_name(MacWindowRef w) override { return win(w).class_name; }
    bool is_visible(MacWindowRef w) override { return win(w).visible; }
    std::string description(MacWindowRef w) override { return "<" + win(w).class_name + " " + name(w) + ">"; }
    MacRect frame(MacWindowRef w) override { return win(w).frame; }
    std::string title(MacWindowRef w) override { return win(w).title; }

    void set_level(MacWindowRef w, long level) override { record("set_level", w, std::to_string(level)); }
    void set_background_clear(MacWindowRef w) override { record("set_background_clear", w); }
    void set_opaque(MacWindowRef w, bool v) override { record("set_opaque", w, v ? "true" : "false"); }
    void set_has_shadow(MacWindowRef w, bool v) override { record("set_has_shadow", w, v ? "true" : "false"); }
    void set_collection_behavior(MacWindowRef w, unsigned long v) override {
        record("set_collection_behavior", w, std::to_string(v));
    }
    void set_hides_on_deactivate(MacWindowRef w, bool v) override {
        record("set_hides_on_deactivate", w, v ? "true" : "false");
    }
    void order_front_regardless(MacWindowRef w) override { record("order_front_regardless", w); }
    unsigned long style_mask(MacWindowRef w) override {
        // The read is logged as well, so its place before the matching set can be checked and
        // fail_on can hit it.
        record("style_mask", w);
        return win(w).style;
    }
    void set_style_mask(MacWindowRef w, unsigned long mask) override {
        // Logged first: when fail_on makes this throw, the style stays as it was.
        record("set_style_mask", w, std::to_string(mask));
        win(w).style = mask;
    }
    void set_titlebar_appears_transparent(MacWindowRef w, bool v) override {
        record("set_titlebar_appears_transparent", w, v ? "true" : "false");
    }
    void set_title_visibility(MacWindowRef w, long v) override { record("set_title_visibility", w, std::to_string(v)); }
    void make_key_and_order_front(MacWindowRef w) override { record("make_key_and_order_front", w); }
    void order_out(MacWindowRef w) override { record("order_out", w); }
    void set_frame_top_left(MacWindowRef w, const stelvane::MacPoint& p) override {
        record("set_frame_top_left", w, num(p.x) + "," + num(p.y));
    }
    void set_ignores_mouse_events(MacWindowRef w, bool v) override {
        record("set_ignores_mouse_events", w, v ? "true" : "false");
    }
    void set_sharing_type_none(MacWindowRef w) override { record("set_sharing_type_none", w); }
    bool application_is_active() override { return app_active; }
    void activate_ignoring_other_apps() override {
        calls.push_back("activate_ignoring_other_apps");
        // Later calls to application_is_active() see the change.
        app_active = true;
    }
    std::vector<MacRect> screen_frames() override { return screens; }
    std::optional<MacRect> main_screen_frame() override { return main_screen; }
    std::optional<MacRect> window_screen_frame(MacWindowRef) override { return window_screen; }
    void add_active_space_observer(std::function<void()> callback) override {
        calls.push_back("add_active_space_observer");
        observers.push_back(std::move(callback));
    }

    std::unique_ptr<stelvane::MacGlassWindow> create_glass_window(MacWindowRef host, bool protection) override {
        calls.push_back("create_glass_window " + name(host) + (protection ? " protected" : " capturable"));
        // Comes after the line in calls but before the record is made: a failed creation shows as
        // an attempt and adds nothing to glasses.
        if (glass_fails) throw std::runtime_error("initWithContentRect failed");
        // This local hides the method record() for the rest of the function.
        auto record = std::make_shared<GlassRecord>();
        record->host = host;
        record->content_protection = protection;
        glasses.push_back(record);
        // The record has two owners, the glass and glasses, so it stays when the caller drops the
        // window.
        return std::make_unique<Glass>(record);
    }

private:
    class Glass final : public stelvane::MacGlassWindow {
    public:
        explicit Glass(std::shared_ptr<GlassRecord> r) : r_(std::move(r)) {}
        ~Glass() override { r_->released = true; }
        void set_frame(const MacRect& f, bool) override { r_->frames.push_back(f); }
        void set_alpha(double a) override { r_->alphas.push_back(a); }
        void set_mask(double w, double h, const std::vector<MaskOp>& path) override {
            r_->masks.push_back({w, h, path});
        }
        // True just for the host given at creation; a later call with another window turns it back
        // to false.
        void detach_from(MacWindowRef host) override { r_->detached = host == r_->host; }
        void order_out() override { r_->ordered_out = true; }

    private:
        std::shared_ptr<GlassRecord> r_;
    };

    void record(const std::string& call, MacWindowRef w, const std::string& arg = {}) {
        // Throws before the line is written, so the last entry in calls is the step that went
        // through before the failure.
        if (call == fail_on) throw std::runtime_error(call + " failed");
        // With an argument the line reads set_level w1 1000; without one no trailing space is
        // left.
        calls.push_back(call + " " + name(w) + (arg.empty() ? "" : " " + arg));
    }
};

}  // namespace macos_test
