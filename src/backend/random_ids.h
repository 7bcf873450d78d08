#pragma once
// Client-side ids of the messages and actions the client sends.
#include <string>

namespace stelvane {

// A new random version-4 UUID, canonical lower-case hyphenated text.
std::string random_uuid4();

}  // namespace stelvane
