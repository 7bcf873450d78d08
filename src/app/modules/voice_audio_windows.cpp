/*
 * Lists the capture endpoints and switches the system's default one, role by role, through the
 * platform's endpoint object. A caller saves the current defaults, binds the id it wants, and
 * later hands the saved record back; that record is the caller's to keep, since nothing is
 * remembered here between calls. An id is looked up among the active endpoints before it is made a
 * default. A failed listing gives an empty list and a failed switch gives false, both logged.
 */
#include "app/modules/voice_audio_windows.h"

#include <utility>

#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/audio_endpoints.h"

namespace stelvane {

namespace {

// The ids must match exactly; a difference in case or blanks counts as not found.
bool is_active_endpoint(AudioEndpoints& endpoints, const std::string& id) {
    for (const AudioEndpoint& e : endpoints.active_capture_endpoints()) {
        if (e.id == id) return true;
    }
    return false;
}

// An empty id is turned into nullopt, so callers have one way to see that a role has no default.
std::optional<std::string> read_default(AudioEndpoints& endpoints, AudioDeviceRole role) {
    std::optional<std::string> id = endpoints.default_capture_endpoint(role);
    if (id && id->empty()) return std::nullopt;
    return id;
}

// Puts one role's saved default back, provided the endpoint is still there.
void restore_role(AudioEndpoints& endpoints, AudioDeviceRole role, const std::string& id) {
    if (!is_active_endpoint(endpoints, id)) {
        log_warning("[voice] device id not found among capture endpoints: %s", {id});
        return;
    }
    endpoints.set_default_capture_endpoint(id, role);
}

}  // namespace

Json microphone_entries_to_json(const std::vector<MicrophoneEntry>& entries) {
    // Created as an array so that an empty list comes out as [] and not as null.
    Json out = Json::array();
    for (const MicrophoneEntry& e : entries) out.push_back(Json{{"id", e.id}, {"label", e.label}});
    return out;
}

std::vector<MicrophoneEntry> list_windows_input_devices() {
    try {
        std::vector<MicrophoneEntry> out;
        for (const AudioEndpoint& e : audio_endpoints()->active_capture_endpoints()) {
            const std::string id = py_strip(e.id);
            std::string label = py_strip(e.friendly_name);
            if (label.empty()) label = "Micrófono";
            if (id.empty()) continue;
            // Ids are compared after trimming, so " a" and "a" are one microphone, shown with the
            // label of the one listed first.
            bool seen = false;
            for (const MicrophoneEntry& m : out) seen = seen || m.id == id;
            if (seen) continue;
            out.push_back({id, label});
        }
        return out;
    } catch (...) {
        log_exception("[voice] windows list input devices failed");
        return {};
    }
}

std::optional<std::string> get_default_input_device_id() {
    try {
        return read_default(*audio_endpoints(), AudioDeviceRole::Multimedia);
    } catch (...) {
        log_exception("[voice] get default input device failed");
        return std::nullopt;
    }
}

SavedDefaultInput save_default_input() {
    SavedDefaultInput saved;
    const auto endpoints = audio_endpoints();
    for (auto [role, slot] : {std::pair{AudioDeviceRole::Console, &saved.console},
                              std::pair{AudioDeviceRole::Multimedia, &saved.multimedia}}) {
        // Each role has its own try: when the console's default cannot be read, its slot stays
        // nullopt and the multimedia role is still saved.
        try {
            *slot = read_default(*endpoints, role);
        } catch (...) {
            log_exception("[voice] get default input device failed");
        }
    }
    return saved;
}

bool bind_default_input(const std::string& device_id) {
    const std::string id = py_strip(device_id);
    if (id.empty()) return false;
    std::optional<std::string> console_before;
    // Becomes true once the console call has returned, so a switch that never happened is not
    // rolled back.
    bool console_switched = false;
    const auto endpoints = audio_endpoints();
    try {
        // Checked before either role is touched, so an endpoint that has gone leaves both defaults
        // as they were.
        if (!is_active_endpoint(*endpoints, id)) {
            log_warning("[voice] device id not found among capture endpoints: %s", {id});
            return false;
        }
        try {
            console_before = read_default(*endpoints, AudioDeviceRole::Console);
        } catch (...) {
            // Without the console role's default there is nothing to roll back to.
        }
        // With console first and multimedia last, a failure of the second call leaves just the
        // console role to undo.
        endpoints->set_default_capture_endpoint(id, AudioDeviceRole::Console);
        console_switched = true;
        endpoints->set_default_capture_endpoint(id, AudioDeviceRole::Multimedia);
        return true;
    } catch (...) {
        log_exception("[voice] bind default input failed for %s", {device_id});
    }
    // A half-done switch is undone, so a failed bind never leaves the user's
    // console default changed behind their back.
    if (console_switched && console_before && *console_before != id) {
        // With A as the console default and B asked for, a failing multimedia call brings A back
        // here. If B was the console default already, there is nothing to put back.
        try {
            endpoints->set_default_capture_endpoint(*console_before, AudioDeviceRole::Console);
        } catch (...) {
            log_exception("[voice] restore default input failed");
        }
    }
    return false;
}

void restore_default_input(const SavedDefaultInput& saved) {
    if (saved.empty()) return;
    try {
        const auto endpoints = audio_endpoints();
        // The two roles may have had different defaults, so each gets its own saved id. An
        // endpoint unplugged since then is skipped with a warning, and the other role is still
        // tried.
        if (saved.console) restore_role(*endpoints, AudioDeviceRole::Console, *saved.console);
        if (saved.multimedia) restore_role(*endpoints, AudioDeviceRole::Multimedia, *saved.multimedia);
    } catch (...) {
        log_exception("[voice] restore default input failed");
    }
}

void restore_default_input_device_id(const std::optional<std::string>& device_id) {
    if (!device_id || device_id->empty()) return;
    try {
        // The result is dropped: a failed switch is logged inside the call, and the catch takes
        // what escapes it, such as a failure to get the endpoint object.
        bind_default_input(*device_id);
    } catch (...) {
        log_exception("[voice] restore default input failed");
    }
}

}  // namespace stelvane
