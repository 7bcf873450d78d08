/*
 * Binds nine C functions from two dynamically loaded libraries and exposes them through the
 * CoreAudioHal interface. The loader function builds the one implementing class, whose constructor
 * opens both libraries and looks up each symbol, throwing at the first one missing. Once
 * construction succeeds the function pointers are all set, so the virtual methods forward to them
 * without checks and pass statuses and results back to the caller.
 */
#include "platform/core_audio_hal.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace stelvane {

namespace {

// The C signatures of the bound functions, as the frameworks export them.
using GetSizeFn = std::uint32_t (*)(std::uint32_t, const AudioPropertyAddress*, std::uint32_t, const void*,
                                    std::uint32_t*);
using GetDataFn = std::uint32_t (*)(std::uint32_t, const AudioPropertyAddress*, std::uint32_t, const void*,
                                    std::uint32_t*, void*);
using SetDataFn = std::uint32_t (*)(std::uint32_t, const AudioPropertyAddress*, std::uint32_t, const void*,
                                    std::uint32_t, const void*);
using CreateStringFn = CFRef (*)(const void*, const char*, std::uint32_t);
using CStringPtrFn = const char* (*)(CFRef, std::uint32_t);
using LengthFn = CFIndexValue (*)(CFRef);
using MaxSizeFn = CFIndexValue (*)(CFIndexValue, std::uint32_t);
using GetCStringFn = unsigned char (*)(CFRef, char*, CFIndexValue, std::uint32_t);
using ReleaseFn = void (*)(CFRef);

// RTLD_NOW resolves the library's undefined functions here, so an unusable library fails at load
// and not in the middle of a later call. RTLD_LOCAL keeps its symbols out of global lookup, so
// they are reached through the returned handle.
void* open_library(const char* path) {
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message when read, so it is read once and kept. It may give null,
        // from which a std::string must not be built.
        const char* why = ::dlerror();
        throw std::runtime_error(std::string("cannot load ") + path + ": " + (why ? why : "unknown error"));
    }
    return handle;
}

// The cast is unchecked: Fn must match the C signature of the function called name, or calls
// through the pointer are undefined behaviour.
template <class Fn>
Fn bind(void* handle, const char* name) {
    void* symbol = ::dlsym(handle, name);
    if (!symbol) throw std::runtime_error(std::string("missing function ") + name);
    return reinterpret_cast<Fn>(symbol);
}

class SystemCoreAudioHal final : public CoreAudioHal {
public:
    // Both libraries are opened before any lookup, so a missing second library is reported ahead
    // of a missing function in the first.
    SystemCoreAudioHal(const char* core_audio_path, const char* core_foundation_path) {
        // The handles stay open for the rest of the process, as the bound
        // functions do.
        void* ca = open_library(core_audio_path);
        void* cf = open_library(core_foundation_path);
        get_size_ = bind<GetSizeFn>(ca, "AudioObjectGetPropertyDataSize");
        get_data_ = bind<GetDataFn>(ca, "AudioObjectGetPropertyData");
        set_data_ = bind<SetDataFn>(ca, "AudioObjectSetPropertyData");
        create_ = bind<CreateStringFn>(cf, "CFStringCreateWithCString");
        c_ptr_ = bind<CStringPtrFn>(cf, "CFStringGetCStringPtr");
        length_ = bind<LengthFn>(cf, "CFStringGetLength");
        max_size_ = bind<MaxSizeFn>(cf, "CFStringGetMaximumSizeForEncoding");
        get_c_string_ = bind<GetCStringFn>(cf, "CFStringGetCString");
        release_ = bind<ReleaseFn>(cf, "CFRelease");
    }

    std::uint32_t get_property_data_size(std::uint32_t object, const AudioPropertyAddress* address,
                                         std::uint32_t qualifier_size, const void* qualifier,
                                         std::uint32_t* size) override {
        return get_size_(object, address, qualifier_size, qualifier, size);
    }
    // *size goes in as the room in data and comes out as the bytes written, so set it again before
    // each call.
    std::uint32_t get_property_data(std::uint32_t object, const AudioPropertyAddress* address,
                                    std::uint32_t qualifier_size, const void* qualifier, std::uint32_t* size,
                                    void* data) override {
        return get_data_(object, address, qualifier_size, qualifier, size, data);
    }
    std::uint32_t set_property_data(std::uint32_t object, const AudioPropertyAddress* address,
                                    std::uint32_t qualifier_size, const void* qualifier, std::uint32_t size,
                                    const void* data) override {
        return set_data_(object, address, qualifier_size, qualifier, size, data);
    }
    CFRef string_create_with_c_string(const void* allocator, const char* text, std::uint32_t encoding) override {
        return create_(allocator, text, encoding);
    }
    // Null is a normal answer even for a valid string; the caller then has to copy the text with
    // string_get_c_string. A pointer that is returned belongs to the string and must not be used
    // after its release.
    const char* string_get_c_string_ptr(CFRef string, std::uint32_t encoding) override {
        return c_ptr_(string, encoding);
    }
    CFIndexValue string_get_length(CFRef string) override { return length_(string); }
    // The result leaves out the terminating zero, so a buffer for string_get_c_string needs one
    // byte more.
    CFIndexValue string_get_maximum_size_for_encoding(CFIndexValue length, std::uint32_t encoding) override {
        return max_size_(length, encoding);
    }
    bool string_get_c_string(CFRef string, char* buffer, CFIndexValue size, std::uint32_t encoding) override {
        // The C function returns a one-byte Boolean; zero means the text did not fit or could not
        // be converted.
        return get_c_string_(string, buffer, size, encoding) != 0;
    }
    // CFRelease crashes on null, so check a reference before passing it here.
    void release(CFRef object) override { release_(object); }

private:
    // Written only in the constructor and read-only afterwards.
    GetSizeFn get_size_ = nullptr;
    GetDataFn get_data_ = nullptr;
    SetDataFn set_data_ = nullptr;
    CreateStringFn create_ = nullptr;
    CStringPtrFn c_ptr_ = nullptr;
    LengthFn length_ = nullptr;
    MaxSizeFn max_size_ = nullptr;
    GetCStringFn get_c_string_ = nullptr;
    ReleaseFn release_ = nullptr;
};

}  // namespace

// Each call makes a new binding, but dlopen gives back a library that is already loaded instead of
// loading a second copy.
std::shared_ptr<CoreAudioHal> load_core_audio_hal(const char* core_audio_path, const char* core_foundation_path) {
    return std::make_shared<SystemCoreAudioHal>(core_audio_path, core_foundation_path);
}

}  // namespace stelvane
