#pragma once
// The session store: one encrypted file (user_data.enc) that holds the
// signed-in user's session record, and the token operations built on it.
// Used at once from the UI thread, the login callback server's thread and the
// token bridge's thread: one mutex keeps the cache and the file consistent
// (a write lands through a temporary file and a rename, so a reader never
// sees half a file), and no network request runs while it is held.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"

namespace stelvane {

class Fernet;

struct UserStorageSettings {
    std::string data_file;       // the session file
    std::string storage_secret;  // PBKDF2 password
    std::string key_names;       // computer name followed by user name (the salt's source)
    std::string auth0_domain;    // identity provider tenant host, without scheme
    std::string auth0_client_id;
    std::string api_host;  // backend base URL, without trailing "/"
    int request_timeout_ms = 10000;
    std::function<double()> clock;  // seconds since the Unix epoch; the system clock when empty
};

// The process's settings: config().USER_DATA_FILE, the storage secret, the
// names from the environment and the provider and backend hosts.
UserStorageSettings default_user_storage_settings();

class UserStorage final {
public:
    UserStorage();  // default_user_storage_settings()
    explicit UserStorage(UserStorageSettings settings);
    ~UserStorage();
    UserStorage(const UserStorage&) = delete;
    UserStorage& operator=(const UserStorage&) = delete;

    // The session file. Failures print one line on standard output ("Error
    // saving user data: …", "Error loading user data: …", "Error clearing user
    // data: …"), log the same line to error.log and report false or nullopt;
    // an unreadable file stays on disk. A failed save gives its reason in
    // `error` when asked, for the sign-in page and the island. Clearing also
    // removes temporaries that a killed save left beside the file.
    bool save_user_data(const Json& data, std::string* error = nullptr);
    std::optional<Json> load_user_data();  // the cached record when non-empty, else the file
    bool user_exists();
    std::optional<Json> get_user_data();  // {jwt, user, timestamp, clientType}
    Json get_user_info();                 // the record's `user`, else {}
    std::optional<Json> get_username();
    bool clear_user_data();

    // Tokens.
    std::optional<std::string> get_jwt();  // token, else jwt, else access_token
    std::optional<std::string> get_refresh_token();
    bool is_token_expired();      // expires_at with a 60 s margin
    bool refresh_access_token();  // provider refresh-token grant, then save
    // Refresh, then trade the provider token for a new backend token. At most
    // one runs at a time; a call during a running one returns false at once.
    bool recover_session_once();

    const std::string& data_file() const { return settings_.data_file; }

private:
    std::optional<Json> _load_locked();
    bool _save_locked(const Json& data);
    void _remove_stale_temporaries();
    double _now() const;

    UserStorageSettings settings_;
    std::mutex mutex_;
    // Bumped by every clear, so a renewal that was in flight when the user
    // logged out does not write the session back.
    std::uint64_t clear_generation_ = 0;
    std::string last_save_error_;  // why the last save failed; under mutex_

    std::optional<Json> _user_data;
    std::string _encryption_key;
    std::unique_ptr<Fernet> _fernet;
    std::atomic<bool> _recovering_session{false};
};

// The process-wide store, made on first use; start-up calls it before any
// other thread exists, once the environment is prepared.
UserStorage& user_storage();

}  // namespace stelvane
