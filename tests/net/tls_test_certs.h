#pragma once
// The throw-away certificate authority lives in tests/support; this name stays
// for the tests that include it from here.
#include "support/test_certificates.h"
