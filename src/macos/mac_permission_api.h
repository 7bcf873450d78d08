#pragma once
// The privacy calls of AVFoundation, Speech, Foundation and AppKit that the
// permission flow makes; the macOS body is mac_permission_api.mm, tests play
// the system's part with a fake.
#include <functional>
#include <memory>
#include <string>

namespace stelvane {

class MacPermissionApi {
public:
    virtual ~MacPermissionApi() = default;
    // Capture-device authorisation for audio: 3 authorised, 1 or 2 refused, else not asked.
    virtual int microphone_status() = 0;
    // Shows the system prompt; done runs once, on a thread the system picks.
    virtual void request_microphone(std::function<void(bool granted)> done) = 0;
    // Speech recognition authorisation: 0 not determined, 1 or 2 refused, 3 authorised.
    virtual int speech_status() = 0;
    virtual void request_speech(std::function<void(int status)> done) = 0;
    // Runs the main run loop once in its default mode, for at most seconds.
    virtual void run_main_loop_slice(double seconds) = 0;
    // Wall-clock time in seconds.
    virtual double now() = 0;
    // Opens a system-settings address; false when no URL can be made of it.
    virtual bool open_url(const std::string& url) = 0;
};

// The system's calls on macOS; nullptr elsewhere.
std::shared_ptr<MacPermissionApi> make_system_permission_api();

}  // namespace stelvane
