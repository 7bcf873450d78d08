/*
 * Keeps the stream-to-session map in a JSON file and reads it afresh for each operation, with no
 * copy in memory. The public methods take the process-wide lock and call the _unlocked helpers,
 * which expect it to be held already. Loading always yields a usable store and reports separately
 * whether the file was unusable; persist relies on that to set such a file aside before it writes.
 */
#include "backend/conversation_session_store.h"

#include <cstdio>
#include <mutex>

#include "backend/payload_text.h"
#include "base/files.h"
#include "base/log.h"
#include "base/py_json.h"

namespace stelvane {

namespace {

// One lock for every store of the process: the file is small and rarely
// written, and two clients of one profile share it.
std::mutex& store_mutex() {
    // A function-local static is created on first use, and the language makes that creation
    // thread-safe.
    static std::mutex m;
    return m;
}

Json empty_store() {
    return Json{{"byStream", Json::object()}};
}

}  // namespace

Json ConversationSessionStore::_load_conversation_session_store() const {
    std::lock_guard<std::mutex> lock(store_mutex());
    return load_unlocked(nullptr);
}

void ConversationSessionStore::_save_conversation_session_store(const Json& store) const {
    std::lock_guard<std::mutex> lock(store_mutex());
    save_unlocked(store);
}

std::optional<std::string> ConversationSessionStore::session_for(const std::string& stream_id) const {
    // The load takes and releases the lock itself, so this must not be called with the lock held:
    // std::mutex is not recursive.
    const Json store = _load_conversation_session_store();
    // The store is const, so this lookup needs the key to exist; the loader supplies it in every
    // case.
    const Json& by_stream = store["byStream"];
    const auto it = by_stream.find(stream_id);
    if (it == by_stream.end()) return std::nullopt;
    const std::string session = trimmed_text(*it);
    // A blank stored id counts as no session.
    if (session.empty()) return std::nullopt;
    return session;
}

void ConversationSessionStore::persist(const std::string& stream_id, const std::string& session_id) const {
    // The lock covers load, change and save together. Calling the public load or save from here
    // would lock the same mutex twice.
    std::lock_guard<std::mutex> lock(store_mutex());
    bool unusable = false;
    Json store = load_unlocked(&unusable);
    // Has to come before the save, which writes to the same path.
    if (unusable) move_aside_unlocked();
    store["byStream"][stream_id] = session_id;
    save_unlocked(store);
}

Json ConversationSessionStore::load_unlocked(bool* unusable) const {
    if (unusable) *unusable = false;
    // A missing file is the normal first start, not an unusable one, so nothing is logged or set
    // aside.
    if (!file_exists(path_)) return empty_store();
    try {
        std::string error;
        const std::optional<std::string> text = read_file(path_, &error);
        // Read and parse failures are thrown to the catch below, so that both end in one warning,
        // the unusable mark and an empty store.
        if (!text) throw std::runtime_error(error.empty() ? "unreadable" : error);
        Json value = py_loads(*text, &error);
        if (value.is_discarded()) throw std::runtime_error(error.empty() ? "invalid JSON" : error);
        if (!value.is_object()) {
            if (unusable) *unusable = true;
            return empty_store();
        }
        const auto it = value.find("byStream");
        // An object without byStream is a valid store with no entries yet, and is not set aside.
        if (it == value.end()) return empty_store();
        if (!it->is_object()) {
            if (unusable) *unusable = true;
            return empty_store();
        }
        // Only byStream is carried over, so other top-level keys do not survive the next save.
        return Json{{"byStream", *it}};
    } catch (...) {
        log_warning("[WS_CLIENT] No pude leer conversation_sessions.json: %s", {Json(current_exception_message())});
        if (unusable) *unusable = true;
        return empty_store();
    }
}

void ConversationSessionStore::save_unlocked(const Json& store) const {
    try {
        std::string error;
        const std::string folder = parent_dir(path_);
        // An empty folder means the path has no directory part, so there is nothing to create.
        if (!folder.empty() && !make_dirs(folder, &error)) throw std::runtime_error(error);
        PyDumpOptions options;
        options.indent = 2;
        options.ensure_ascii = false;
        if (!write_file_atomic(path_, py_dumps(store, options), &error)) throw std::runtime_error(error);
    } catch (...) {
        log_warning("[WS_CLIENT] No pude guardar conversation_sessions.json: %s", {Json(current_exception_message())});
    }
}

void ConversationSessionStore::move_aside_unlocked() const {
    // Never over an earlier copy: each unreadable file is kept.
    for (int n = 0; n < 1000; ++n) {
        // The first copy ends in ".corrupt", the next ones in ".corrupt.1", ".corrupt.2" and so
        // on; the first free name is used.
        const std::string target = path_ + ".corrupt" + (n == 0 ? std::string() : "." + std::to_string(n));
        if (file_exists(target)) continue;
        if (std::rename(path_.c_str(), target.c_str()) == 0) {
            log_warning("[WS_CLIENT] conversation_sessions.json ilegible guardado aparte como %s", {Json(target)});
        } else {
            log_warning("[WS_CLIENT] No pude apartar conversation_sessions.json ilegible");
        }
        // One rename is tried, and its failure is logged without moving on to another name.
        return;
    }
}

}  // namespace stelvane
