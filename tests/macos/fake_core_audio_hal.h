/*
 * Answers property reads and writes from tables a test fills in, and logs what was asked for. A
 * size read and a data read both find a device by id and then pick the property by selector; the
 * data read builds its bytes in property(). String references are addresses of entries in
 * strings_, so the string calls and release() cast them straight back and must be given nothing
 * else. The entries live as long as the fake, and a release adds to a count without freeing, which
 * lets a test judge ownership at the end.
 */
#pragma once
// Core Audio as the tests play it: devices with UID and name strings, input
// stream blobs in little-endian bytes, a default input, and Core Foundation
// strings whose every reference is counted, so that a leak or a second
// release shows.
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "macos/core_audio_devices.h"
#include "platform/core_audio_hal.h"

namespace macos_test {

using stelvane::AudioPropertyAddress;
using stelvane::CFIndexValue;
using stelvane::CFRef;

struct FakeString {
    std::string text;
    bool direct = true;       // CFStringGetCStringPtr gives a pointer
    bool copy_fails = false;  // CFStringGetCString reports failure
    int releases = 0;
};

struct FakeDevice {
    std::uint32_t id = 0;
    // An empty string differs from nullopt: the read succeeds with size 0 and no string is made.
    std::optional<std::string> uid;   // nullopt: the read fails
    std::optional<std::string> name;  // nullopt: the read fails
    // Copied into each string made for the name; UID strings are made direct and copyable.
    bool name_direct = true;
    bool name_copy_fails = false;
    std::optional<std::vector<std::uint8_t>> streams;  // nullopt: the read fails
};

// Lowest byte first, whatever the host: 0x01020304 gives 04 03 02 01.
inline std::vector<std::uint8_t> le32(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// UTF-16 length, as Core Foundation counts.
inline CFIndexValue utf16_length(const std::string& s) {
    CFIndexValue n = 0;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte alone tells the length of the sequence, so the text must be valid UTF-8;
        // continuation bytes are skipped, not checked.
        const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // A four-byte sequence lies above U+FFFF and takes a surrogate pair: an accented e (2
        // bytes) adds 1, an emoji of 4 bytes adds 2.
        n += len == 4 ? 2 : 1;
        i += len;
    }
    return n;
}

class FakeCoreAudioHal final : public stelvane::CoreAudioHal {
public:
    std::vector<FakeDevice> devices;
    std::uint32_t devices_size_status = 0;
    std::uint32_t devices_data_status = 0;
    // Changes the reported size alone; the data read still copies the real ids, so a test can make
    // the two disagree.
    std::optional<std::uint32_t> devices_size_override;
    std::uint32_t default_input = 0;
    std::uint32_t get_default_status = 0;
    std::uint32_t set_default_status = 0;
    std::map<std::string, std::uint32_t> uid_to_id;
    std::uint32_t translate_status = 0;
    bool create_fails = false;

    // Filled before the status is checked, so a refused set shows here too.
    std::vector<std::uint32_t> set_calls;
    std::vector<std::string> translated;
    std::vector<std::uint32_t> stream_reads;
    // Counts property calls and string creation, not the string reads or releases.
    int calls = 0;

    ~FakeCoreAudioHal() override = default;

    // Every string handed out, with its release count.
    const std::deque<FakeString>& strings() const { return strings_; }
    bool every_string_released_once() const {
        for (const FakeString& s : strings_)
            if (s.releases != 1) return false;
        return true;
    }

    std::uint32_t get_property_data_size(std::uint32_t object, const AudioPropertyAddress* a, std::uint32_t,
                                         const void*, std::uint32_t* size) override {
        ++calls;
        if (object == stelvane::kAudioObjectSystemObject && a->mSelector == stelvane::kAudioHardwarePropertyDevices) {
            if (devices_size_status) return devices_size_status;
            *size = devices_size_override ? *devices_size_override : std::uint32_t(devices.size() * 4);
            return 0;
        }
        for (const FakeDevice& d : devices) {
            if (d.id != object) continue;
            if (a->mSelector == stelvane::kAudioDevicePropertyDeviceUID) {
                if (!d.uid) return 0x77686f3f;  // 'who?'
                *size = d.uid->empty() ? 0 : 8;
                return 0;
            }
            // Eight bytes is one reference on a 64-bit system, the same length ref_blob() builds.
            if (a->mSelector == stelvane::kAudioDevicePropertyDeviceNameCFString) {
                if (!d.name) return 0x77686f3f;
                *size = 8;
                return 0;
            }
            if (a->mSelector == stelvane::kAudioDevicePropertyStreamConfiguration && d.streams) {
                *size = std::uint32_t(d.streams->size());
                return 0;
            }
        }
        return 0x77686f3f;
    }

