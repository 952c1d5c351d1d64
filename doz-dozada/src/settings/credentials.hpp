#pragma once
// Stored secrets: the mail passwords and the webhook key live in the system's credential
// store under the target "DOZ/dozada/{name}", never in dozada.toml; the local API's bearer
// token lives in dozada_api_token.txt. Neither reader reports an error: every failure
// gives nullopt, which callers treat as "not set up".
//
// Threads: any thread. The process-wide credential store may be swapped (tests) only
// while no reader runs.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace doz::dozada {

// Where credentials come from. `lookup` takes the full target text and returns the
// secret's bytes as stored (not necessarily UTF-8), or nullopt when there is none.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    virtual std::optional<std::string> lookup(std::string_view target) = 0;
};

// An in-memory store for tests: targets mapped to secrets.
class FakeCredentialStore : public CredentialStore {
  public:
    void put(std::string target, std::string secret) {
        std::lock_guard lock(mu_);
        secrets_[std::move(target)] = std::move(secret);
    }
    std::optional<std::string> lookup(std::string_view target) override {
        std::lock_guard lock(mu_);
        auto it = secrets_.find(std::string(target));
        if (it == secrets_.end())
            return std::nullopt;
        return it->second;
    }

  private:
    std::mutex mu_;
    std::map<std::string, std::string> secrets_;  // guarded by mu_
};

// The credential store of the session (Secret Service); no keyring means no credential.
std::shared_ptr<CredentialStore> system_credential_store();

// Replaces the store that read_credential uses; nullptr restores the system store.
void set_credential_store(std::shared_ptr<CredentialStore> store);

// "DOZ/dozada/{name}".
std::string credential_target(std::string_view name);

// The secret of credential `name` ("imap_password", "mail_password", "wecom_key") as
// UTF-8 text (invalid sequences become U+FFFD), not trimmed; nullopt when missing,
// unreadable or empty.
std::optional<std::string> read_credential(std::string_view name);

// The token of dozada_api_token.txt, trimmed of Unicode white space, when 1 to 256 bytes.
// A file of another user is not used, so the API makes its own token instead.
std::optional<std::string> read_api_token();

}  // namespace doz::dozada
