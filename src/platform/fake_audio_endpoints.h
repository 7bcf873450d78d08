#pragma once
// Test stand-in for the system's capture endpoints: a scripted device list,
// a default per role, failures on demand, and a record of every switch.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_endpoints.h"

namespace stelvane {

class FakeAudioEndpoints final : public AudioEndpoints {
public:
    std::vector<AudioEndpoint> active_capture_endpoints() override;
    std::optional<std::string> default_capture_endpoint(AudioDeviceRole role) override;
    void set_default_capture_endpoint(const std::string& id, AudioDeviceRole role) override;

    void set_endpoints(std::vector<AudioEndpoint> endpoints);
    void set_default(AudioDeviceRole role, std::optional<std::string> id);
    std::optional<std::string> current_default(AudioDeviceRole role) const;

    // Failures: the listing, reading a role's default, setting a role's default.
    void fail_listing(bool fail);
    void fail_reading(AudioDeviceRole role, bool fail);
    void fail_setting(AudioDeviceRole role, bool fail);

    // Every successful switch, in order.
    std::vector<std::pair<AudioDeviceRole, std::string>> switches() const;
    int list_calls() const;

private:
    mutable std::mutex mutex_;
    std::vector<AudioEndpoint> endpoints_;
    std::map<AudioDeviceRole, std::optional<std::string>> defaults_;
    bool fail_listing_ = false;
    std::map<AudioDeviceRole, bool> fail_reading_;
    std::map<AudioDeviceRole, bool> fail_setting_;
    std::vector<std::pair<AudioDeviceRole, std::string>> switches_;
    int list_calls_ = 0;
};

}  // namespace stelvane
