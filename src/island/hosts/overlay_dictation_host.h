#pragma once
// Dictation as the island overlay drives it: installed with the island
// window, started and stopped for the island page or the chat panel's, the
// composer's keyboard hand-over, and the audio inputs and voice language the
// pages show. The program's host is IslandDictationHost. UI thread only.
#include <optional>
#include <string>

#include "base/json_fwd.h"
#include "island/hosts/island_hosts_host.h"

class QWebEnginePage;

namespace stelvane {

class OverlayDictationHost {
public:
    virtual ~OverlayDictationHost() = default;
    // Once the island window and its web view exist (key watching), and first
    // thing when the overlay is destroyed.
    virtual void install(IslandHostsHost& overlay) = 0;
    virtual void uninstall(IslandHostsHost& overlay) = 0;
    virtual void set_composer_keyboard_capture(IslandHostsHost& overlay, bool enabled) = 0;
    virtual void _release_composer_keyboard_capture(IslandHostsHost& overlay) = 0;
    virtual void ptt_cancel_from_ui(IslandHostsHost& overlay) = 0;
    // Returns at once; dictation starts on the next turn of the event loop.
    virtual void start_voice_dictation(IslandHostsHost& overlay, const std::string& language,
                                       const std::optional<std::string>& device_id) = 0;
    // The same for another page of the program (the chat panel's): that page
    // gets the transcripts and errors. Never kept alive by the host.
    virtual void start_voice_dictation_for_page(IslandHostsHost& overlay, const std::string& language,
                                                const std::optional<std::string>& device_id,
                                                QWebEnginePage* target_page) = 0;
    virtual void stop_voice_dictation(IslandHostsHost& overlay) = 0;
    virtual Json list_audio_input_devices(IslandHostsHost& overlay) = 0;  // a list of {id, label}
    virtual std::string default_voice_lang(IslandHostsHost& overlay) = 0;
    virtual std::string get_system_locale(IslandHostsHost& overlay) = 0;
    virtual void voice_dbg(const std::string& line) = 0;
};

}  // namespace stelvane
