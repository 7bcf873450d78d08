/*
 * Locates Stelvane.app from the program's own path, restarts the process inside it, and checks its
 * signature and privacy texts. Process launches, path lookups and the bundle dictionary go through
 * one process-wide MacBundleEnvironment that can be replaced. An environment variable links the
 * steps: ensure_app_python sets it before the restart, and ensure_app_signed reads it to choose
 * between checking the signature and running the setup script first.
 */
#include "macos/macos_bundle.h"

#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "app/modules/voice_dictation_platform.h"
#include "macos/main_bundle_info.h"

#if defined(__APPLE__)
extern "C" int _NSGetExecutablePath(char* buf, unsigned int* bufsize);
#endif

namespace stelvane {

namespace fs = std::filesystem;

namespace {

// An environment without a system_name function counts as not macOS, which sends the public
// functions down their early returns.
bool on_macos(const MacBundleEnvironment& env) {
    return env.system_name && env.system_name() == "Darwin";
}

std::string running_executable() {
    // Qt knows the path only once the application object exists; before that the operating system
    // is asked directly.
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath().toStdString();
#if defined(__APPLE__)
    char buf[4096];
    unsigned int size = sizeof buf;
    // A path that does not fit in the buffer makes the call return non-zero, and the result is
    // then empty.
    if (_NSGetExecutablePath(buf, &size) == 0) return buf;
    return std::string();
#else
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
#endif
}

// The folder that holds Stelvane.app: above the bundle when the executable
// runs from one (Stelvane.app/Contents/MacOS/Stelvane), else its own folder.
std::string root_of(const std::string& executable) {
    // For /a/Stelvane.app/Contents/MacOS/Stelvane the folder is /a/Stelvane.app/Contents/MacOS and
    // the result is /a; for /a/bin/tool it is /a/bin. The test looks at the .app extension, not at
    // the bundle's name.
    const fs::path folder = fs::path(executable).parent_path();
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents" &&
        folder.parent_path().parent_path().extension() == ".app") {
        return folder.parent_path().parent_path().parent_path().string();
    }
    return folder.string();
}

// Only the exact value "1" counts; any other value is treated like an unset variable.
bool marker_set() {
    const char* value = std::getenv(MACOS_BUNDLE_MARKER);
    return value && std::strcmp(value, "1") == 0;
}

void exec_process(const std::string& path, const std::vector<std::string>& argv) {
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    // execv wants non-const pointers. They borrow the strings in argv, which must stay unchanged
    // until the call.
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the list by this null pointer.
    raw.push_back(nullptr);
    ::execv(path.c_str(), raw.data());
    // A successful execv does not return, so reaching this line means it failed and errno holds
    // the reason.
    throw std::system_error(errno, std::generic_category(), "execv " + path);
}

// Only a missing root falls back to the environment; an empty string that was passed in is used as
// it stands.
std::string root_or_default(const std::optional<std::string>& root, const MacBundleEnvironment& env) {
    return root ? *root : _project_root(env);
}

std::mutex& env_mutex() {
    static std::mutex m;
    return m;
}
// Hold env_mutex() while using the returned reference, since it is the shared slot itself.
std::shared_ptr<const MacBundleEnvironment>& env_slot() {
    static std::shared_ptr<const MacBundleEnvironment> env;
    return env;
}

}  // namespace

MacBundleEnvironment default_mac_bundle_environment() {
    MacBundleEnvironment env;
    env.system_name = platform_system_name;
    env.runner = make_qprocess_runner();
    env.executable_path = running_executable;
    env.project_root = [] { return root_of(running_executable()); };
    env.main_bundle_info = read_main_bundle_info;
    env.arguments = [] {
        std::vector<std::string> args;
        if (QCoreApplication::instance()) {
            const QStringList list = QCoreApplication::arguments();
            // Index 0 is the program's own path and is left out; ensure_app_python puts the
            // launcher there instead.
            for (int i = 1; i < list.size(); ++i) args.push_back(list[i].toStdString());
        }
        return args;
    };
    env.exec = exec_process;
    return env;
}

// On macOS runner, executable_path, arguments and exec are called without a check, so an installed
// environment must fill them. Passing nullptr clears the slot, and the next read builds the
// default again.
void set_mac_bundle_environment(std::shared_ptr<const MacBundleEnvironment> env) {
    std::lock_guard<std::mutex> lock(env_mutex());
    env_slot() = std::move(env);
}

std::shared_ptr<const MacBundleEnvironment> mac_bundle_environment() {
    std::lock_guard<std::mutex> lock(env_mutex());
    // Built on first use under the lock, so two threads cannot each create one. The returned
    // pointer keeps this environment alive for its holder even if another is installed meanwhile.
    if (!env_slot()) env_slot() = std::make_shared<const MacBundleEnvironment>(default_mac_bundle_environment());
    return env_slot();
}

std::string _project_root(const MacBundleEnvironment& env) {
    return env.project_root ? env.project_root() : std::string();
}

std::string _app_bundle_path(const std::string& root) {
    return (fs::path(root) / "Stelvane.app").string();
}

std::string _bundled_launcher_path(const std::string& root) {
    return (fs::path(_app_bundle_path(root)) / "Contents" / "MacOS" / "Stelvane").string();
}

std::string _setup_script_path(const std::string& root) {
    return (fs::path(root) / "scripts" / "setup_macos_app.sh").string();
}

