#pragma once
// File helpers. Every settings or session write goes through write_file_atomic:
// a temporary file in the same folder, then a rename, so a crash mid-write
// leaves the previous file intact.
#include <optional>
#include <string>

namespace stelvane {

std::optional<std::string> read_file(const std::string& path, std::string* error = nullptr);
bool write_file_atomic(const std::string& path, const std::string& data, std::string* error = nullptr,
                       bool owner_only = false);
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
