/*
 * Connects the log to its outputs and to the places where errors would otherwise vanish.
 * setup_error_log_at opens the file first, because the Qt handler, the exception hook and the
 * terminate handler installed after it all report through the log. Fatal paths flush before the
 * process aborts, so the last record is not lost.
 */
#include "shell/error_log.h"

#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "app/config/config.h"
#include "base/files.h"
#include "base/guard.h"
#include "base/log.h"
#include "shell/process_environment.h"

namespace stelvane {

namespace {

void qt_message_handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const std::string text = message.toStdString();
    switch (type) {
        case QtDebugMsg:
            log_message(LogLevel::Debug, text);
            break;
        case QtInfoMsg:
            log_message(LogLevel::Info, text);
            break;
        case QtWarningMsg:
            log_message(LogLevel::Warning, text);
            break;
        case QtCriticalMsg:
            log_message(LogLevel::Error, text);
            break;
        case QtFatalMsg:
            log_message(LogLevel::Critical, text);
            logging_flush();  // Qt aborts right after this handler returns
            break;
    }
}

// std::terminate: an exception that escaped every guard (or a noexcept
// boundary). Log it like any other uncaught error, then end as the runtime would.
[[noreturn]] void terminate_handler() {
    // The rethrow makes the error the current exception inside a catch block, since
    // report_uncaught_exception is handed only the place.
    if (std::exception_ptr error = std::current_exception()) {
        try {
            std::rethrow_exception(error);
        } catch (...) {
            report_uncaught_exception("std::terminate");
        }
    } else {
        log_error_with_trace("Uncaught exception", {}, "std::terminate without an active exception");
    }
    // abort() runs no destructors and need not flush buffers, so this has to come first.
    logging_flush();
    std::abort();
}

}  // namespace

std::string _log_root() {
    return _user_data_dir();
}

void setup_error_log_at(const std::string& path, std::size_t max_bytes, std::size_t backups) {
    std::string error;
    // Throws before the level, the hooks or the handlers are touched, so a failed set-up leaves
    // those unchanged.
    if (!logging_add_rotating_file(path, max_bytes, backups, &error))
        throw std::runtime_error("cannot open " + path + ": " + error);
    logging_set_level(LogLevel::Info);
    const char* debug = std::getenv("STELVANE_DEBUG");
    // Only the exact value "1" turns the mirror on; "true" or "0" does not.
    if (debug && std::string(debug) == "1") {
        logging_add_stderr();
        log_info("[logging] STELVANE_DEBUG=1 → logs en stderr y %s", {Json(path)});
    }
    set_uncaught_exception_hook(excepthook);
    install_qt_message_routing();
    std::set_terminate(terminate_handler);
}

void _setup_error_log() {
    // With the log disabled the hooks, the Qt routing and the mirror are not installed either.
    if (!ENABLE_ERROR_LOG) return;
    setup_error_log_at(path_join(_log_root(), "error.log"), ERROR_LOG_MAX_BYTES, ERROR_LOG_BACKUPS);
}

void excepthook(const char* where, const std::string& text) {
    // The default handling: the error on standard error, also without the mirror.
    std::string line = "Uncaught exception";
    // A place "auth completed" with text "boom" gives "Uncaught exception in auth completed:
    // boom"; a null or empty place drops the "in" part.
    if (where && *where) line += std::string(" in ") + where;
    print_err_line(line + ": " + text);
}

void install_qt_message_routing() {
    qInstallMessageHandler(qt_message_handler);
}

}  // namespace stelvane
