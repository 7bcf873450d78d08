/*
 * Keeps a scripted endpoint list and one default per role in memory, with one mutex held for the
 * whole of each method so a test and the code it drives may use different threads. Failure flags
 * stay on until turned off, and a failing call throws before it reads or changes endpoints or
 * defaults.
 */
#include "platform/fake_audio_endpoints.h"

namespace stelvane {

std::vector<AudioEndpoint> FakeAudioEndpoints::active_capture_endpoints() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the failure check, so failed listings show in list_calls too.
    ++list_calls_;
    if (fail_listing_) throw AudioEndpointError("device enumerator unavailable");
    return endpoints_;
}

std::optional<std::string> FakeAudioEndpoints::default_capture_endpoint(AudioDeviceRole role) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fail_reading_[role]) throw AudioEndpointError("no default capture endpoint (element not found)");
    // A role never set gets an empty entry here and so reads as no default.
    return defaults_[role];
}

void FakeAudioEndpoints::set_default_capture_endpoint(const std::string& id, AudioDeviceRole role) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fail_setting_[role]) throw AudioEndpointError("SetDefaultEndpoint refused");
    defaults_[role] = id;
    // Reached only on success; set_default changes the same map without adding a record.
    switches_.emplace_back(role, id);
}

void FakeAudioEndpoints::set_endpoints(std::vector<AudioEndpoint> endpoints) {
    std::lock_guard<std::mutex> lock(mutex_);
    endpoints_ = std::move(endpoints);
}

void FakeAudioEndpoints::set_default(AudioDeviceRole role, std::optional<std::string> id) {
    std::lock_guard<std::mutex> lock(mutex_);
    defaults_[role] = std::move(id);
}

std::optional<std::string> FakeAudioEndpoints::current_default(AudioDeviceRole role) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = defaults_.find(role);
    // find is used because operator[] could insert and is not available on a const map.
    return it == defaults_.end() ? std::nullopt : it->second;
}

void FakeAudioEndpoints::fail_listing(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_listing_ = fail;
}

void FakeAudioEndpoints::fail_reading(AudioDeviceRole role, bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_reading_[role] = fail;
}

void FakeAudioEndpoints::fail_setting(AudioDeviceRole role, bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_setting_[role] = fail;
}

std::vector<std::pair<AudioDeviceRole, std::string>> FakeAudioEndpoints::switches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return switches_;
}

int FakeAudioEndpoints::list_calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_calls_;
}

}  // namespace stelvane
