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
bool file_exists(const std::string& path);
bool dir_exists(const std::string& path);
std::string path_join(const std::string& a, const std::string& b);
std::string parent_dir(const std::string& path);

}  // namespace stelvane
