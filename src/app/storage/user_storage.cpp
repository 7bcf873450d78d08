/*
 * Keeps one session record in memory and in an encrypted file, and renews its tokens over the
 * network. Readers go through load_user_data, which takes the mutex and returns a copy from the
 * cache or, failing that, from the decrypted file. Writers end in _save_locked, which replaces the
 * file first and the cache second. A renewal notes clear_generation_, sends its request without
 * the lock, then locks again, compares the counter and merges the reply into the current record,
 * so a logout during the request wins.
 */
#include "app/storage/user_storage.h"

// access() is POSIX (io.h's _access on Windows); this port runs on Linux and macOS.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "app/config/config.h"
#include "app/storage/fernet.h"
#include "app/storage/session_requests.h"
#include "app/storage/storage_key.h"
#include "base/files.h"
#include "base/log.h"
#include "base/py_json.h"
#include "base/py_values.h"

namespace stelvane {

namespace {

constexpr double EXPIRY_MARGIN_SECONDS = 60;
constexpr std::int64_t DEFAULT_TOKEN_LIFETIME_SECONDS = 86400;

// An empty object counts as no session. _load_locked can still return one, because it accepts any
// JSON object found in the file.
bool non_empty_record(const std::optional<Json>& record) {
    return record && record->is_object() && !record->empty();
}

// The pointer leads into the record itself, so it holds only while that record lives and is not
// changed.
const Json* member(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

std::optional<std::string> non_empty_text(const Json& record, const char* key) {
    const Json* value = member(record, key);
    if (value && value->is_string() && !value->get_ref<const std::string&>().empty()) {
        return value->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

UserStorageSettings default_user_storage_settings() {
    const RuntimeConfig& cfg = config();  // merges .env before the secret is read
    UserStorageSettings settings;
    settings.data_file = cfg.USER_DATA_FILE;
    settings.storage_secret = storage_secret();
    settings.key_names = storage_key_names();
    settings.auth0_domain = cfg.AUTH0_DOMAIN;
    settings.auth0_client_id = cfg.AUTH0_CLIENT_ID;
    settings.api_host = cfg.API_HOST;
    return settings;
}

UserStorage::UserStorage() : UserStorage(default_user_storage_settings()) {}

UserStorage::UserStorage(UserStorageSettings settings) : settings_(std::move(settings)) {
    // The derivation runs its 100,000 iterations once per store, here, and later saves and loads
    // reuse the Fernet object. With another secret or other names the key differs, and an existing
    // file then fails to decrypt in _load_locked.
    _encryption_key = derive_storage_key(settings_.storage_secret, settings_.key_names);
    _fernet = std::make_unique<Fernet>(_encryption_key);
    // A run killed during a save leaves its temporary beside the file: a
    // whole session, refresh token included. Nothing of this process writes
    // yet, so any such file is stale.
    _remove_stale_temporaries();
}

// Takes no lock itself: the constructor calls it before the object is shared, and clear_user_data
// calls it with mutex_ already held.
void UserStorage::_remove_stale_temporaries() {
    const int removed = remove_stale_temporaries(settings_.data_file);
    if (removed > 0) log_info("[UserStorage] Copias temporales de la sesión eliminadas: %d", {removed});
}

// Defined here because the header only forward-declares Fernet, and unique_ptr needs the complete
// type to delete it.
UserStorage::~UserStorage() = default;

double UserStorage::_now() const {
    if (settings_.clock) return settings_.clock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---- the session file -------------------------------------------------------

bool UserStorage::_save_locked(const Json& data) {
    // The caller holds mutex_. Each failure below is thrown, even the plain false results, so that
    // one place records last_save_error_ and reports it.
    try {
        if (!data.is_object()) throw std::invalid_argument("the session record is not an object");
        std::string error;
        if (!make_dirs(parent_dir(settings_.data_file), &error)) {
            throw std::runtime_error("cannot create the folder: " + error);
        }
        const std::string token = _fernet->encrypt(py_dumps(data));
        // Owner-only, through a temporary file and a rename: an interrupted
        // write leaves the previous session in place.
        if (!write_file_atomic(settings_.data_file, token, &error, true)) {
            throw std::runtime_error(error.empty() ? "cannot write the file" : error);
        }
        // The cache follows only after the file is in place, so a failed write never leaves memory
        // ahead of the disk.
        _user_data = data;
        last_save_error_.clear();
        return true;
    } catch (const std::exception& e) {
        last_save_error_ = e.what();
    } catch (...) {
        last_save_error_ = "unknown error";
    }
    // Standard output is not kept anywhere once the program runs from the
    // desktop: the reason also goes to error.log.
    print_line("Error saving user data: " + last_save_error_);
    log_error("Error saving user data: %s", {Json(last_save_error_)});
    return false;
}

// The caller holds mutex_. Code that already has the lock must call this and not load_user_data,
// since std::mutex cannot be locked twice by one thread.
std::optional<Json> UserStorage::_load_locked() {
    if (non_empty_record(_user_data)) return _user_data;
    // No file is the normal signed-out state, so it returns nullopt without an error line. A file
    // that exists but cannot be read, decrypted or parsed is reported below.
    if (::access(settings_.data_file.c_str(), F_OK) != 0) return std::nullopt;
    try {
        std::string error;
        const auto content = read_file(settings_.data_file, &error);
        if (!content) throw std::runtime_error(error.empty() ? "cannot read the file" : error);
        const auto plaintext = _fernet->decrypt(*content, &error);
        if (!plaintext) throw std::runtime_error(error);
        Json record = py_loads(*plaintext);
        if (record.is_discarded()) throw std::runtime_error("the content is not UTF-8 JSON");
        if (!record.is_object()) throw std::runtime_error("the content is not a JSON object");
        _user_data = record;
        return record;
    } catch (...) {
        const std::string why = current_exception_message();
        print_line("Error loading user data: " + why);
        log_error("Error loading user data: %s", {Json(why)});
    }
    return std::nullopt;
}

bool UserStorage::save_user_data(const Json& data, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool saved = _save_locked(data);
    // Copied while the lock is still held, because a save on another thread could overwrite
    // last_save_error_.
    if (!saved && error) *error = last_save_error_;
    return saved;
}

std::optional<Json> UserStorage::load_user_data() {
    std::lock_guard<std::mutex> lock(mutex_);
    return _load_locked();
}

bool UserStorage::user_exists() {
    // Any JSON object counts, even an empty one: a file holding {} gives true here but nullopt
    // from get_user_data.
    return load_user_data().has_value();
}

std::optional<Json> UserStorage::get_user_data() {
    const auto record = load_user_data();
    if (!non_empty_record(record)) return std::nullopt;
    Json out = Json::object();
    const Json* jwt = member(*record, "jwt");
    const Json* token = member(*record, "token");
    // The record's jwt wins unless it is missing or falsy. For example, {"jwt": "", "token":
    // "abc"} yields "abc", and with neither key the result is null. get_jwt looks at the two in
    // the opposite order.
    out["jwt"] = jwt && py_truthy(*jwt) ? *jwt : (token ? *token : Json());
    const Json* user = member(*record, "user");
    out["user"] = user ? *user : Json::object();
    const Json* timestamp = member(*record, "timestamp");
    out["timestamp"] = timestamp ? *timestamp : Json();
    const Json* client_type = member(*record, "clientType");
    out["clientType"] = client_type ? *client_type : Json("Quenz");
    return out;
}

Json UserStorage::get_user_info() {
    const auto record = load_user_data();
    if (!non_empty_record(record)) return Json::object();
    const Json* user = member(*record, "user");
    return user ? *user : Json::object();
}

// Reads the top-level "username" key, not a field inside "user", and returns its value whatever
// the JSON type.
std::optional<Json> UserStorage::get_username() {
    const auto record = load_user_data();
    if (!record) return std::nullopt;
    const Json* name = member(*record, "username");
    if (!name) return std::nullopt;
    return *name;
}

bool UserStorage::clear_user_data() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The cache and the counter change before the file is touched, so even when the unlink below
    // fails, memory is cleared and a renewal waiting for its reply will drop it.
    _user_data.reset();
    ++clear_generation_;
    // Saves hold the same lock, so no temporary here is a write in flight.
    _remove_stale_temporaries();
    // A file that is already gone counts as cleared, so clearing twice succeeds both times.
    if (::unlink(settings_.data_file.c_str()) != 0 && errno != ENOENT) {
        const std::string why = std::strerror(errno);
        print_line("Error clearing user data: " + why);
        log_error("Error clearing user data: %s", {Json(why)});
        return false;
    }
    return true;
}

// ---- tokens -----------------------------------------------------------------

std::optional<std::string> UserStorage::get_jwt() {
    const auto record = load_user_data();
    if (!non_empty_record(record)) return std::nullopt;
    if (auto token = non_empty_text(*record, "token")) return token;
    if (auto jwt = non_empty_text(*record, "jwt")) return jwt;
    const Json* access = member(*record, "access_token");
    if (access && access->is_string()) return access->get<std::string>();
    return std::nullopt;
}

// The text may be empty: both renewal functions test for that before they use it.
std::optional<std::string> UserStorage::get_refresh_token() {
    const auto record = load_user_data();
    if (!non_empty_record(record)) return std::nullopt;
    const Json* refresh = member(*record, "refresh_token");
    if (refresh && refresh->is_string()) return refresh->get<std::string>();
    return std::nullopt;
}

bool UserStorage::is_token_expired() {
    const auto record = load_user_data();
    if (!non_empty_record(record)) return true;
    const Json* expires_at = member(*record, "expires_at");
    // A record without an expiry, or with null or 0, counts as still valid, while no record at all
    // counts as expired.
    if (!expires_at || !py_truthy(*expires_at)) return false;
    // An expiry that is no number cannot be trusted: the session counts as due.
    if (!expires_at->is_number()) return true;
    // With expires_at 1000 the token is due from second 940, which leaves time to renew it before
    // it lapses.
    return _now() >= expires_at->get<double>() - EXPIRY_MARGIN_SECONDS;
}

// Works in three stages: read the refresh token, ask the provider with no lock held, then lock and
// merge the reply into the record. Every failure before the final save leaves the stored session
// as it was.
bool UserStorage::refresh_access_token() {
    if (settings_.auth0_domain.empty() || settings_.auth0_client_id.empty()) return false;
    const auto refresh_token = get_refresh_token();
    if (!refresh_token || refresh_token->empty()) return false;
    std::uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        generation = clear_generation_;
    }

    const SessionReply reply = request_token_refresh(settings_.auth0_domain, settings_.auth0_client_id, *refresh_token,
                                                     settings_.request_timeout_ms);
    if (!reply.ok) {
        print_line("[UserStorage] Token refresh failed: " + reply.error);
        return false;
    }
    // A malformed provider reply is a failed refresh, not an error thrown at
    // the token bridge or the UI thread.
    const Json* access_token = reply.body.is_object() ? member(reply.body, "access_token") : nullptr;
    if (!access_token) {
        print_line("[UserStorage] Token refresh failed: the reply has no access_token");
        return false;
    }
    const Json* expires_in = member(reply.body, "expires_in");
    if (expires_in && !expires_in->is_number()) {
        print_line("[UserStorage] Token refresh failed: the reply's expires_in is not a number");
        return false;
    }
    // The lifetime counts from the moment the reply is handled, in whole seconds. At 1000.7 an
    // expires_in of 3600 gives 4600, a fractional 3600.5 gives 4600.5, and a missing one gives
    // 1000 + 86400 = 87400.
    const auto now_whole = static_cast<std::int64_t>(std::floor(_now()));
    Json expires_at;
    if (!expires_in) {
        expires_at = now_whole + DEFAULT_TOKEN_LIFETIME_SECONDS;
    } else if (expires_in->is_number_float()) {
        expires_at = static_cast<double>(now_whole) + expires_in->get<double>();
    } else {
        expires_at = now_whole + expires_in->get<std::int64_t>();
    }

    std::lock_guard<std::mutex> lock(mutex_);
    // A different counter means that clear_user_data ran during the request. Saving now would
    // bring back the session the user just ended.
    if (generation != clear_generation_) {
        print_line("[UserStorage] Token refresh failed: the session was cleared meanwhile");
        return false;
    }
    // Loaded again under this lock, so fields that another thread saved during the request survive
    // the merge.
    Json record = _load_locked().value_or(Json::object());
    record["access_token"] = *access_token;
    record["expires_at"] = expires_at;
    const Json* new_refresh = member(reply.body, "refresh_token");
    // A reply may come without a new refresh token. The stored one then stays, or the next renewal
    // would have nothing to send.
    if (new_refresh && py_truthy(*new_refresh)) record["refresh_token"] = *new_refresh;
    const Json* id_token = member(reply.body, "id_token");
    if (id_token && py_truthy(*id_token)) record["id_token"] = *id_token;
    // The cache is dropped before the save. If the save fails, the next load reads the file again.
    _user_data.reset();
    return _save_locked(record);
}

// Runs two requests in a row: refresh_access_token stores a new provider token, then the backend
// exchanges it for its own. If the second fails, the provider tokens from the first stay saved.
bool UserStorage::recover_session_once() {
    bool idle = false;
    // Only the caller that turns the flag from false to true goes on; the others leave without
    // waiting.
    if (!_recovering_session.compare_exchange_strong(idle, true)) return false;
    // Clears the flag on every way out, exceptions included. It is created after the exchange
    // above, so a caller that was turned away cannot reset the flag of the running one.
    struct GuardReset {
        std::atomic<bool>& flag;
        ~GuardReset() { flag.store(false); }
    } reset{_recovering_session};

    const auto refresh_token = get_refresh_token();
    if (!refresh_token || refresh_token->empty()) return false;
    if (!refresh_access_token()) return false;

    std::uint64_t generation;
    std::optional<std::string> access_token;
    {
        // Counter and token are read under one lock, so no clear can fall between them. A clear
        // just before this leaves no access token, and the recovery stops.
        std::lock_guard<std::mutex> lock(mutex_);
        generation = clear_generation_;
        const auto record = _load_locked();
        if (record) access_token = non_empty_text(*record, "access_token");
    }
    if (!access_token) return false;

    const SessionReply reply =
        request_session_exchange(settings_.api_host, *access_token, settings_.request_timeout_ms);
    if (!reply.ok) {
        print_line("[UserStorage] Session recovery exchange failed: " + reply.error);
        return false;
    }
    if (!reply.body.is_object()) {
        print_line("[UserStorage] Session recovery exchange failed: the reply is not a JSON object");
        return false;
    }
    const Json* token = member(reply.body, "token");
    if (!token || !py_truthy(*token)) return false;

    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation != clear_generation_) return false;  // logged out meanwhile
        Json record = _load_locked().value_or(Json::object());
        // Both keys get the new token because get_jwt prefers "token" and get_user_data prefers
        // "jwt"; updating one would leave the other reader with the old value.
        record["token"] = *token;
        record["jwt"] = *token;
        _user_data.reset();
        if (!_save_locked(record)) return false;
    }
    print_line("[UserStorage] ✅ Sesión recuperada (nuevo backend JWT)");
    return true;
}

UserStorage& user_storage() {
    // Built on the first call, which therefore pays for the key derivation. C++ guarantees a
    // single construction even if several threads arrive together.
    static UserStorage instance;
    return instance;
}

}  // namespace stelvane
