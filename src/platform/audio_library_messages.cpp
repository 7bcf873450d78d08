#include "platform/audio_library_messages.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "base/log.h"

namespace stelvane {

namespace {

// The hooks are looked up in the process rather than linked: libasound and
// libjack come with PortAudio, and linking them here would make the program
// depend on them itself. Their signatures are those of <alsa/error.h>
// (snd_lib_error_set_handler) and <jack/jack.h> (jack_set_error_function,
// jack_set_info_function).
using AlsaHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);
using AlsaSetHandler = int (*)(AlsaHandler handler);
using JackHandler = void (*)(const char* message);
using JackSetHandler = void (*)(JackHandler handler);

// Any thread: the libraries report from whichever thread called them.
extern "C" void on_alsa_message(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    char text[512] = "";
    if (fmt) {
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(text, sizeof text, fmt, args);
        va_end(args);
    }
    log_debug("[AUDIO] ALSA %s:%s (%s) %s (error %s)",
              {Json(file ? file : ""), Json(line), Json(function ? function : ""), Json(text), Json(err)});
}

extern "C" void on_jack_message(const char* message) {
    log_debug("[AUDIO] JACK %s", {Json(message ? message : "")});
}

template <class F>
F find_hook(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

}  // namespace

void route_audio_library_messages_to_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (auto set = find_hook<AlsaSetHandler>("snd_lib_error_set_handler")) set(on_alsa_message);
        if (auto set = find_hook<JackSetHandler>("jack_set_error_function")) set(on_jack_message);
        if (auto set = find_hook<JackSetHandler>("jack_set_info_function")) set(on_jack_message);
    });
}

}  // namespace stelvane
