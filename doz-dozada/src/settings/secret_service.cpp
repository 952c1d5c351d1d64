/*
 * Fetches one secret by its `target` attribute, blocking until the lookup ends. A failed lookup
 * and a missing item both end as nullopt.
 */
#include "settings/secret_service.hpp"

#include <libsecret/secret.h>

namespace doz::dozada {
namespace {

const SecretSchema* credential_schema() {
    static const SecretSchema schema = {
        "org.doz.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

}  // namespace

std::optional<std::string> secret_service_lookup(std::string_view target) {
    // The C call needs a null-terminated string, which a string_view does not promise.
    const std::string key(target);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(credential_schema(), nullptr, &error,
                                                            "target", key.c_str(), nullptr);
    if (error)
        g_error_free(error);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<std::string> secret;
    // The explicit length keeps zero bytes inside the secret, and the copy must come before
    // `value` is released.
    if (bytes)
        secret.emplace(bytes, length);
    secret_value_unref(value);
    return secret;
}

}  // namespace doz::dozada
