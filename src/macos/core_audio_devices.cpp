/*
 * Lists Core Audio input devices and reads, changes and restores the system's default input, with
 * each system call going through the HAL object given at construction. Variable-length properties
 * are fetched in two calls, size then bytes, and the bytes are decoded as a string reference or a
 * buffer count. Binding resolves a UID to a device id and makes it the default input, which keeps
 * no record of the earlier one: a caller that wants it back reads the id before binding and hands
 * it to the restore call afterwards.
 */
#include "macos/core_audio_devices.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

#include "base/log.h"
#include "base/text.h"

namespace stelvane {

namespace {

AudioPropertyAddress address(std::uint32_t selector, std::uint32_t scope = kAudioObjectPropertyScopeGlobal) {
    return AudioPropertyAddress{selector, scope, kAudioObjectPropertyElementMain};
}

std::string decode_utf8(const char* bytes) {
    return u32_to_utf8(utf8_to_u32(std::string_view(bytes)));
}

// Releases a reference the module owns on every path out of its scope.
class ReleaseOnExit {
public:
    ReleaseOnExit(CoreAudioHal& hal, CFRef ref) : hal_(hal), ref_(ref) {}
    ~ReleaseOnExit() {
        if (ref_) hal_.release(ref_);
    }
    // A copy would release the same reference a second time.
    ReleaseOnExit(const ReleaseOnExit&) = delete;
    ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

private:
    CoreAudioHal& hal_;
    CFRef ref_;
};

}  // namespace

// The first byte ends up highest: "dIn " gives 0x64496E20. A tag of another length throws instead
// of being padded or cut.
std::uint32_t _fourcc(const std::string& tag) {
    if (tag.size() != 4) throw std::invalid_argument("fourcc needs exactly four bytes: " + tag);
    std::uint32_t code = 0;
    // Read as unsigned char, since a negative char would sign-extend and overwrite the bytes
    // already packed.
    for (unsigned char c : tag) code = (code << 8) | c;
    return code;
}

// Fallback label for a device without a name. The ":input" cut comes first, so "Desk:input:2"
// gives "Desk"; "AppleUSBAudioEngine:Maker:Desk Mic:14" has no such marker and gives its third
// field, "Desk Mic". Other forms come back whole.
std::string _label_from_uid(const std::string& uid) {
    const std::size_t input = uid.find(":input");
    if (input != std::string::npos) return uid.substr(0, input);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = uid.find(':', start);
        parts.push_back(uid.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() >= 4 && parts[0] == "AppleUSBAudioEngine") return parts[2].empty() ? uid : parts[2];
    return uid;
}

CoreAudioDevices::CoreAudioDevices(std::shared_ptr<CoreAudioHal> hal) : hal_(std::move(hal)) {}

// nullopt means that a call failed; an empty vector means that the property exists but holds no
// bytes.
std::optional<std::vector<std::uint8_t>> CoreAudioDevices::_get_prop_data(std::uint32_t object, std::uint32_t selector,
                                                                          std::uint32_t scope, std::uint32_t element) {
    const AudioPropertyAddress addr{selector, scope, element};
    std::uint32_t size = 0;
    if (hal_->get_property_data_size(object, &addr, 0, nullptr, &size) != 0) return std::nullopt;
    if (size == 0) return std::vector<std::uint8_t>();
    std::vector<std::uint8_t> buffer(size, 0);
    std::uint32_t written = size;
    if (hal_->get_property_data(object, &addr, 0, nullptr, &written, buffer.data()) != 0) return std::nullopt;
    // The second call may deliver fewer bytes than the first announced, so the zero padding is cut
    // off; the minimum keeps the buffer from growing.
    buffer.resize(std::min<std::size_t>(written, buffer.size()));
    return buffer;
}

// Consumes the reference held in the bytes: it is released on return, so the same bytes must not
// be decoded twice.
std::string CoreAudioDevices::_cfstring_from_raw(const std::optional<std::vector<std::uint8_t>>& raw) {
    if (!raw || raw->empty()) return std::string();
    // The reference is a little-endian pointer value in the first 8 bytes.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8 && i < raw->size(); ++i) value |= std::uint64_t((*raw)[i]) << (8 * i);
    const CFRef ref = reinterpret_cast<CFRef>(static_cast<std::uintptr_t>(value));
    if (!ref) return std::string();
    // Set up before the early returns below, so that each of them still releases the string.
    ReleaseOnExit release(*hal_, ref);
    // The direct pointer can be null for a valid string, and the copy below covers that case. It
    // points into the string's own storage, so the text is decoded before the release runs.
    if (const char* direct = hal_->string_get_c_string_ptr(ref, kCFStringEncodingUTF8)) return decode_utf8(direct);
    const CFIndexValue length = hal_->string_get_length(ref);
    if (length <= 0) return std::string();
    const CFIndexValue max_size = hal_->string_get_maximum_size_for_encoding(length, kCFStringEncodingUTF8);
    if (max_size <= 0) return std::string();
    // One byte more than the longest encoding, for the terminator the copy
    // writes: without it a name of three-byte characters does not fit.
    std::vector<char> buffer(static_cast<std::size_t>(max_size) + 1, '\0');
    if (!hal_->string_get_c_string(ref, buffer.data(), static_cast<CFIndexValue>(buffer.size()),
                                   kCFStringEncodingUTF8)) {
        return std::string();
    }
    buffer.back() = '\0';
    return decode_utf8(buffer.data());
}

// The stream configuration starts with a 32-bit buffer count, read here low byte first: 02 00 00
// 00 means two buffers. Failed or short data counts as no input.
bool CoreAudioDevices::_has_input_streams(std::uint32_t device_id) {
    const auto data = _get_prop_data(device_id, kAudioDevicePropertyStreamConfiguration, kAudioDevicePropertyScopeInput,
                                     kAudioObjectPropertyElementMain);
    if (!data || data->size() < 4) return false;
    const std::uint32_t buffers = std::uint32_t((*data)[0]) | (std::uint32_t((*data)[1]) << 8) |
                                  (std::uint32_t((*data)[2]) << 16) | (std::uint32_t((*data)[3]) << 24);
    return buffers > 0;
}

// The exclusions run before the acceptance by suffix, so "usb:input" named "USB Speaker" is
// rejected, while "USB Speaker Mic" passes. The device itself is queried only when the texts leave
// the question open.
bool CoreAudioDevices::_is_input_device_uid(const std::string& uid, const std::string& name, std::uint32_t device_id) {
    const std::string u = unicode_lower(uid);
    const std::string n = unicode_lower(name);
    if (u == "builtinspeakerdevice" || text_ends_with(u, "speakerdevice")) return false;
    if (text_ends_with(u, ":output") || (text_contains(u, ":output") && !text_contains(u, ":input"))) return false;
    if (text_contains(n, "speaker") && !text_contains(n, "mic") && !text_contains(n, "microphone")) return false;
    if (text_ends_with(u, ":input")) return true;
    return _has_input_streams(device_id);
}

std::vector<MicrophoneEntry> CoreAudioDevices::list_coreaudio_input_devices() {
    std::vector<MicrophoneEntry> out;
    const AudioPropertyAddress addr = address(kAudioHardwarePropertyDevices);
    std::uint32_t size = 0;
    if (hal_->get_property_data_size(kAudioObjectSystemObject, &addr, 0, nullptr, &size) != 0) return out;
    // Device ids take four bytes each: a size of 12 means three devices.
    const std::size_t count = size / 4;
    if (count == 0) return out;
    std::vector<std::uint32_t> ids(count, 0);
    std::uint32_t data_size = static_cast<std::uint32_t>(count * 4);
    if (hal_->get_property_data(kAudioObjectSystemObject, &addr, 0, nullptr, &data_size, ids.data()) != 0) return out;
    std::set<std::string> seen;
    for (const std::uint32_t device_id : ids) {
        // Both texts are taken (and their references released) before any test.
        const std::string uid = py_strip(_cfstring_from_raw(
            _get_prop_data(device_id, kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal)));
        std::string name = py_strip(_cfstring_from_raw(
            _get_prop_data(device_id, kAudioDevicePropertyDeviceNameCFString, kAudioObjectPropertyScopeGlobal)));
        if (uid.empty() || seen.count(uid)) continue;
        if (name.empty()) name = _label_from_uid(uid);
        if (!_is_input_device_uid(uid, name, device_id)) continue;
        // Recorded only on acceptance, so a rejected device does not hide a later one with the
        // same UID.
        seen.insert(uid);
        // The fallback label is empty when the UID begins with ":input"; the UID then serves as
        // the name.
        out.push_back(MicrophoneEntry{uid, name.empty() ? uid : name});
    }
    return out;
}

std::optional<std::uint32_t> CoreAudioDevices::get_default_input_device_id() {
    const AudioPropertyAddress addr = address(kAudioHardwarePropertyDefaultInputDevice);
    std::uint32_t id = 0;
    std::uint32_t size = 4;
    if (hal_->get_property_data(kAudioObjectSystemObject, &addr, 0, nullptr, &size, &id) != 0) return std::nullopt;
    return id;
}

bool CoreAudioDevices::set_default_input_device_id(std::uint32_t device_id) {
    const AudioPropertyAddress addr = address(kAudioHardwarePropertyDefaultInputDevice);
    const std::uint32_t id = device_id;
    const std::uint32_t status = hal_->set_property_data(kAudioObjectSystemObject, &addr, 0, nullptr, 4, &id);
    if (status != 0) {
        // Room enough for "0x", eight hex digits and the terminator.
        char hex[16];
        std::snprintf(hex, sizeof hex, "%#x", status);
        log_error("[voice] set default input device id=%s status=%s", {device_id, std::string(hex)});
        return false;
    }
    return true;
}

std::optional<std::uint32_t> CoreAudioDevices::audio_device_id_for_uid(const std::optional<std::string>& uid) {
    const std::string trimmed = py_strip(uid.value_or(std::string()));
    if (trimmed.empty()) return std::nullopt;
    const CFRef string = hal_->string_create_with_c_string(nullptr, trimmed.c_str(), kCFStringEncodingUTF8);
    if (!string) return std::nullopt;
    ReleaseOnExit release(*hal_, string);
    const AudioPropertyAddress addr = address(kAudioHardwarePropertyTranslateUIDToDevice);
    std::uint32_t id = 0;
    std::uint32_t size = 4;
    const std::uint32_t status =
        hal_->get_property_data(kAudioObjectSystemObject, &addr, sizeof(CFRef), &string, &size, &id);
    if (status != 0) {
        log_warning("[voice] TranslateUIDToDevice failed uid=%s status=%s", {trimmed, status});
        return std::nullopt;
    }
    return id;
}

bool CoreAudioDevices::bind_audio_engine_input(const std::optional<std::string>& device_uid) {
    // No chosen device counts as success and leaves the default untouched. A UID of spaces gets
    // past this test but is trimmed to nothing in the lookup, which makes the bind fail.
    if (!device_uid || device_uid->empty()) return true;
    const std::optional<std::uint32_t> id = audio_device_id_for_uid(device_uid);
    if (!id) {
        log_error("[voice] no Core Audio device for uid=%s", {*device_uid});
        return false;
    }
    if (!set_default_input_device_id(*id)) return false;
    log_info("[voice] default input device set uid=%s id=%s", {*device_uid, *id});
    return true;
}

void CoreAudioDevices::restore_default_input_device_id(const std::optional<std::uint32_t>& device_id) {
    // Zero is Core Audio's unknown object, so there is no earlier device to go back to.
    if (!device_id || *device_id == 0) return;
    if (set_default_input_device_id(*device_id)) log_info("[voice] default input device restored id=%s", {*device_id});
}

CoreAudioDevicesFactory system_core_audio_devices() {
    // The HAL is loaded when the factory is called, not when it is obtained, and each call builds
    // a separate object.
    return [] { return std::make_unique<CoreAudioDevices>(load_core_audio_hal()); };
}

}  // namespace stelvane
