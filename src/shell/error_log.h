#pragma once
// The program's rotating error.log in the user-data folder (every record of
// level INFO or above, Qt's own messages included), the optional mirror on
// standard error, and the hooks that log errors nothing else handled.
#include <cstddef>
#include <string>

namespace stelvane {

inline constexpr std::size_t ERROR_LOG_MAX_BYTES = 10485760;
inline constexpr std::size_t ERROR_LOG_BACKUPS = 5;

// Folder of error.log and of the other diagnostic files: the user-data folder.
std::string _log_root();

// Installs the log (when the build enables it), the STELVANE_DEBUG mirror, the
// uncaught-exception hook, Qt message routing and the terminate handler.
// Throws std::runtime_error when the file cannot be opened.
void _setup_error_log();

// The same with the file's path and rotation given (tests use small limits).
void setup_error_log_at(const std::string& path, std::size_t max_bytes, std::size_t backups);

// Observer of every exception caught at a guarded boundary: besides the
// "Uncaught exception" record, the error goes to standard error as well.
void excepthook(const char* where, const std::string& text);

// Routes qDebug/qInfo/qWarning/qCritical/qFatal into the log.
void install_qt_message_routing();

}  // namespace stelvane
