#pragma once
// The microphones the recogniser can listen to, and the default capture device.
// The recogniser always listens to the system's default capture device, so a
// microphone picked on a page is used by making it the default for the length
// of a session and putting the previous default back afterwards.
//
// Every call reaches the platform afresh (no cache: a device plugged in since
// the page last listed is seen at once) and none lets a failure escape.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json_fwd.h"

namespace stelvane {

struct MicrophoneEntry {
    std::string id;
    std::string label;
    bool operator==(const MicrophoneEntry& o) const { return id == o.id && label == o.label; }
};
Json microphone_entries_to_json(const std::vector<MicrophoneEntry>& entries);

// The platform's refusals of recognition while the user's speech privacy
// setting does not allow it (0x80045509 and 0x800455D9, as signed values).
inline const std::set<std::int32_t> SPEECH_PRIVACY_HRESULTS = {-2147199735, -2147199527};

// Active capture endpoints: trimmed ids, labels "Micrófono" when blank; no
// empty id, no id twice (the first wins). Empty on failure (logged).
std::vector<MicrophoneEntry> list_windows_input_devices();

// Id of the default capture endpoint (multimedia role), or nullopt when none is
// readable (a failure is logged).
std::optional<std::string> get_default_input_device_id();

// The defaults of the roles a switch changes, as they were before it. A role
// whose default could not be read is nullopt and is not put back.
struct SavedDefaultInput {
    std::optional<std::string> console;
    std::optional<std::string> multimedia;
    bool empty() const { return !console && !multimedia; }
};
SavedDefaultInput save_default_input();

// Makes the endpoint the default for the console and the multimedia role.
// False for a blank id (nothing logged), an id that is not an active endpoint,
// or a failure; a switch that fails half-way puts the console role back.
bool bind_default_input(const std::string& device_id);

// Puts back each role's saved default; nothing for an empty record.
void restore_default_input(const SavedDefaultInput& saved);

// Makes a saved endpoint the default for both roles again (nothing for none or
// an empty id).
void restore_default_input_device_id(const std::optional<std::string>& device_id);

}  // namespace stelvane
