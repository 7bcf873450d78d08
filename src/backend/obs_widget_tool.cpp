/*
 * Saves the given HTML under a file name derived from the widget's name and reports where it went.
 * _execute_obs_widget refuses bad input before it touches the disk, then takes the folder from
 * settings_folder and the name from obs_widget_slug, writes the page and builds the answer. The
 * slug keeps the file inside the widget folder, since neither dots nor separators get through it.
 * Failures of the file helpers are thrown, so that one catch block gives them the same error code.
 */
#include "backend/obs_widget_tool.h"

#include <unicode/uchar.h>

#include <filesystem>
#include <stdexcept>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/folders.h"

namespace stelvane {

namespace {

bool keeps(char32_t c) {
    if (c == U'_' || c == U'-') return true;
    // Combining marks are neither letters nor numbers here, so an accent stored as its own code
    // point becomes a dash.
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

std::string settings_folder(const ObsWidgetOptions& options) {
    if (options.config_dir) return options.config_dir();
    return path_join(path_join(path_join(local_app_data_dir(), "Stelvane"), "app"), "storage");
}

bool blank(const std::string& text) {
    return py_strip(text).empty();
}

}  // namespace

// Inner dashes are not merged: "Mi Widget! 2" gives "mi-widget--2". Names may share a slug, as "a
// b" and "a-b" do, and then the later page replaces the earlier one.
std::string obs_widget_slug(const std::string& name) {
    std::u32string mapped;
    for (char32_t c : utf8_to_u32(name)) mapped += keeps(c) ? c : U'-';
    const std::size_t first = mapped.find_first_not_of(U'-');
    if (first == std::u32string::npos) return "widget";
    const std::size_t last = mapped.find_last_not_of(U'-');
    const std::string slug = unicode_lower(u32_to_utf8(mapped.substr(first, last - first + 1)));
    return slug.empty() ? "widget" : slug;
}

ToolOutcome _execute_obs_widget(const ObsWidgetOptions& options, bool obs_enabled, const std::string& /*request_id*/,
                                const std::string& /*action*/, const Json& params) {
    if (!obs_enabled) return ToolOutcome::failure("OBS WebSocket no está habilitado en este cliente.", "OBS_DISABLED");
    const std::string name = tool_field_text(params, "name");
    if (name.empty()) return ToolOutcome::failure("obs_widget: falta name.", "OBS_WIDGET_MISSING_NAME");
    const auto html = params.find("html");
    if (html == params.end() || !html->is_string() || blank(html->get<std::string>())) {
        return ToolOutcome::failure("obs_widget: falta html.", "OBS_WIDGET_MISSING_HTML");
    }
    const std::string text = html->get<std::string>();
    const std::string slug = obs_widget_slug(name);
    try {
        const std::string folder = path_join(settings_folder(options), "html_widgets");
        std::string error;
        // OBS reads the pages as the same user; nobody else needs them.
        if (!make_private_dirs(folder, &error)) throw std::runtime_error(error);
        const std::string path = path_join(folder, slug + ".html");
        // Written whole through a temporary file: two requests for one slug
        // leave one of the two pages, never a mix of both.
        if (!write_file_atomic(path, text, &error)) throw std::runtime_error(error);
        // config_dir may return a relative path, which would mean something else in OBS's own
        // working directory.
        const std::string file_path = std::filesystem::absolute(path).lexically_normal().string();
        std::string url = "file://" + file_path;
        // Only the address gets forward slashes; file_path keeps the platform's separators.
        for (char& c : url)
            if (c == '\\') c = '/';
        print_line("[CLIENT_TOOL] 🧩 obs_widget guardado: " + file_path + " (" +
                   std::to_string(code_point_count(text)) + " chars)");
        Json result = Json::object();
        result["name"] = name;
        result["slug"] = slug;
        result["file_path"] = file_path;
        result["url"] = url;
        result["hint"] = OBS_WIDGET_HINT;
        return ToolOutcome::ok(std::move(result));
    } catch (...) {
        const std::string why = current_exception_message();
        log_exception("[CLIENT_TOOL] obs_widget error: %s", {why});
        return ToolOutcome::failure("No se pudo guardar el widget: " + why, "OBS_WIDGET_WRITE_ERROR");
    }
}

}  // namespace stelvane
