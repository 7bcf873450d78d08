#pragma once
// The backend client's share of the preferences the backend pushes
// ("preferences:current" and "preferences:updated"): the browser tool's
// settings record and the executor's configuration, the OBS settings, the
// onboarding wizard's completion stamp; then the whole payload goes on to the
// overlay through preferences_updated_signal.
#include "base/json_fwd.h"

namespace stelvane {

class BackendClientCore;

// Handler of both events (receive thread); never throws.
void _on_preferences(BackendClientCore& client, const Json& data);

// The overlay's merged copy of the browser settings (UI thread): normalised
// into the record, and the executor reconfigured. Failures reach the caller.
void update_client_browser_settings(BackendClientCore& client, const Json& settings);

}  // namespace stelvane
