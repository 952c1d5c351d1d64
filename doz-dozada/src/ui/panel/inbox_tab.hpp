#pragma once
// The messages tab's texts and measures that tests reach. Stateless; GUI thread.

#include <string>

#include "inbox/inbox.hpp"
#include "window/theme.hpp"

namespace doz::dozada {

// The pill's status text: "未接入", "接入中", "已接入 · {}", "已接入 · 尚未收到信号", the
// state's text, or "错误：{}".
std::string source_status_text(const InboxSourceStatus& status);
// The pill's tooltip "{name} · {status}\n{hint}".
std::string source_tooltip(const InboxSourceStatus& status);
// The opaque dot colour of a source.
dgui::Color source_dot_color(InboxSource source);
// A message's name on its first line: for System the sending application when known.
std::string message_source_name(const InboxMessage& m);
// A message row's height: max(8 + a + b (+ a with a body), 40) with a, b the 9.5 and 12 pt
// line heights.
float inbox_row_height(const InboxMessage& m);

}  // namespace doz::dozada
