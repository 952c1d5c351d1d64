/*
 * Lets test programs override dispatch settings through environment variables; both getters go
 * through hook, which gives nothing unless the test switch is linked in and returns true.
 */
#include "dispatch/test_hooks.hpp"

#include "doz/os/folders.hpp"

namespace doz::dozada {
namespace {

std::optional<std::string> hook(std::string_view name) {
    // Unresolved (null) in every program that is not a test.
    if (!doz_dozada_test_hooks_enabled || !doz_dozada_test_hooks_enabled())
        return std::nullopt;
    auto v = os::env(name);
    // An empty variable counts as unset, so it yields no override.
    if (!v || v->empty())
        return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::string> dispatch_webhook_base() {
    return hook("DOZ_DISPATCH_WEBHOOK_BASE");
}

std::optional<std::filesystem::path> dispatch_ca_file() {
    auto v = hook("DOZ_DISPATCH_CA_FILE");
    if (!v)
        return std::nullopt;
    return std::filesystem::path(*v);
}

}  // namespace doz::dozada
