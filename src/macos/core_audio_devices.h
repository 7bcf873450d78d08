#pragma once
// Microphones through Core Audio's hardware layer: the input devices the
// island page offers (each by its stable device UID), and the choice of the
// one dictation records from. The audio engine records from the system's
// default input, so a chosen microphone is made the default before the engine
// starts and the previous default is put back afterwards.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/modules/voice_audio_windows.h"  // MicrophoneEntry
#include "platform/core_audio_hal.h"

namespace stelvane {

// A four-character tag read as one big-endian number; throws
// std::invalid_argument unless the tag is exactly four bytes.
std::uint32_t _fourcc(const std::string& tag);

inline constexpr std::uint32_t kAudioObjectSystemObject = 1;
inline constexpr std::uint32_t kAudioObjectPropertyElementMain = 0;
inline constexpr std::uint32_t kCFStringEncodingUTF8 = 0x08000100;
constexpr std::uint32_t fourcc_of(const char (&tag)[5]) {
    return (std::uint32_t(std::uint8_t(tag[0])) << 24) | (std::uint32_t(std::uint8_t(tag[1])) << 16) |
           (std::uint32_t(std::uint8_t(tag[2])) << 8) | std::uint32_t(std::uint8_t(tag[3]));
}
inline constexpr std::uint32_t kAudioObjectPropertyScopeGlobal = fourcc_of("glob");
inline constexpr std::uint32_t kAudioDevicePropertyScopeInput = fourcc_of("inpt");
inline constexpr std::uint32_t kAudioHardwarePropertyDevices = fourcc_of("dev#");
inline constexpr std::uint32_t kAudioHardwarePropertyDefaultInputDevice = fourcc_of("dIn ");
inline constexpr std::uint32_t kAudioHardwarePropertyTranslateUIDToDevice = fourcc_of("uidd");
inline constexpr std::uint32_t kAudioDevicePropertyDeviceUID = fourcc_of("uid ");
inline constexpr std::uint32_t kAudioDevicePropertyDeviceNameCFString = fourcc_of("lnam");
inline constexpr std::uint32_t kAudioDevicePropertyStreamConfiguration = fourcc_of("slay");

std::string _label_from_uid(const std::string& uid);

class CoreAudioDevices final {
public:
    explicit CoreAudioDevices(std::shared_ptr<CoreAudioHal> hal);

    // Empty when the device list cannot be read.
    std::vector<MicrophoneEntry> list_coreaudio_input_devices();
    std::optional<std::uint32_t> get_default_input_device_id();
    bool set_default_input_device_id(std::uint32_t device_id);
    std::optional<std::uint32_t> audio_device_id_for_uid(const std::optional<std::string>& uid);
    // True when recording may start: the device is the default input now, or
    // no device was asked for.
    bool bind_audio_engine_input(const std::optional<std::string>& device_uid);
    void restore_default_input_device_id(const std::optional<std::uint32_t>& device_id);

    // nullopt when a status fails; empty for a size of 0.
    std::optional<std::vector<std::uint8_t>> _get_prop_data(std::uint32_t object, std::uint32_t selector,
                                                            std::uint32_t scope, std::uint32_t element = 0);
    // The text of the string reference held in the data; releases it.
    std::string _cfstring_from_raw(const std::optional<std::vector<std::uint8_t>>& raw);
    bool _has_input_streams(std::uint32_t device_id);
    bool _is_input_device_uid(const std::string& uid, const std::string& name, std::uint32_t device_id);

private:
    std::shared_ptr<CoreAudioHal> hal_;
};

// How the dictation backend reaches Core Audio: the system binding, loaded
// afresh at each call, so that a missing framework fails there.
using CoreAudioDevicesFactory = std::function<std::unique_ptr<CoreAudioDevices>()>;
CoreAudioDevicesFactory system_core_audio_devices();

}  // namespace stelvane
