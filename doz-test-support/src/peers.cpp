/*
 * Returns two strings that the build fixes through macros.
 */
#include "dtest/peers.hpp"

namespace dtest {

const char* xdnd_drop_script() {
    return DTEST_XDND_DROP_SCRIPT;
}

const char* file_manager_peer() {
    return DTEST_FILE_MANAGER_PEER;
}

}  // namespace dtest
