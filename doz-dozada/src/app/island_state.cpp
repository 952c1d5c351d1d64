#include "app/island_state.hpp"

#include "app/apply_action.hpp"

namespace doz::dozada {

// Here, where the action services are a complete type.
IslandWorkers::IslandWorkers() = default;
IslandWorkers::~IslandWorkers() = default;

}  // namespace doz::dozada
