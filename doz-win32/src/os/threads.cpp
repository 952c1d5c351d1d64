#include "doz/os/threads.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace doz::os {
namespace {

void (*g_handler)(const char*) = nullptr;

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

void on_signal(int sig) {
    if (g_handler)
        g_handler(signal_name(sig));
    // SA_RESETHAND restored the default action: raising again ends the process with
    // the signal's usual status (and core dump).
    raise(sig);
}

}  // namespace

void set_os_thread_name(std::string_view name) {
    // The kernel keeps 15 bytes; cut at a character boundary.
    std::size_t n = name.size() < 15 ? name.size() : 15;
    while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
        --n;
    const std::string cut(name.substr(0, n));
    pthread_setname_np(pthread_self(), cut.c_str());
}

void prepare_thread_signal_stack() {
    // Keep a stack that is already there (the sanitizers install and later unmap their
    // own, so it must not be replaced).
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
        return;
    constexpr std::size_t kSize = 64 * 1024;
    thread_local std::unique_ptr<char[]> stack;
    // Not zero-filled: its pages come only when a signal uses them, not at every start.
    stack = std::make_unique_for_overwrite<char[]>(kSize);
    stack_t ss{};
    ss.ss_sp = stack.get();
    ss.ss_size = kSize;
    sigaltstack(&ss, nullptr);
}

void install_fatal_signal_handler(void (*handler)(const char* signal_name)) {
    g_handler = handler;
    prepare_thread_signal_stack();

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigaction(sig, &sa, nullptr);
}

void on_termination_request(void (*handler)()) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, handler] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) == 0)
                handler();
        }
    }).detach();
}

}  // namespace doz::os
