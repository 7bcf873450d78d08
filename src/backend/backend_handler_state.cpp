/*
 * Builds the state the event handlers share: the sessions file path is fixed once from the
 * configured directory, and both settings records are moved in.
 */
#include "backend/backend_handler_state.h"

#include "app/config/config.h"
#include "base/files.h"

namespace stelvane {

BackendHandlerState::BackendHandlerState(Json client_browser_settings, Json obs_settings)
    : conversation_sessions_path_(path_join(config().CONFIG_DIR, "conversation_sessions.json")),
      client_browser_settings_(std::move(client_browser_settings)),
      obs_settings_(std::move(obs_settings)) {}

}  // namespace stelvane
