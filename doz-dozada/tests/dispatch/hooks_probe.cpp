// A program built like the installed island (without the test switch): prints what the
// dispatch layer's redirections resolve to with the variables set by its caller.
#include <cstdio>

#include "dispatch/test_hooks.hpp"
#include "notify/mail.hpp"

int main() {
    auto base = doz::dozada::dispatch_webhook_base();
    auto ca = doz::dozada::dispatch_ca_file();
    auto inbox_ca = doz::dozada::inbox_ca_file();
    std::printf("base=%s ca=%s inbox_ca=%s\n", base ? base->c_str() : "-", ca ? ca->c_str() : "-",
                inbox_ca ? inbox_ca->c_str() : "-");
    return 0;
}
