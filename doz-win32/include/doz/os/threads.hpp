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

// Calls `handler` on a thread of its own each time the process is asked to end (SIGTERM,
// SIGINT, SIGHUP), in place of the default ending. Call it on the main thread before any
// other thread starts: those requests are then kept from every later thread.
void on_termination_request(void (*handler)());

}  // namespace doz::os
