#pragma once
// The interface texts, in table order.
#include <cstddef>

namespace stelvane {

struct StringEntry {
    const char* key;
    const char* es;
    const char* en;
};

extern const StringEntry STRINGS[];
extern const std::size_t STRINGS_COUNT;

}  // namespace stelvane
