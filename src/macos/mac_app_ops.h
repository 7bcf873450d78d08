#pragma once
// The AppKit application calls of the program's start-up on macOS: the
// activation policy, the bundle's identity properties and the application's
// name. The macOS body is mac_app_ops.mm; elsewhere there is none, and tests
// record the calls on a fake.
#include <memory>
#include <string>

namespace stelvane {

class MacAppOps {
public:
    virtual ~MacAppOps() = default;
    // NSApplicationActivationPolicyAccessory: no Dock icon, the overlays may
    // sit over full-screen applications. Throws on failure.
    virtual void set_activation_policy_accessory() = 0;
    // One entry of the main bundle's information dictionary. Throws on failure.
    virtual void set_bundle_property(const std::string& key, const std::string& value) = 0;
    // Whether the shared application offers setApplicationName:.
    virtual bool can_set_application_name() = 0;
    virtual void set_application_name(const std::string& name) = 0;  // throws on failure
};

// AppKit on macOS; nullptr elsewhere.
std::shared_ptr<MacAppOps> system_mac_app_ops();

}  // namespace stelvane