    std::uint32_t get_property_data(std::uint32_t object, const AudioPropertyAddress* a, std::uint32_t qualifier_size,
                                    const void* qualifier, std::uint32_t* size, void* data) override {
        ++calls;
        // Logged first, so a read that then fails is still counted.
        if (a->mSelector == stelvane::kAudioDevicePropertyStreamConfiguration) stream_reads.push_back(object);
        if (object == stelvane::kAudioObjectSystemObject) {
            if (a->mSelector == stelvane::kAudioHardwarePropertyDevices) {
                if (devices_data_status) return devices_data_status;
                std::vector<std::uint8_t> bytes;
                for (const FakeDevice& d : devices)
                    for (std::uint8_t b : le32(d.id)) bytes.push_back(b);
                // Never more than the caller's buffer: three devices make 12 bytes, and a *size of
                // 8 gets the first two ids and is left at 8.
                const std::size_t n = std::min<std::size_t>(*size, bytes.size());
                std::memcpy(data, bytes.data(), n);
                *size = std::uint32_t(n);
                return 0;
            }
            if (a->mSelector == stelvane::kAudioHardwarePropertyDefaultInputDevice) {
                if (get_default_status) return get_default_status;
                std::memcpy(data, &default_input, 4);
                return 0;
            }
            if (a->mSelector == stelvane::kAudioHardwarePropertyTranslateUIDToDevice) {
                // The qualifier is the address of a reference, not the reference itself, and the
                // answer is one 32-bit id.
                if (qualifier_size != sizeof(CFRef) || *size != 4) return 0x71756c3f;
                const auto* s = static_cast<const FakeString*>(*static_cast<const CFRef*>(qualifier));
                translated.push_back(s->text);
                if (translate_status) return translate_status;
                const auto it = uid_to_id.find(s->text);
                // An unknown UID is no error: the status is 0 and the id is 0, so the caller has
                // to test the id.
                const std::uint32_t id = it == uid_to_id.end() ? 0 : it->second;
                std::memcpy(data, &id, 4);
                return 0;
            }
        }
        // For a string property this has already made a new string, which is owed a release even
        // when the buffer is too short for its reference.
        const auto blob = property(object, *a);
        if (!blob) return 0x77686f3f;
        const std::size_t n = std::min<std::size_t>(*size, blob->size());
        std::memcpy(data, blob->data(), n);
        *size = std::uint32_t(n);
        return 0;
    }

    std::uint32_t set_property_data(std::uint32_t object, const AudioPropertyAddress* a, std::uint32_t qualifier_size,
                                    const void*, std::uint32_t size, const void* data) override {
        ++calls;
        if (object != stelvane::kAudioObjectSystemObject ||
            a->mSelector != stelvane::kAudioHardwarePropertyDefaultInputDevice || qualifier_size != 0 || size != 4)
            return 0x62616421;
        std::uint32_t id = 0;
        std::memcpy(&id, data, 4);
        set_calls.push_back(id);
        if (set_default_status) return set_default_status;
        // Reached on success alone: a refused set leaves the old default for later reads.
        default_input = id;
        return 0;
    }

    CFRef string_create_with_c_string(const void*, const char* text, std::uint32_t encoding) override {
        ++calls;
        if (create_fails || encoding != stelvane::kCFStringEncodingUTF8) return nullptr;
        // Starts at zero releases, so the caller owes one.
        return &add_string(text, true, false);
    }
    const char* string_get_c_string_ptr(CFRef s, std::uint32_t) override {
        const FakeString& f = *static_cast<const FakeString*>(s);
        return f.direct ? f.text.c_str() : nullptr;
    }
    CFIndexValue string_get_length(CFRef s) override { return utf16_length(static_cast<const FakeString*>(s)->text); }
    // Three bytes are enough for one UTF-16 unit, and a pair needs 4 of its 6. The terminator is
    // not included, so a buffer needs one byte more.
    CFIndexValue string_get_maximum_size_for_encoding(CFIndexValue length, std::uint32_t) override {
        return length * 3;
    }
    // As Core Foundation: false when the text and its terminator do not fit.
    bool string_get_c_string(CFRef s, char* buffer, CFIndexValue size, std::uint32_t) override {
        const FakeString& f = *static_cast<const FakeString*>(s);
        if (f.copy_fails || CFIndexValue(f.text.size()) + 1 > size) return false;
        std::memcpy(buffer, f.text.c_str(), f.text.size() + 1);
        return true;
    }
    // The entry is kept, so a second release is counted instead of touching freed memory.
    void release(CFRef s) override { ++const_cast<FakeString*>(static_cast<const FakeString*>(s))->releases; }

private:
    FakeString& add_string(const std::string& text, bool direct, bool copy_fails) {
        strings_.push_back(FakeString{text, direct, copy_fails, 0});
        // The reference outlives later additions, since push_back on a deque does not move its
        // elements; references already handed out rely on this.
        return strings_.back();
    }
    std::vector<std::uint8_t> ref_blob(FakeString& s) {
        std::vector<std::uint8_t> out(8, 0);
        const std::uint64_t v = reinterpret_cast<std::uintptr_t>(&s);
        // Low byte first, so on a little-endian machine the caller can copy the 8 bytes into a
        // CFRef and get the address back.
        for (int i = 0; i < 8; ++i) out[i] = std::uint8_t(v >> (8 * i));
        return out;
    }
    // A string property hands out a new reference on each read, as Core Audio does.
    std::optional<std::vector<std::uint8_t>> property(std::uint32_t object, const AudioPropertyAddress& a) {
        for (FakeDevice& d : devices) {
            if (d.id != object) continue;
            if (a.mSelector == stelvane::kAudioDevicePropertyDeviceUID) {
                if (!d.uid) return std::nullopt;
                if (d.uid->empty()) return std::vector<std::uint8_t>();
                return ref_blob(add_string(*d.uid, true, false));
            }
            if (a.mSelector == stelvane::kAudioDevicePropertyDeviceNameCFString) {
                if (!d.name) return std::nullopt;
                return ref_blob(add_string(*d.name, d.name_direct, d.name_copy_fails));
            }
            // Input scope alone has streams; another scope ends in nullopt, a failed read.
            if (a.mSelector == stelvane::kAudioDevicePropertyStreamConfiguration &&
                a.mScope == stelvane::kAudioDevicePropertyScopeInput) {
                return d.streams;
            }
        }
        return std::nullopt;
    }
    std::deque<FakeString> strings_;
};

}  // namespace macos_test
