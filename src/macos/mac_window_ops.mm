#include "macos/mac_window_ops.h"

#import <AppKit/AppKit.h>

namespace stelvane {

namespace {

NSWindow* ns(MacWindowRef window) {
    return (__bridge NSWindow*)window;
}

NSRect to_ns(const MacRect& r) {
    return NSMakeRect(r.x, r.y, r.width, r.height);
}

MacRect from_ns(const NSRect& r) {
    return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

void append(NSBezierPath* path, const MaskOp& op) {
    switch (op.kind) {
        case MaskOp::Kind::MoveTo:
            [path moveToPoint:NSMakePoint(op.p1.x, op.p1.y)];
            break;
        case MaskOp::Kind::LineTo:
            [path lineToPoint:NSMakePoint(op.p1.x, op.p1.y)];
            break;
        case MaskOp::Kind::ArcFromPoint:
            [path appendBezierPathWithArcFromPoint:NSMakePoint(op.p1.x, op.p1.y)
                                           toPoint:NSMakePoint(op.p2.x, op.p2.y)
                                            radius:op.radius];
            break;
        case MaskOp::Kind::ArcWithCenter:
            [path appendBezierPathWithArcWithCenter:NSMakePoint(op.p1.x, op.p1.y)
                                             radius:op.radius
                                         startAngle:op.start_degrees
                                           endAngle:op.end_degrees
                                          clockwise:op.clockwise];
            break;
        case MaskOp::Kind::Close:
            [path closePath];
            break;
        case MaskOp::Kind::RoundedRect:
            [path appendBezierPathWithRoundedRect:to_ns(op.rect) xRadius:op.radius yRadius:op.radius];
            break;
        case MaskOp::Kind::Rect:
            [path appendBezierPathWithRect:to_ns(op.rect)];
            break;
    }
}

class SystemGlassWindow final : public MacGlassWindow {
public:
    SystemGlassWindow(NSWindow* window, NSVisualEffectView* effect) : window_(window), effect_(effect) {}
    void set_frame(const MacRect& frame, bool display) override { [window_ setFrame:to_ns(frame) display:display]; }
    void set_alpha(double alpha) override { [window_ setAlphaValue:alpha]; }
    void set_mask(double width, double height, const std::vector<MaskOp>& path) override {
        NSImage* image = [[NSImage alloc] initWithSize:NSMakeSize(width, height)];
        [image lockFocus];
        @try {
            [[NSColor blackColor] set];
            NSBezierPath* bezier = [NSBezierPath bezierPath];
            for (const MaskOp& op : path) append(bezier, op);
            [bezier fill];
        } @finally {
            [image unlockFocus];
        }
        [effect_ setMaskImage:image];
        mask_ = image;
    }
    void detach_from(MacWindowRef host) override { [ns(host) removeChildWindow:window_]; }
    void order_out() override { [window_ orderOut:nil]; }

private:
    NSWindow* window_;
    NSVisualEffectView* effect_;
    NSImage* mask_ = nil;  // held while the effect view uses it
};

class SystemMacWindowOps final : public MacWindowOps {
public:
    bool load_appkit(std::string*) override { return NSApp != nil || [NSApplication sharedApplication] != nil; }
    MacWindowRef window_of_view(WId view) override {
        NSView* v = (__bridge NSView*)reinterpret_cast<void*>(view);
        return (__bridge void*)[v window];
    }
    std::vector<MacWindowRef> application_windows() override {
        std::vector<MacWindowRef> out;
        for (NSWindow* w in [NSApp windows]) out.push_back((__bridge void*)w);
        return out;
    }
    std::string class_name(MacWindowRef w) override { return NSStringFromClass([ns(w) class]).UTF8String; }
    bool is_visible(MacWindowRef w) override { return [ns(w) isVisible]; }
    std::string description(MacWindowRef w) override { return [ns(w) description].UTF8String; }
    MacRect frame(MacWindowRef w) override { return from_ns([ns(w) frame]); }
    void set_level(MacWindowRef w, long level) override { [ns(w) setLevel:level]; }
    void set_background_clear(MacWindowRef w) override { [ns(w) setBackgroundColor:[NSColor clearColor]]; }
    void set_opaque(MacWindowRef w, bool v) override { [ns(w) setOpaque:v]; }
    void set_has_shadow(MacWindowRef w, bool v) override { [ns(w) setHasShadow:v]; }
    void set_collection_behavior(MacWindowRef w, unsigned long v) override {
        [ns(w) setCollectionBehavior:(NSWindowCollectionBehavior)v];
    }
    void set_hides_on_deactivate(MacWindowRef w, bool v) override { [ns(w) setHidesOnDeactivate:v]; }
    void order_front_regardless(MacWindowRef w) override { [ns(w) orderFrontRegardless]; }
    unsigned long style_mask(MacWindowRef w) override { return (unsigned long)[ns(w) styleMask]; }
    void set_style_mask(MacWindowRef w, unsigned long mask) override { [ns(w) setStyleMask:(NSWindowStyleMask)mask]; }
    void set_titlebar_appears_transparent(MacWindowRef w, bool v) override { [ns(w) setTitlebarAppearsTransparent:v]; }
    void set_title_visibility(MacWindowRef w, long v) override {
        [ns(w) setTitleVisibility:(NSWindowTitleVisibility)v];
    }
    void make_key_and_order_front(MacWindowRef w) override { [ns(w) makeKeyAndOrderFront:nil]; }
    std::string title(MacWindowRef w) override { return std::string([[ns(w) title] UTF8String] ?: ""); }
    void order_out(MacWindowRef w) override { [ns(w) orderOut:nil]; }
    void set_frame_top_left(MacWindowRef w, const MacPoint& p) override {
        [ns(w) setFrameTopLeftPoint:NSMakePoint(p.x, p.y)];
    }
    void set_ignores_mouse_events(MacWindowRef w, bool v) override { [ns(w) setIgnoresMouseEvents:v]; }
    void set_sharing_type_none(MacWindowRef w) override { [ns(w) setSharingType:NSWindowSharingNone]; }
    bool application_is_active() override { return [NSApp isActive]; }
    void activate_ignoring_other_apps() override { [NSApp activateIgnoringOtherApps:YES]; }
    std::vector<MacRect> screen_frames() override {
        std::vector<MacRect> out;
        for (NSScreen* screen in [NSScreen screens]) out.push_back(from_ns([screen frame]));
        return out;
    }
    std::optional<MacRect> main_screen_frame() override {
        NSScreen* screen = [NSScreen mainScreen];
        if (!screen) return std::nullopt;
        return from_ns([screen frame]);
    }
    std::optional<MacRect> window_screen_frame(MacWindowRef w) override {
        NSScreen* screen = [ns(w) screen];
        if (!screen) return std::nullopt;
        return from_ns([screen frame]);
    }
    void add_active_space_observer(std::function<void()> callback) override {
        auto fn = std::make_shared<std::function<void()>>(std::move(callback));
        [[[NSWorkspace sharedWorkspace] notificationCenter]
            addObserverForName:@"NSWorkspaceActiveSpaceDidChangeNotification"
                        object:nil
                         queue:nil
                    usingBlock:^(NSNotification*) {
                      (*fn)();
                    }];
    }
    std::unique_ptr<MacGlassWindow> create_glass_window(MacWindowRef host, bool content_protection) override {
        NSWindow* parent = ns(host);
        NSWindow* glass = [[NSWindow alloc] initWithContentRect:NSMakeRect(0, 0, 1, 1)
                                                      styleMask:NSWindowStyleMaskBorderless
                                                        backing:NSBackingStoreBuffered
                                                          defer:NO];
        [glass setOpaque:NO];
        [glass setBackgroundColor:[NSColor clearColor]];
        [glass setHasShadow:NO];
        [glass setIgnoresMouseEvents:YES];
        [glass setReleasedWhenClosed:NO];
        [glass setLevel:[parent level]];
        [glass setCollectionBehavior:[parent collectionBehavior]];
        if (content_protection) [glass setSharingType:NSWindowSharingNone];
        NSVisualEffectView* effect = [[NSVisualEffectView alloc] initWithFrame:NSMakeRect(0, 0, 1, 1)];
        [effect setBlendingMode:NSVisualEffectBlendingModeBehindWindow];
        [effect setState:NSVisualEffectStateActive];
        [effect setMaterial:NSVisualEffectMaterialHUDWindow];
        if (NSAppearance* dark = [NSAppearance appearanceNamed:NSAppearanceNameVibrantDark])
            [effect setAppearance:dark];
        [effect setAutoresizingMask:NSViewWidthSizable | NSViewHeightSizable];
        [glass setContentView:effect];
        [parent addChildWindow:glass ordered:NSWindowBelow];
        return std::make_unique<SystemGlassWindow>(glass, effect);
    }
};

}  // namespace

std::shared_ptr<MacWindowOps> system_mac_window_ops() {
    static std::shared_ptr<MacWindowOps> ops = std::make_shared<SystemMacWindowOps>();
    return ops;
}

}  // namespace stelvane
