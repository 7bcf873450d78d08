#pragma once
// Core Audio's object-property calls and the Core Foundation string calls
// that go with them, as one interface. The system binding loads the two
// frameworks by their paths at run time, so it builds everywhere and fails at
// first use where they do not exist; tests serve property data from a fake.
#include <cstdint>
#include <memory>

namespace stelvane {

// Laid out as Core Audio's property address.
struct AudioPropertyAddress {
    std::uint32_t mSelector;
    std::uint32_t mScope;
    std::uint32_t mElement;
};

// A Core Foundation object reference (CFStringRef and friends).
using CFRef = const void*;
// Core Foundation's index type.
using CFIndexValue = long;

class CoreAudioHal {
public:
    virtual ~CoreAudioHal() = default;
    // Statuses: 0 success, anything else failure.
    virtual std::uint32_t get_property_data_size(std::uint32_t object, const AudioPropertyAddress* address,
                                                 std::uint32_t qualifier_size, const void* qualifier,
                                                 std::uint32_t* size) = 0;
    virtual std::uint32_t get_property_data(std::uint32_t object, const AudioPropertyAddress* address,
                                            std::uint32_t qualifier_size, const void* qualifier, std::uint32_t* size,
                                            void* data) = 0;
    virtual std::uint32_t set_property_data(std::uint32_t object, const AudioPropertyAddress* address,
                                            std::uint32_t qualifier_size, const void* qualifier, std::uint32_t size,
                                            const void* data) = 0;
    // nullptr on failure; the caller releases a created string.
    virtual CFRef string_create_with_c_string(const void* allocator, const char* text, std::uint32_t encoding) = 0;
    virtual const char* string_get_c_string_ptr(CFRef string, std::uint32_t encoding) = 0;
    virtual CFIndexValue string_get_length(CFRef string) = 0;
    virtual CFIndexValue string_get_maximum_size_for_encoding(CFIndexValue length, std::uint32_t encoding) = 0;
    virtual bool string_get_c_string(CFRef string, char* buffer, CFIndexValue size, std::uint32_t encoding) = 0;
    virtual void release(CFRef object) = 0;
};

inline constexpr const char* CORE_AUDIO_FRAMEWORK_PATH = "/System/Library/Frameworks/CoreAudio.framework/CoreAudio";
inline constexpr const char* CORE_FOUNDATION_FRAMEWORK_PATH =
    "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";

// The system's frameworks, loaded by path (the two above). Throws
// std::runtime_error naming the library or function that is missing.
std::shared_ptr<CoreAudioHal> load_core_audio_hal(const char* core_audio_path = CORE_AUDIO_FRAMEWORK_PATH,
                                                  const char* core_foundation_path = CORE_FOUNDATION_FRAMEWORK_PATH);

}  // namespace stelvane
