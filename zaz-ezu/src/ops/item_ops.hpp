#pragma once
// The item operations behind the panel's commands: open, reveal, properties, delete to
// the trash, rename, manual categories, collecting into the library, moving into a
// folder and creating a folder. Each works on the item model (files on disk first, then
// the records in memory, then persisting, then the listings) and returns what the
// application shows: its toast and whether the panel closes. Records that could
// not be saved are said in the toast.
//
// The desktop's services come through `ItemShell`, so tests put recorders in their
// place; `ItemShell::system()` is the desktop's own.
//
// Threads: the UI thread (the owner of the ItemModel). Every call blocks until done.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doz/error.hpp"
#include "model/item_model.hpp"
#include "ops/item_outcome.hpp"

namespace doz::box {

// The desktop services the item operations call. Paths are the listing's own bytes, which
// need not be UTF-8: a name is converted only where it is shown. A failure carries the
// desktop's own message.
struct ItemShell {
    using PathCall = std::function<doz::Status(const std::filesystem::path& path)>;
    PathCall open;
    PathCall reveal;
    PathCall properties;
    PathCall trash;
    // A folder chosen by the user; nullopt when cancelled.
    std::function<std::optional<std::string>(const std::string& title)> pick_folder;

    // The desktop's file manager, trash and folder dialog.
    static ItemShell system();
};

// Open, show in the file manager, properties. Reveal and properties close the panel on
// success; open closes it when cfg.close_after_open is set.
ItemOutcome open_item(ItemModel& model, const ItemShell& shell, const std::filesystem::path& path);
ItemOutcome reveal_item(const ItemShell& shell, const std::filesystem::path& path);
ItemOutcome show_item_properties(const ItemShell& shell, const std::filesystem::path& path);

// Moves the items to the trash one by one; a trashed item is removed and loses its
// records. The icon cache is always cleared. When nothing could be trashed the message
// gives the desktop's reason for the first item.
ItemOutcome delete_items(ItemModel& model, const ItemShell& shell,
                         const std::vector<std::filesystem::path>& paths);

// Renames within the item's folder, never replacing anything; the records follow.
ItemOutcome rename_item(ItemModel& model, const std::filesystem::path& path,
                        std::string_view new_name);

// Drops the manual categories of the items / of every item.
ItemOutcome clear_manual_category(ItemModel& model,
                                  const std::vector<std::filesystem::path>& paths);
ItemOutcome reclassify_all(ItemModel& model);

// Collects into the library: the confirmed desktop items, dropped or chosen items, and
// items filed under a category.
ItemOutcome confirm_collect(ItemModel& model, const std::vector<std::filesystem::path>& paths);
ItemOutcome collect_paths(ItemModel& model, const std::vector<std::filesystem::path>& paths);
ItemOutcome collect_into_category(ItemModel& model, const std::vector<std::filesystem::path>& paths,
                                  const std::string& key);
// Their file halves (and move_into_folder's): the moves and the records over `org`, any
// thread; the listing and the message are left to the BatchEnd.
BatchEnd confirm_collect_files(dad::Organizer& org,
                               const std::vector<std::filesystem::path>& paths);
BatchEnd collect_paths_files(dad::Organizer& org, const std::vector<std::filesystem::path>& paths);
BatchEnd collect_into_category_files(dad::Organizer& org,
                                     const std::vector<std::filesystem::path>& paths,
                                     const std::string& key);
BatchEnd move_into_folder_files(dad::Organizer& org,
                                const std::vector<std::filesystem::path>& paths,
                                const std::filesystem::path& folder);
// Does a batch's file work on this thread over the model's organizer, of whose
// configuration the model keeps only the records the work leaves (keeping_options), and
// ends it: the listing read again when asked, then the ending.
ItemOutcome run_batch_here(ItemModel& model, const std::function<BatchEnd(dad::Organizer&)>& work);
// Records a manual category without moving anything.
ItemOutcome assign_to_category(ItemModel& model, const std::vector<std::filesystem::path>& paths,
                               const std::string& key);
// Forgets the records of deleted items and drops them from the selection; no message of
// its own, but the result of saving the records.
doz::Status forget_item_records(ItemModel& model, const std::vector<std::filesystem::path>& paths);

// A path as text for messages: bytes that are no UTF-8 as U+FFFD.
std::string text_of(const std::filesystem::path& p);

// The message of an operation whose records could not be saved: the change holds in
// memory and goes out with the next save that succeeds, and the user is told.
std::string with_records_note(std::string message, const doz::Status& saved);

// Moves the items into a folder (any folder). A folder inside one of the items refuses
// the whole move.
ItemOutcome move_into_folder(ItemModel& model, const std::vector<std::filesystem::path>& paths,
                             const std::filesystem::path& folder);
// The folder asked for; nullopt when cancelled or not a folder.
std::optional<std::filesystem::path> choose_move_folder(const ItemShell& shell);
// Asks for the folder first; cancelled or not a folder: nothing, no message.
ItemOutcome choose_folder_and_move(ItemModel& model, const ItemShell& shell,
                                   const std::vector<std::filesystem::path>& paths);

// Creates a folder under `parent` (a real folder, not a link to one) with a free name.
ItemOutcome create_folder(ItemModel& model, const std::filesystem::path& parent,
                          std::string_view name);

// The extensions of the new-category dialog: split at white space, "," and "，", leading
// dots dropped, ASCII lower-cased, empty pieces skipped.
std::vector<std::string> split_ext_list(std::string_view text);

// The folder picker's title.
inline constexpr std::string_view kPickFolderTitle = "选择要移入的文件夹";

}  // namespace doz::box
