#pragma once
// File helpers. Every settings or session write goes through write_file_atomic:
// a temporary file in the same folder, then a rename, so a crash mid-write
// leaves the previous file intact. Each write, the sync and the close are
// checked: a full disk or a failing device fails the save and the old file
// stays as it was.
#include <optional>
#include <string>

namespace stelvane {

std::optional<std::string> read_file(const std::string& path, std::string* error = nullptr);
bool write_file_atomic(const std::string& path, const std::string& data, std::string* error = nullptr,
                       bool owner_only = false);
// Removes the temporaries write_file_atomic leaves beside `path` when the
// process is killed mid-write ("<name>.XXXXXX"); returns how many went.
// Only call it when no write to `path` can be running.
int remove_stale_temporaries(const std::string& path);
// Renames an unreadable file to "<path>.corrupt" (".corrupt.1", ... when an
// earlier copy is there), so defaults written after it never destroy what the
// user had. Returns the new name, or nullopt with `error` set.
std::optional<std::string> move_aside_corrupt(const std::string& path, std::string* error = nullptr);
// Keeps a copy of `content` (a file's text that parsed, but in part not as
// expected) as "<path>.corrupt[.N]" while the file itself stays. A copy with
// the same content already there is reused, so loading the same file again
// does not pile up copies.
std::optional<std::string> copy_aside_corrupt(const std::string& path, const std::string& content,
                                              std::string* error = nullptr);
bool make_dirs(const std::string& path, std::string* error = nullptr);
// A folder of the user's own data: created, when missing, closed to other
// accounts (0700; its missing parents as make_dirs makes them). An existing
// folder keeps its mode (restrict_to_owner closes it).
bool make_private_dirs(const std::string& path, std::string* error = nullptr);
// Takes every access of other accounts (group and others) from an existing
// file or folder. True when it had some and now has none; false when it had
// none, is missing, is a symbolic link, or could not be changed (then *error
// says why).
bool restrict_to_owner(const std::string& path, std::string* error = nullptr);
// Appends to `path`, created readable and writable by its owner only.
bool append_private_file(const std::string& path, const std::string& data, std::string* error = nullptr);
bool file_exists(const std::string& path);
bool dir_exists(const std::string& path);
std::string path_join(const std::string& a, const std::string& b);
std::string parent_dir(const std::string& path);

}  // namespace stelvane
