/*
 * Binds the panel's action callbacks to the desktop functions that carry them out. Most simply
 * forward; the write-back also keeps the clipboard claim alive between calls and leaves its
 * sequence number in the store, by which the intake recognises the island's own write.
 */
#include "app/desktop_actions.hpp"

#include <memory>

#include "actions/copy_back.hpp"
#include "actions/opening.hpp"
#include "activate/source_window.hpp"
#include "doz/os/clock.hpp"

namespace doz::dozada {

ActionServices desktop_action_services(dgui::DesktopWindows* desktop) {
    ActionServices s;
    s.open_link = [](const PushAction& a) { return open_link(a); };
    s.open_path = [](const std::filesystem::path& p) { return open_path_action(p.string()); };
    s.reveal_path = [](const std::filesystem::path& p) { return reveal_path_action(p.string()); };
    s.open_library_folder = [] { return open_library_folder(); };
    s.activate_source = [desktop](InboxSource source) {
        return desktop && activate_source_window(*desktop, source).has_value();
    };
    // One claim at a time: a new write-back takes the clipboard from the previous one.
    auto claim = std::make_shared<std::unique_ptr<win::ClipboardOwner>>();
    // The claim is held through a shared_ptr because std::function needs a copyable lambda and
    // unique_ptr is not; copies of the services share one claim.
    s.copy_clip_back = [claim](ClipStore& clips, const ClipItem& item) {
        CopyBackOutcome out = copy_clip_back(item, clips.image_dir);
        // Without a new owner the previous claim and the recorded number stay as they were.
        if (out.owner) {
            *claim = std::move(out.owner);
            clips.own_write_seq = out.own_clipboard_seq;
        }
        return std::move(out.status);
    };
    s.store_clip_in_library = [](const ClipStore& clips, const ClipItem& item) {
        return stage_clip_for_library({item}, clips.image_dir, item.id, os::local_now());
    };
    return s;
}

}  // namespace doz::dozada
