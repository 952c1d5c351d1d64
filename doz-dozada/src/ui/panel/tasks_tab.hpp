#pragma once
// The tasks tab's rules that do not draw: the chip cycles and labels and the due colour.
// Stateless; any thread.

#include <cstdint>
#include <string_view>

#include "records/task.hpp"

namespace doz::dozada {

// once -> daily -> workdays -> weekly -> once.
Repeat next_repeat_choice(Repeat r);
// 0 -> 15 -> 30 -> 60 -> 120 -> 0; any other value -> 0.
uint32_t next_interval_choice(uint32_t minutes);
std::string_view repeat_chip_label(Repeat r);
std::string_view interval_chip_label(uint32_t minutes);

// The title field's hint: "添加任务，回车确认" when the field (body width - 232) is wider
// than 118 points, else "新任务".
std::string_view task_title_hint(float body_width);

// Whether the task's time shows the due colour at `now_secs` after local midnight of
// `local_date` (YYYY-MM-DD). Slot arithmetic in 64 bits.
bool task_due_now(const Task& task, std::string_view local_date, uint32_t now_secs);

}  // namespace doz::dozada
