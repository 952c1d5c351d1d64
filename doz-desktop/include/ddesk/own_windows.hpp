#pragma once
// The native ids of this process's windows: the shell's windows and companions, and the
// windows made outside the shell (their own display connection). Code that asks whether a
// window on the screen is one of ours reads it without the toolkit. Any thread.

#include <cstdint>
#include <vector>

namespace dgui {

std::vector<uint64_t> own_windows();
// Windows join the list when made and leave it before they are destroyed.
void add_own_window(uint64_t id);
void remove_own_window(uint64_t id);

}  // namespace dgui
