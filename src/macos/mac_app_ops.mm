#include "macos/mac_app_ops.h"

#import <AppKit/AppKit.h>

#include <stdexcept>

namespace stelvane {

namespace {

NSString* ns_text(const std::string& text) {
    return [NSString stringWithUTF8String:text.c_str()];
}

class AppKitAppOps final : public MacAppOps {
public:
    void set_activation_policy_accessory() override {
        if (![NSApplication.sharedApplication setActivationPolicy:NSApplicationActivationPolicyAccessory])
            throw std::runtime_error("setActivationPolicy: refused");
    }
    void set_bundle_property(const std::string& key, const std::string& value) override {
        NSMutableDictionary* info = (NSMutableDictionary*)[[NSBundle mainBundle] infoDictionary];
        if (info == nil) throw std::runtime_error("the main bundle has no information dictionary");
        info[ns_text(key)] = ns_text(value);
    }
    bool can_set_application_name() override {
        return [NSApplication.sharedApplication respondsToSelector:NSSelectorFromString(@"setApplicationName:")];
    }
    void set_application_name(const std::string& name) override {
        [NSApplication.sharedApplication performSelector:NSSelectorFromString(@"setApplicationName:")
                                              withObject:ns_text(name)];
    }
};

}  // namespace

std::shared_ptr<MacAppOps> system_mac_app_ops() {
    return std::make_shared<AppKitAppOps>();
}

}  // namespace stelvane
