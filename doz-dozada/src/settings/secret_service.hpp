#pragma once
// The session's Secret Service (freedesktop secrets over D-Bus), read through libsecret.
// Items are found by their attribute `target`; the schema name is not matched, so items
// stored by other tools count too.
//
// Threads: any thread; each call is synchronous and makes its own connection state.

#include <optional>
#include <string>
#include <string_view>

namespace doz::dozada {

// The secret's bytes of the first item whose `target` equals `target`. nullopt when no
// item matches, and also when there is no session bus, no Secret Service or no unlocked
// collection.
std::optional<std::string> secret_service_lookup(std::string_view target);

}  // namespace doz::dozada
