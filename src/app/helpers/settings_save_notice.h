#pragma once
// Tells the streamer, once, that a settings file could not be saved (a
// read-only file or folder, a full disk). The save functions only log; the
// island registers the sink that puts the message on screen. A file is
// reported again only after one of its saves has succeeded in between, so a
// folder that stays read-only does not bring up a message at every change.
#include <functional>
#include <string>

namespace stelvane {

// file_name: the settings file's name ("widget_config.json"); error: why.
// May be called on any thread; the sink posts to its own thread itself.
using SettingsSaveNoticeSink = std::function<void(const std::string& file_name, const std::string& error)>;

// Replaces the sink (an empty one removes it) and forgets what the previous
// one was shown. Failures reported while no sink is set are not kept.
void set_settings_save_notice_sink(SettingsSaveNoticeSink sink);

void report_settings_save_failure(const std::string& file_name, const std::string& error);
void report_settings_save_success(const std::string& file_name);

}  // namespace stelvane
