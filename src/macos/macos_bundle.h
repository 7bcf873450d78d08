#pragma once
// The application bundle macOS needs for its privacy database: the usage
// descriptions of microphone and speech recognition are read from the main
// bundle only, and speech recognition registers only an executable signed
// with a team identifier. Off macOS every public check answers a fixed value.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "macos/process_runner.h"

namespace stelvane {

inline constexpr const char* MACOS_BUNDLE_MARKER = "STELVANE_MACOS_BUNDLE";
inline constexpr const char* SPEECH_USAGE_KEY = "NSSpeechRecognitionUsageDescription";
inline constexpr const char* MICROPHONE_USAGE_KEY = "NSMicrophoneUsageDescription";

// What the helpers need of the running system; tests replace each part.
struct MacBundleEnvironment {
    std::function<std::string()> system_name;  // "Darwin" on macOS
    std::shared_ptr<ProcessRunner> runner;
    std::function<std::string()> project_root;     // the folder that holds Stelvane.app
    std::function<std::string()> executable_path;  // the running executable
    // The main bundle's information dictionary (string values only); nullopt
    // when Foundation cannot be reached, an empty map when it has none.
    std::function<std::optional<std::map<std::string, std::string>>()> main_bundle_info;
    std::function<std::vector<std::string>()> arguments;  // command-line arguments after the program's name
    // Replaces the process image; returns only by throwing.
    std::function<void(const std::string& path, const std::vector<std::string>& argv)> exec;
};

// The running process's parts: the executable's folder (or the folder above
// the bundle it runs from) as the root, QProcess, execv.
MacBundleEnvironment default_mac_bundle_environment();
// Sets the environment the public functions use (tests); nullptr: the default.
void set_mac_bundle_environment(std::shared_ptr<const MacBundleEnvironment> env);
std::shared_ptr<const MacBundleEnvironment> mac_bundle_environment();

// Public checks (fixed values off macOS: signed, signing and privacy checks
// true, developer signature false, no re-launch).
void ensure_app_python();
bool is_app_bundle_signed(const std::optional<std::string>& root = std::nullopt);
bool sign_app_bundle(const std::optional<std::string>& root = std::nullopt);
bool ensure_app_signed(const std::optional<std::string>& root = std::nullopt);
bool is_privacy_bundle_ready();
bool is_developer_signed();

// Helpers of the macOS side.
std::string _project_root(const MacBundleEnvironment& env);
std::string _app_bundle_path(const std::string& root);
std::string _bundled_launcher_path(const std::string& root);
std::string _setup_script_path(const std::string& root);
bool _running_bundled_launcher(const std::string& launcher, const std::string& executable);
void _run_setup_script(const std::string& root, ProcessRunner& runner);
std::string _codesign_probe(const std::string& app_bundle, ProcessRunner& runner);
bool _probe_indicates_signed(const std::string& probe);
bool _bundle_has_speech_usage_description(const MacBundleEnvironment& env);
// The team identifier "codesign -dv" reports for a path, when it has one.
std::optional<std::string> _team_identifier(const std::string& path, ProcessRunner& runner);

}  // namespace stelvane
