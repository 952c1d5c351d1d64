/*
 * Asks the system for a loopback port by binding port 0, and gives 0 when the bind fails.
 */
#include "dtest/ports.hpp"

#include "doz/os/socket.hpp"

namespace dtest {

uint16_t free_port() {
    auto l = doz::os::TcpListener::bind_loopback(0, 1);
    return l ? l->port() : 0;
}

}  // namespace dtest
