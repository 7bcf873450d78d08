#pragma once
// Reads one file out of a ZIP archive held in memory: stored or deflated
// members, checked against their CRC-32. No ZIP64, no encryption.
#include <string>

namespace stelvane {

// The bytes of the member whose full name is exactly `name` (a file at the
// archive's root when the name has no "/"). Throws std::runtime_error for a
// damaged archive or a missing member.
std::string read_zip_member(const std::string& archive, const std::string& name);

}  // namespace stelvane
