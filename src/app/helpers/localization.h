#pragma once
// The two-language text table and the process-wide interface language.
// Lookups may run on any thread.
#include <functional>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/json_fwd.h"

namespace stelvane {

inline constexpr const char* DEFAULT_LANGUAGE = "es";

std::optional<std::string> normalize_language(const std::optional<std::string>& value);
std::optional<std::string> normalize_language(const Json& value);

using ConfigPathProvider = std::function<std::string()>;
void set_config_path_provider(ConfigPathProvider provider);
std::string _widget_config_path_for_language();

std::optional<std::string> read_persisted_language();
bool persist_language(const std::optional<std::string>& language);
std::optional<std::string> detect_os_language();
std::string init_language();
std::string set_language(const std::optional<std::string>& language);
std::string get_language();

std::string tr_in(const std::optional<std::string>& language, const std::string& key, const FormatFields& fields = {});
std::string tr(const std::string& key, const FormatFields& fields = {});

// Back to the start-up state (tests only).
void _reset_localization_state();

}  // namespace stelvane
