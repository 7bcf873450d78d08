#pragma once
// Json as a Qt meta-type, for signals delivered across threads (queued
// delivery copies the arguments through the meta-type system).
namespace stelvane {

// Registers Json under the name "Json"; calling it again does nothing more.
void register_json_metatype();

}  // namespace stelvane
