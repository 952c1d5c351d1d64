#pragma once
// Internal settings of the dispatch layer for test harnesses, read from the environment:
// DOZ_DISPATCH_WEBHOOK_BASE replaces the webhook's scheme and host ("https://host:port"),
// DOZ_DISPATCH_CA_FILE replaces the system's trusted roots for the webhook and for SMTP.
// Not a user feature: nothing documents or writes them.

#include <filesystem>
#include <optional>
#include <string>

namespace doz::dozada {

std::optional<std::string> dispatch_webhook_base();
std::optional<std::filesystem::path> dispatch_ca_file();

}  // namespace doz::dozada
