#pragma once
// The handler table: every backend event name bound to its handler.
#include <memory>

namespace stelvane {

class BackendClientCore;
class SocketIOClient;

// Registers the table on sio. The entries hold the core only while they run:
// once it is gone they do nothing.
void register_handler_table(SocketIOClient& sio, const std::weak_ptr<BackendClientCore>& core);

}  // namespace stelvane
