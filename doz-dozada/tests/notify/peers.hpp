#pragma once
// Test support for the listener tests: temporary folders, environment overrides, the
// process's own threads, and real peers (Xvfb with openbox, a session bus).

#include "../support/peers.hpp"
#include "../support/test_support.hpp"
