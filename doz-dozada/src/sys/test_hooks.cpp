/*
 * Each function asks os::env on every call and treats an empty value like an unset one, so both
 * reach the caller as nullopt.
 */
#include "sys/test_hooks.hpp"

#include "doz/os/folders.hpp"

namespace doz::dozada {

std::optional<std::string> dispatch_webhook_base() {
    auto v = os::env("DOZ_DISPATCH_WEBHOOK_BASE");
    if (!v || v->empty())
        return std::nullopt;
    return v;
}

std::optional<std::filesystem::path> dispatch_ca_file() {
    auto v = os::env("DOZ_DISPATCH_CA_FILE");
    if (!v || v->empty())
        return std::nullopt;
    return std::filesystem::path(*v);
}

}  // namespace doz::dozada
