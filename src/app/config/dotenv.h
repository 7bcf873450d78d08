#pragma once
// The environment-file reader: finds ".env" in the working folder or its
// nearest parent and merges it into the process environment without replacing
// variables that are already set.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace stelvane {

std::optional<std::string> find_dotenv(const std::string& start_dir);
std::vector<std::pair<std::string, std::string>> parse_dotenv(const std::string& text);
// Returns the file merged, or nullopt when none was found.
std::optional<std::string> load_dotenv();

}  // namespace stelvane
