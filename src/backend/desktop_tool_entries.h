#pragma once
// The entries of the desktop tools that act on the backend client's own state
// (the OBS relay, the OBS widget files and the browser tool), registered in
// the client's tool dispatcher.
#include <memory>

namespace stelvane {

class BackendClientCore;
class ClientToolDispatcher;

// Each entry holds the client's core while its request runs; a request that
// arrives after the core is gone is answered as a failure (and dropped there).
void register_desktop_tool_entries(ClientToolDispatcher& tools, const std::weak_ptr<BackendClientCore>& core);

}  // namespace stelvane
