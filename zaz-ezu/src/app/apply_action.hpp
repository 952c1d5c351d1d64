#pragma once
// Carrying out one box command: every BoxAction the view, the keys, the dialogs and the
// tile produce ends here and becomes a change of the model, a toast, a dialog,
// a menu or nothing. The work on files is the item operations' (ops/*);
// this module picks the operation and applies its outcome to the application.
//
// Threads: the UI thread (the owner of the BoxApp).

#include <cstdint>
#include <filesystem>
#include <functional>

#include "app/box_types.hpp"
#include "doz/error.hpp"
#include "ops/item_ops.hpp"
#include "ops/item_outcome.hpp"

namespace doz::box {

class BoxApp;

// The programs and clocks the commands reach; tests put recorders in their place.
struct ActionServices {
    ItemShell shell = ItemShell::system();
    // Opens a folder window; spawn_explorer when empty.
    std::function<doz::Status(const std::filesystem::path&)> explorer;
    // The folder holding the host program; the box's own folder when empty.
    std::filesystem::path program_dir;
    // Milliseconds since 1970 for new category keys; os::unix_millis_or_zero when empty.
    std::function<uint64_t()> now_millis;
};

// The tile menu's entries and size.
inline constexpr float kTileMenuWidth = 226;
inline constexpr const char* kTileMenuTitle = "zur";

// Applies an operation's outcome: its toast, the panel's closing, the icon cache, the
// tab bar's scroll.
void apply_outcome(BoxApp& app, const ItemOutcome& outcome);

// Puts paths or names on the clipboard and says `done`. The clipboard carries text, so
// text that is not UTF-8 (a name in another encoding) is refused with kCopyNotText
// rather than copied as something else.
void copy_to_clipboard(BoxApp& app, std::string text, std::string_view done);
inline constexpr std::string_view kCopyNotText = "无法复制：路径含有非 UTF-8 字符";

// Runs one action to completion. AskDelete without confirmation queues Delete, which
// then runs in the next frame's drain.
void apply_box_action(BoxApp& app, BoxAction action);

}  // namespace doz::box
