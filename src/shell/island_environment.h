#pragma once
// The program's own surroundings for the island overlay: resource and
// settings folders, the loopback page server, capture exclusion, the app icon,
// the delivered-build flag and the token bridge.
#include "island/overlay_environment.h"

namespace stelvane {

OverlayEnvironment make_island_environment();

}  // namespace stelvane
