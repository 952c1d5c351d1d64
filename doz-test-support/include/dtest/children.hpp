#pragma once
// The child processes of this process, as the kernel lists them.

#include <sys/types.h>
#include <string>
#include <vector>

namespace dtest {

struct ChildState {
    pid_t pid = 0;
    char state = 0;  // as in /proc/PID/stat: 'Z' for one that ended and was not waited for
};

// A child that ends while the list is read is left out, never an error.
std::vector<ChildState> own_children();

}  // namespace dtest
