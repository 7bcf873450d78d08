#pragma once
// Where the settings files live. The folder is asked for on every load and
// save (it is created on demand and may fail), so callers hand over the
// function rather than a path computed once.
#include <functional>
#include <string>

namespace stelvane {

using ConfigDirProvider = std::function<std::string()>;

}  // namespace stelvane
