#pragma once
// Ends a process of ours at once by its id (a web engine's renderer that no
// longer answers). False when it could not be signalled: it has already
// ended, or it is not ours to end.
#include <cstdint>

namespace stelvane {

bool end_process_now(std::int64_t pid);

}  // namespace stelvane
