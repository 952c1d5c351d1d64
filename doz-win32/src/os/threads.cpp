#include "doz/os/threads.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <string>

namespace doz::os {
namespace {

void (*g_handler)(const char*) = nullptr;

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

void on_signal(int sig) {
    if (g_handler) g_handler(signal_name(sig));
    // SA_RESETHAND restored the default action: raising again ends the process with
    // the signal's usual status (and core dump).
    raise(sig);
}

}  // namespace

void set_os_thread_name(std::string_view name) {
    // The kernel keeps 15 bytes; cut at a character boundary.
    std::size_t n = name.size() < 15 ? name.size() : 15;
    while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    const std::string cut(name.substr(0, n));
    pthread_setname_np(pthread_self(), cut.c_str());
}

void install_fatal_signal_handler(void (*handler)(const char* signal_name)) {
    g_handler = handler;
    // An own stack for the handler, so that a stack overflow of this thread still
    // gets its report.
    static char alt_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);

    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

}  // namespace doz::os
