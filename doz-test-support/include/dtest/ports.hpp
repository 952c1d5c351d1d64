#pragma once
// Loopback ports for tests that start a server or a peer.

#include <cstdint>

namespace dtest {

// A loopback TCP port the system handed out a moment ago and that is free again, so that
// parallel test processes do not collide; 0 when none could be bound.
uint16_t free_port();

}  // namespace dtest
