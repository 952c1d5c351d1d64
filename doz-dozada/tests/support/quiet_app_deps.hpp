#pragma once
// The island app's dependencies for headless benchmarks: no workers, no inbox, no API
// server, no media worker and no working-set trim, so only the frames are measured.

#include <cstdint>
#include <optional>

#include "app/dozada_app.hpp"

namespace doz::dozada::testing {

inline DozadaAppDeps quiet_app_deps() {
    DozadaAppDeps deps;
    deps.start_workers = false;
    deps.start_inbox = [](const DozadaConfig&) { return InboxListeners{}; };
    deps.start_api = [](bool, uint16_t) { return std::optional<ApiServer>(); };
    deps.start_media = [](bool) { return std::optional<MediaWorker>(); };
    deps.trim_working_set = [] {};
    return deps;
}

}  // namespace doz::dozada::testing
