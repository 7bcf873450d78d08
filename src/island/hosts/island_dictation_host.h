#pragma once
// The island overlay's dictation host: one dictation session for both pages of
// the program, started and stopped for whichever page asks, its transcripts and
// error codes carried into that page's window.__stelvaneVoice; the keyboard
// hand-over to the island composer; and push-to-talk (island_push_to_talk.h).
// User-interface thread only.
#include <QPointer>
#include <QWebEnginePage>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/modules/voice_dictation.h"
#include "island/hosts/island_hosts_host.h"
#include "island/hosts/overlay_dictation_host.h"

namespace stelvane {

class IslandPushToTalk;

class IslandDictationHost : public OverlayDictationHost {
public:
    static constexpr int REFOCUS_DELAY_MS = 10;
    static constexpr std::size_t TRACE_PREVIEW = 160;
    static constexpr std::size_t LOG_PREVIEW = 120;

    explicit IslandDictationHost(std::shared_ptr<const DictationPlatform> platform = default_dictation_platform());
    ~IslandDictationHost() override;

    void install(IslandHostsHost& overlay) override;
    void uninstall(IslandHostsHost& overlay) override;
    void set_composer_keyboard_capture(IslandHostsHost& overlay, bool enabled) override;
    void _release_composer_keyboard_capture(IslandHostsHost& overlay) override;
    void ptt_cancel_from_ui(IslandHostsHost& overlay) override;
    void start_voice_dictation(IslandHostsHost& overlay, const std::string& language,
                               const std::optional<std::string>& device_id) override;
    void start_voice_dictation_for_page(IslandHostsHost& overlay, const std::string& language,
                                        const std::optional<std::string>& device_id,
                                        QWebEnginePage* target_page) override;
    void stop_voice_dictation(IslandHostsHost& overlay) override;
    Json list_audio_input_devices(IslandHostsHost& overlay) override;
    std::string default_voice_lang(IslandHostsHost& overlay) override;
    std::string get_system_locale(IslandHostsHost& overlay) override;
    void voice_dbg(const std::string& line) override;

    // The deferred half of a start; token identifies the request.
    void _begin_voice_dictation(IslandHostsHost& overlay, std::uint64_t token, const std::string& language,
                                const std::optional<std::string>& device_id);
    VoiceDictationSession& _ensure_voice_dictation(IslandHostsHost& overlay);
    void _emit_voice_js(IslandHostsHost& overlay, const std::string& handler, const std::string& payload);
    void _refocus_composer_input(IslandHostsHost& overlay);

    bool composer_capture_active() const { return composer_capture_active_; }
    bool session_active() const { return session_ && session_->is_active(); }
    IslandPushToTalk* push_to_talk() const { return ptt_.get(); }

    // The page script for one delivery (plain ASCII).
    static std::string voice_script(const std::string& handler, const std::string& encoded_payload);
    static const char* const REFOCUS_SCRIPT;

private:
    void stop_session();
    void _pause_exclusive_audio_capture();
    void _resume_exclusive_audio_capture();

    std::shared_ptr<const DictationPlatform> platform_;
    std::unique_ptr<VoiceDictationSession> session_;
    // A start request for another page records it; a page that has gone since
    // is not the island page: its results are dropped.
    bool target_recorded_ = false;
    QPointer<QWebEnginePage> target_page_;
    bool composer_capture_active_ = false;
    // A stop withdraws every start whose begin has not run yet.
    std::uint64_t last_start_token_ = 0;
    std::uint64_t withdrawn_through_ = 0;
    std::unique_ptr<IslandPushToTalk> ptt_;
};

}  // namespace stelvane
