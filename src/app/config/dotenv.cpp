/*
 * Finds the nearest .env file, parses it into name and value pairs, and adds to the process
 * environment those whose name is not set yet. load_dotenv drives the chain: find_dotenv climbs
 * from the working folder, parse_dotenv splits the text into lines, and parse_value decodes what
 * follows the equals sign. A malformed line is dropped alone and the rest still count. Because
 * setenv changes state shared by the whole process, loading belongs before other threads start
 * reading the environment.
 */
#include "app/config/dotenv.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "base/files.h"

namespace stelvane {

namespace {

std::string trim(const std::string& s) {
    // The carriage return is in the set because getline leaves one at the end of each line of a
    // CRLF file.
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool valid_name(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        // The cast keeps isalnum defined for bytes above 127, which are negative where char is
        // signed.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-')) return false;
    }
    return true;
}

// Parses the value part of "NAME=value": quoted values keep everything between
// the quotes (double quotes interpret the usual escapes); unquoted values end
// at " #" (an inline comment) and lose surrounding blanks.
bool parse_value(const std::string& raw, std::string& out) {
    const std::string v = trim(raw);
    out.clear();
    // "NAME=" is a valid line with an empty value, not a malformed one.
    if (v.empty()) return true;
    const char q = v[0];
    if (q == '"' || q == '\'') {
        std::size_t i = 1;
        for (; i < v.size(); ++i) {
            const char c = v[i];
            if (c == q) break;
            if (q == '"' && c == '\\' && i + 1 < v.size()) {
                const char n = v[++i];
                switch (n) {
                    case 'n':
                        out += '\n';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case '"':
                        out += '"';
                        break;
                    case '\\':
                        out += '\\';
                        break;
                    default:
                        // An unknown escape keeps its backslash, so "\d" stays two characters.
                        out += '\\';
                        out += n;
                        break;
                }
                continue;
            }
            // Single quotes escape only the quote and the backslash: in 'a\nb' the backslash and
            // the n both stay.
            if (q == '\'' && c == '\\' && i + 1 < v.size() && (v[i + 1] == '\'' || v[i + 1] == '\\')) {
                out += v[++i];
                continue;
            }
            out += c;
        }
        if (i >= v.size()) return false;  // no closing quote
        const std::string rest = trim(v.substr(i + 1));
        // After the closing quote only blanks or a comment may follow; "a" b rejects the whole
        // line.
        return rest.empty() || rest[0] == '#';
    }
    std::string value = v;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The blank before the sign is required: red#1 stays whole, while red #1 becomes red.
        if (value[i] == '#' && i > 0 && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
            value = value.substr(0, i);
            break;
        }
    }
    out = trim(value);
    return true;
}

}  // namespace

std::optional<std::string> find_dotenv(const std::string& start_dir) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(start_dir, ec);
    if (ec) return std::nullopt;
    while (true) {
        const std::filesystem::path candidate = dir / ".env";
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
        // The root folder is its own parent, so this comparison ends the climb there.
        if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
        dir = dir.parent_path();
    }
}

std::vector<std::pair<std::string, std::string>> parse_dotenv(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(text);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        // A UTF-8 byte order mark would otherwise become part of the first name and make it
        // invalid.
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        first = false;
        std::string s = trim(line);
        if (s.empty() || s[0] == '#') continue;
        if (s.rfind("export ", 0) == 0) s = trim(s.substr(7));
        const auto eq = s.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = trim(s.substr(0, eq));
        if (!valid_name(name)) continue;
        std::string value;
        if (!parse_value(s.substr(eq + 1), value)) continue;
        out.emplace_back(name, value);
    }
    return out;
}

std::optional<std::string> load_dotenv() {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    const auto path = find_dotenv(cwd.string());
    if (!path) return std::nullopt;
    std::string error;
    const auto text = read_file(*path, &error);
    if (!text) return std::nullopt;
    for (const auto& [name, value] : parse_dotenv(*text)) {
        // When a name occurs twice in the file the first one wins, since the second finds it
        // already set.
        if (!std::getenv(name.c_str())) setenv(name.c_str(), value.c_str(), 0);
    }
    return path;
}

}  // namespace stelvane
