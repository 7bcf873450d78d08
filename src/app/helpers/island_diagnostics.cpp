/*
 * Turns a JSON snapshot of the island window into Spanish text for a reader. native_window_state
 * reads the styles of a window handle into a JSON object; diagnose looks for such an object under
 * "native", beside "window", "page" and a few top-level values, and derives its findings from
 * them. format_report prints the snapshot block by block and ends with what diagnose says about
 * the same data. Missing parts read as null or as an empty object, so an incomplete snapshot
 * yields fewer findings instead of an error.
 */
#include "app/helpers/island_diagnostics.h"

#include <cmath>
#include <cstdio>

#include "base/json.h"
#include "base/log.h"
#include "base/py_values.h"
#include "platform/native_windows.h"

namespace stelvane {

namespace {

// The width counts the digits without the 0x prefix: hex(0x80000, 8) gives 0x00080000. A value
// with more digits than asked is printed in full.
std::string hex(std::uint64_t value, int digits) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return buffer;
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

bool is_number(const Json& v) {
    return v.is_number();
}

bool is_set(const Json& v) {
    return py_truthy(v);
}

// The result refers either into object or to one shared null, so it must not outlive object.
// Passing a temporary here and keeping the reference would leave it dangling.
const Json& member(const Json& object, const char* key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// Sections that are missing or have no value count as empty objects.
Json section(const Json& data, const char* key) {
    // A value of another type, such as a list or a text, also becomes {}, so callers can look
    // members up without checking first.
    const Json& v = member(data, key);
    return v.is_object() ? v : Json::object();
}

// Texts as they are, everything else in Python's printed form (True, None,
// 1.0, [...], {...}): one line per value.
std::string one_line(const Json& value) {
    return value.is_string() ? value.get<std::string>() : py_str(value);
}

}  // namespace

Json native_window_state(const Json& hwnd) {
    // Only a JSON integer counts as a handle; a text, null or a float such as 1.0 ends in the
    // empty object below.
    const std::optional<std::int64_t> handle =
        hwnd.is_number_integer() ? hwnd.get<std::int64_t>() : std::optional<std::int64_t>();
    if (!handle || *handle == 0) return Json::object();
    try {
        const std::optional<NativeStyleReadout> readout =
            native_windows().read_styles(static_cast<std::uint64_t>(*handle));
        if (!readout) return Json::object();
        Json state = Json::object();
        state["hwnd"] = *handle;
        state["exStyle"] = hex(readout->ex_style & 0xFFFFFFFFull, 8);
        // One boolean for each flag: an ex_style of 0x80020 gives true for WS_EX_LAYERED and
        // WS_EX_TRANSPARENT and false for the others.
        for (const ExStyleFlag& flag : EX_STYLE_FLAGS) state[flag.name] = (readout->ex_style & flag.bit) != 0;
        if (readout->layered) {
            state["layeredAttributes"] = Json{{"alpha", readout->layered->alpha},
                                              {"colorKey", hex(readout->layered->color_key, 6)},
                                              {"LWA_ALPHA", (readout->layered->flags & LWA_ALPHA) != 0},
                                              {"LWA_COLORKEY", (readout->layered->flags & LWA_COLORKEY) != 0}};
        } else {
            // The key stays present with null when the readout carries no layered attributes;
            // diagnose reads null as unset and skips its colour key and alpha rules.
            state["layeredAttributes"] = nullptr;
        }
        if (readout->display_affinity) state["displayAffinity"] = hex(*readout->display_affinity, 8);
        return state;
    } catch (...) {
        return Json{{"error", "no se pudo leer el estado nativo: " + current_exception_message()}};
    }
}

// The rules are independent of each other, so one snapshot can give several findings.
std::vector<std::string> diagnose(const Json& data) {
    std::vector<std::string> findings;
    const Json native = section(data, "native");
    const Json window = section(data, "window");
    const Json page = section(data, "page");

    const Json& pid = member(data, "renderProcessPid");
    // A missing or null pid means unknown, not dead; only a number equal to zero, 0 or 0.0,
    // triggers this.
    if (is_number(pid) && pid.get<double>() == 0.0)
        findings.emplace_back(
            "El proceso de render del WebEngine NO está vivo: la superficie negra es Chromium caído, no una "
            "pérdida de alfa.");

    // An empty object is not truthy, so the native rules are skipped when no native state was
    // read.
    const bool native_set = is_set(native);
    // The contains test separates a flag that was read as off from one that was never read.
    if (native_set && native.contains("WS_EX_LAYERED") && !is_set(native["WS_EX_LAYERED"]))
        findings.emplace_back(
            "La ventana perdió WS_EX_LAYERED: Qt dejó de componerla por la ruta translúcida, por eso pinta opaca.");

    const Json& layered = member(native, "layeredAttributes");
    if (native_set && is_set(layered) && is_set(member(layered, "LWA_COLORKEY")))
        findings.emplace_back(
            "La ventana pasó a modo color key: ese modo no respeta el alfa por píxel y la deja opaca.");

    const Json& opacity = member(window, "opacity");
    if (native_set && is_set(layered) && is_number(opacity)) {
        const Json& alpha = member(layered, "alpha");
        // Alpha runs from 0 to 255 and is scaled to Qt's 0 to 1; a missing alpha counts as 255,
        // fully opaque.
        const double native_opacity = (is_number(alpha) ? alpha.get<double>() : 255.0) / 255.0;
        // The tolerance absorbs rounding to whole alpha steps: opacity 0.85 stored as 217 reads
        // back as 0.851 and passes, while alpha 128 reads as 0.50 and is reported.
        if (std::fabs(native_opacity - opacity.get<double>()) > 0.02)
            findings.push_back("El alfa nativo (" + fixed(native_opacity, 2) +
                               ") no coincide con la opacidad que cree tener Qt (" + py_str(opacity) +
                               "): algo fuera de Qt pisó el alfa.");
    }

    if (native_set) {
        findings.emplace_back(is_set(member(native, "WS_EX_TRANSPARENT"))
                                  ? "Click-through ACTIVO: la ventana no está interceptando el mouse."
                                  : "Click-through INACTIVO: la ventana intercepta el mouse en todo su rect.");
    }

    const Json& seconds = member(data, "secondsSinceHitTest");
    if (is_number(seconds) && seconds.get<double>() > 3.0)
        findings.push_back("El hit-test JS no responde hace " + fixed(seconds.get<double>(), 1) +
                           "s: el render está colgado, así que el click-through quedó congelado en su último estado.");

    const Json& height = member(window, "height");
    const Json& island_height = member(page, "islandHeight");
    // Two pixels of difference are tolerated: with a window height of 200, an island of 202 passes
    // and one of 203 is reported.
    if (height.is_number_integer() && is_number(island_height) &&
        island_height.get<double>() > static_cast<double>(height.get<std::int64_t>()) + 2.0)
        findings.push_back("El island mide " + fixed(island_height.get<double>(), 0) + "px de alto y la ventana " +
                           std::to_string(height.get<std::int64_t>()) +
                           "px: la tarjeta queda recortada por el borde de la ventana.");

    const Json& opaque = member(page, "opaqueBigElements");
    if (is_set(opaque))
        findings.push_back(
            "Hay elementos grandes con fondo opaco en la página: el negro puede venir del DOM, no de la ventana (" +
            one_line(opaque) + ").");

    // Keeps the result from ever being empty, so the last section of the report has at least one
    // line.
    if (findings.empty()) findings.emplace_back("Nada anómalo en este snapshot.");
    return findings;
}

std::string format_report(const Json& data) {
    const std::string rule(72, '=');
    const auto text_or_unknown = [&](const char* key) {
        const Json& v = member(data, key);
        return v.is_null() ? std::string("?") : one_line(v);
    };
    std::string out = rule + "\n";
    out += "DIAGNÓSTICO ISLAND — " + text_or_unknown("timestamp") + " (motivo: " + text_or_unknown("reason") + ")\n";
    out += rule + "\n";

    // These values sit at the top level of the snapshot and are gathered here to print as one
    // block. Missing ones are stored as null, so their lines still appear.
    Json webengine = Json::object();
    for (const char* key : {"renderProcessPid", "pageLoaded", "secondsSinceHitTest", "mouseEventsEnabled"})
        webengine[key] = member(data, key);
    const std::pair<const char*, Json> blocks[] = {
        {"entorno", member(data, "environment")},
        {"pantalla", member(data, "screen")},
        {"ventana (Qt)", member(data, "window")},
        {"ventana (nativa)", member(data, "native")},
        {"webengine", webengine},
        {"página", member(data, "page")},
    };
    for (const auto& [title, block] : blocks) {
        out += "\n-- " + std::string(title) + " --\n";
        // A section that is absent from the snapshot arrives here as null and is printed like an
        // empty one.
        if (!block.is_object() || block.empty()) {
            out += "  (sin datos)\n";
            continue;
        }
        for (auto it = block.begin(); it != block.end(); ++it) out += "  " + it.key() + ": " + one_line(*it) + "\n";
    }
    out += "\n-- lectura --\n";
    for (const std::string& finding : diagnose(data)) out += "  * " + finding + "\n";
    return out;
}

}  // namespace stelvane
