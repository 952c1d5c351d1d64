#pragma once
// Peer programs and scripts that tests of several areas start.

namespace dtest {

// xdnd_drop.py [--wait S] WIN URI...: an XDND source without a pointer.
const char* xdnd_drop_script();
// A file manager on the session bus that records the calls it gets (see
// peers/file_manager_peer.cpp for its arguments and record).
const char* file_manager_peer();

}  // namespace dtest
