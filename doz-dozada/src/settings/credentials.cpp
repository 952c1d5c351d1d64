/*
 * Turns stored secrets into checked strings for callers. A credential name is expanded to its full
 * target, looked up in one process-wide store and decoded to UTF-8, while the API token takes its
 * own path through a size-limited file read. Both readers reduce missing or empty input to
 * nullopt.
 */
#include "settings/credentials.hpp"

#include <fmt/format.h>

#include "doz/os/files.hpp"
#include "doz/utf8.hpp"
#include "settings/config.hpp"
#include "settings/secret_service.hpp"

namespace doz::dozada {
namespace {

constexpr size_t kMaxTokenBytes = 256;
// Room for the token and any white space around it; nothing longer is read.
constexpr uint64_t kMaxTokenFileBytes = 4096;

class SecretServiceStore : public CredentialStore {
  public:
    std::optional<std::string> lookup(std::string_view target) override {
        return secret_service_lookup(target);
    }
};

std::mutex g_store_mu;
std::shared_ptr<CredentialStore> g_store;  // guarded by g_store_mu; null: the system store

// Creates the system store on first use. The caller gets a shared pointer, so the lookup runs
// outside the lock and its store outlives a replacement.
std::shared_ptr<CredentialStore> current_store() {
    std::lock_guard lock(g_store_mu);
    if (!g_store)
        g_store = system_credential_store();
    return g_store;
}

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
    return std::make_shared<SecretServiceStore>();
}

void set_credential_store(std::shared_ptr<CredentialStore> store) {
    std::lock_guard lock(g_store_mu);
    g_store = std::move(store);
}

std::string credential_target(std::string_view name) {
    return fmt::format("DOZ/dozada/{}", name);
}

std::optional<std::string> read_credential(std::string_view name) {
    auto secret = current_store()->lookup(credential_target(name));
    if (!secret)
        return std::nullopt;
    std::string text = decode_utf8_lossy(*secret);
    if (text.empty())
        return std::nullopt;
    return text;
}

std::optional<std::string> read_api_token() {
    auto bytes = os::read_data_file(dozada_api_token_path(), kMaxTokenFileBytes);
    if (!bytes || !is_valid_utf8(*bytes))
        return std::nullopt;
    // The limit counts trimmed bytes: 256 plus a newline pass, 257 do not.
    std::string_view token = trim_white_space(*bytes);
    if (token.empty() || token.size() > kMaxTokenBytes)
        return std::nullopt;
    return std::string(token);
}

}  // namespace doz::dozada
