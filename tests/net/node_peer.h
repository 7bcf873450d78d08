#pragma once
// The Node peer runner lives in tests/support; this name stays for the tests
// that include it from here.
#include "support/node_peer.h"
