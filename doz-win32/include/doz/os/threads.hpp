#pragma once
// Thread facilities of the OS layer.

#include <string_view>

namespace doz::os {

// Gives the calling thread its kernel name: `name` cut to the 15 bytes the kernel
// keeps (at a character boundary). Failures are ignored; the name is cosmetic.
void set_os_thread_name(std::string_view name);

// Gives the calling thread its own stack for signal handlers (when it has none), so
// that a stack overflow still reaches the fatal-signal handler.
void prepare_thread_signal_stack();

// Calls `handler` (with the signal's name, "SIGSEGV") on a fatal signal: SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT. Afterwards the signal's default action ends the process.
void install_fatal_signal_handler(void (*handler)(const char* signal_name));

}  // namespace doz::os
