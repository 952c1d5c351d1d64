#pragma once
// Giving memory the process no longer uses back to the system, so an idle island stays
// small between uses of the panel.

namespace doz::dozada::win {

// Returns the allocator's free memory to the system. Any thread; never fails.
void trim_working_set();

}  // namespace doz::dozada::win