bool _running_bundled_launcher(const std::string& launcher, const std::string& executable) {
    try {
        // Compares the files themselves, so a symlink to the launcher counts as the launcher.
        return fs::equivalent(fs::path(executable), fs::path(launcher));
    } catch (const fs::filesystem_error&) {
        // One of them does not exist: compare what the paths resolve to.
        return fs::weakly_canonical(fs::absolute(executable)) == fs::weakly_canonical(fs::absolute(launcher));
    }
}

void _run_setup_script(const std::string& root, ProcessRunner& runner) {
    const std::string script = _setup_script_path(root);
    std::error_code ec;
    // With no script there is nothing to run; the caller's signature check still decides the
    // outcome.
    if (!fs::is_regular_file(script, ec)) return;
    runner.run("/bin/bash", {script}, root, false);
}

std::string _codesign_probe(const std::string& app_bundle, ProcessRunner& runner) {
    const ProcessOutput out = runner.run("codesign", {"-dv", app_bundle}, std::string(), true);
    // codesign writes these details to standard error, so both streams are joined before they are
    // searched.
    return out.standard_error + out.standard_output;
}

// Both conditions are needed: text with "Info.plist entries=12" passes, while "Info.plist=not
// bound" fails, as does an error message that has neither.
bool _probe_indicates_signed(const std::string& probe) {
    return probe.find("Info.plist entries=") != std::string::npos &&
           probe.find("Info.plist=not bound") == std::string::npos;
}

// Both usage texts must be present and non-empty. A missing reader or an unreadable dictionary
// counts as not ready.
bool _bundle_has_speech_usage_description(const MacBundleEnvironment& env) {
    if (!env.main_bundle_info) return false;
    const std::optional<std::map<std::string, std::string>> info = env.main_bundle_info();
    if (!info) return false;
    const auto speech = info->find(SPEECH_USAGE_KEY);
    if (speech == info->end() || speech->second.empty()) return false;
    const auto microphone = info->find(MICROPHONE_USAGE_KEY);
    return microphone != info->end() && !microphone->second.empty();
}

std::optional<std::string> _team_identifier(const std::string& path, ProcessRunner& runner) {
    const std::string probe = _codesign_probe(path, runner);
    const std::string key = "TeamIdentifier=";
    std::size_t at = 0;
    while ((at = probe.find(key, at)) != std::string::npos) {
        // The key counts only at the start of a line; a match inside other text is stepped over
        // and the search goes on.
        if (at == 0 || probe[at - 1] == '\n') {
            const std::size_t start = at + key.size();
            const std::size_t end = probe.find_first_of("\r\n", start);
            // The value runs to the line's end, or to the end of the text when no line break
            // follows: "TeamIdentifier=ABC\n" gives "ABC".
            std::string value = probe.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // codesign prints "not set" for a signature without a team. The first line that starts
            // with the key decides, and later ones are not read.
            if (value.empty() || value == "not set") return std::nullopt;
            return value;
        }
        at += key.size();
    }
    return std::nullopt;
}

// Returns normally when no restart is needed. With the default exec it does not return once that
// is called: the process is replaced or an exception is thrown.
void ensure_app_python() {
    const auto env = mac_bundle_environment();
    if (!on_macos(*env)) return;
    if (marker_set()) return;
    const std::string launcher = _bundled_launcher_path(_project_root(*env));
    std::error_code ec;
    // Without a built bundle there is nothing to re-launch into; the privacy
    // checks then report bundle_required when dictation starts.
    if (!fs::is_regular_file(launcher, ec)) return;
    // Already inside the bundle, for example when it was opened directly without the marker, so a
    // restart would gain nothing.
    if (_running_bundled_launcher(launcher, env->executable_path())) return;
    std::vector<std::string> argv{launcher};
    for (const std::string& a : env->arguments()) argv.push_back(a);
    // The new image sees the marker and does not come back here.
    ::setenv(MACOS_BUNDLE_MARKER, "1", 1);
    // execv hands on the current environment, so the marker has to be set before this call.
    env->exec(launcher, argv);
}

bool is_app_bundle_signed(const std::optional<std::string>& root) {
    const auto env = mac_bundle_environment();
    // Elsewhere there is no bundle to sign, so true lets callers proceed without starting
    // codesign.
    if (!on_macos(*env)) return true;
    return _probe_indicates_signed(_codesign_probe(_app_bundle_path(root_or_default(root, *env)), *env->runner));
}

bool sign_app_bundle(const std::optional<std::string>& root) {
    const auto env = mac_bundle_environment();
    if (!on_macos(*env)) return true;
    const std::string r = root_or_default(root, *env);
    _run_setup_script(r, *env->runner);
    // The script's exit status says nothing reliable; the signature does.
    return _probe_indicates_signed(_codesign_probe(_app_bundle_path(r), *env->runner));
}

bool ensure_app_signed(const std::optional<std::string>& root) {
    const auto env = mac_bundle_environment();
    if (!on_macos(*env)) return true;
    // With the marker set the signature is only read; otherwise the setup script runs before the
    // same check.
    if (marker_set()) return is_app_bundle_signed(root);
    return sign_app_bundle(root);
}

bool is_privacy_bundle_ready() {
    const auto env = mac_bundle_environment();
    if (!on_macos(*env)) return true;
    return _bundle_has_speech_usage_description(*env);
}

bool is_developer_signed() {
    const auto env = mac_bundle_environment();
    // Unlike the checks above, this answers false off macOS, because no team identifier can be
    // shown there.
    if (!on_macos(*env)) return false;
    // Probes the running executable rather than the bundle under the project root, and starts
    // codesign on each call.
    return _team_identifier(env->executable_path(), *env->runner).has_value();
}

}  // namespace stelvane
