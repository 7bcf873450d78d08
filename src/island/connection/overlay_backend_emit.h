#pragma once
// The overlay's road to the backend for the page's actions.
#include <string>

#include "base/json.h"

namespace stelvane {

class BackendClientCore;
class IslandConnectionHost;

// The backend client's core while its connection is up, else nullptr.
BackendClientCore* connected_backend_core(IslandConnectionHost& host);

// Emits the event; a refused emit throws std::runtime_error with its reason.
void emit_or_throw(BackendClientCore& core, const std::string& event, const Json& payload);

}  // namespace stelvane
