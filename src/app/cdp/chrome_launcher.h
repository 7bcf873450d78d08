#pragma once
// Finding an installed Google Chrome (elsewhere than Windows and macOS also
// Chromium), probing a TCP port, and starting Chrome with remote debugging.
// Stateless; no log lines; the usual failures come back as false. Any thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace stelvane {

inline constexpr const char* DEFAULT_PROBE_HOST = "127.0.0.1";
inline constexpr int DEFAULT_DEBUGGING_PORT = 9222;
inline constexpr double PROBE_TIMEOUT_SEC = 0.5;
inline constexpr unsigned long CREATE_NO_WINDOW = 0x08000000;

// Whether a TCP connection to host:port is established within timeout_sec.
// Refused, unreachable or timed out: false. A host that cannot be resolved or
// a port outside 0..65535 throws std::runtime_error.
bool _is_port_open(const std::string& host, int port, double timeout_sec = PROBE_TIMEOUT_SEC);
bool is_chrome_debugging_available(const std::string& host = DEFAULT_PROBE_HOST, int port = DEFAULT_DEBUGGING_PORT);

// The platform name as the system reports it: "Linux", "Darwin", "Windows".
std::string current_platform_name();

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Where Chrome is looked for on that platform, in order. A Windows root that
// is empty is skipped rather than turned into a path below the current folder.
std::vector<std::string> chrome_candidates(const std::string& platform_name, const EnvLookup& env,
                                           const std::string& home);

// The first candidate that exists (file or folder), or none.
std::optional<std::string> first_existing_path(const std::vector<std::string>& candidates);
std::optional<std::string> find_chrome_path();

// The command line of a launch, program first.
std::vector<std::string> chrome_command_line(const std::string& chrome_path, int port, bool headless,
                                             const std::optional<std::string>& user_data_dir);

// Starts that program detached (its own session, standard streams on the null
// device, no shell), after creating the profile folder. True when the process
// was created; the port is not waited for.
bool launch_chrome_at(const std::string& chrome_path, int port, bool headless,
                      const std::optional<std::string>& user_data_dir);
bool launch_chrome_with_debugging(int port = DEFAULT_DEBUGGING_PORT, bool headless = true,
                                  const std::optional<std::string>& user_data_dir = std::nullopt);

}  // namespace stelvane
