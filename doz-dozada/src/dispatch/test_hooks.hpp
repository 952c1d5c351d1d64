#pragma once
// Internal settings of the dispatch layer for test harnesses, read from the environment:
// DOZ_DISPATCH_WEBHOOK_BASE replaces the webhook's scheme and host ("https://host:port"),
// DOZ_DISPATCH_CA_FILE replaces the system's trusted roots for the webhook and for SMTP.
// Not a user feature: nothing documents or writes them, and they take effect only in a
// test program, one that defines doz_dozada_test_hooks_enabled() (compiled in where the
// DOZ_DOZADA_TEST_HOOKS definition is set). The installed program has none, so the
// variables cannot redirect its mail or webhook.

#include <filesystem>
#include <optional>
#include <string>

extern "C" bool doz_dozada_test_hooks_enabled() __attribute__((weak));

namespace doz::dozada {

std::optional<std::string> dispatch_webhook_base();
std::optional<std::filesystem::path> dispatch_ca_file();

}  // namespace doz::dozada
