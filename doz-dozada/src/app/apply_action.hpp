#pragma once
// Carrying out the panel's actions on the application, one at a time in the order the
// panel appended them, after the panel is drawn. The records change here; their files
// follow through the deferred save, the export writes its own file. Opening, activating a
// source window and the clipboard write-back belong to the desktop layers: the caller
// hands them in as ActionServices (an empty one leaves its actions without effect).
//
// Threads: the GUI thread, inside the frame; the API's card list is taken under its lock.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "actions/opening.hpp"
#include "actions/panel_action.hpp"
#include "app/dozada_app.hpp"

namespace doz::dozada {

struct ActionServices {
    // Each returns the status text of a failure, nullopt on success.
    std::function<std::optional<std::string>(const PushAction&)> open_link;
    std::function<std::optional<std::string>(const std::filesystem::path&)> open_path;
    std::function<std::optional<std::string>(const std::filesystem::path&)> reveal_path;
    std::function<std::optional<std::string>()> open_library_folder;
    // Brings the source's window forward; false when none runs.
    std::function<bool(InboxSource)> activate_source;
    // The clipboard item actions that leave the records. The write-back notes the
    // island's own claim in `clips` and returns the status text; the library's staging
    // returns the file the move job takes, or the status text of its failure.
    std::function<std::string(ClipStore& clips, const ClipItem&)> copy_clip_back;
    std::function<ClipStaging(const ClipStore& clips, const ClipItem&)> store_clip_in_library;
};

// The common frame (interaction stamp before, redraw after) around the action's work.
void apply_action(DozadaApp& app, const PanelAction& action, const ActionServices& services = {});

// The Markdown of a day's tasks as the export writes it: UTF-8, LF line ends.
std::string export_tasks_markdown(const std::vector<Task>& tasks, std::string_view day);

// "不重复", "每天", "工作日", "每周".
std::string_view repeat_display_name(Repeat repeat);

}  // namespace doz::dozada
