#pragma once
// What the panel asks for while it draws: one PanelAction per click, key or edit that
// should change the application. The frame applies them in the order appended, after the
// panel is drawn. The alternatives keep a fixed order, so an action's index() is its tag.
//
// Plain values; the GUI thread builds and consumes them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "inbox/inbox.hpp"
#include "records/panel_tab.hpp"

namespace doz::dozada::action {

struct Collapse {};
struct SelectTab {
    PanelTab tab = PanelTab::Tasks;
};
struct AddTask {};  // reads the add-task row
struct ToggleTaskDone {
    uint64_t id = 0;
};
struct SetCurrentTask {
    uint64_t id = 0;
};
struct DeleteTask {
    uint64_t id = 0;
};
struct ExportTodayTasks {};
struct TogglePinClip {
    uint64_t id = 0;
};
struct CopyClipBack {
    uint64_t id = 0;
};
struct DeleteClip {
    uint64_t id = 0;
};
struct ClearUnpinnedClips {};
struct MarkAllRead {};
struct ClearInbox {};
struct DismissMessage {
    uint64_t id = 0;
};
struct OpenMessageSource {
    InboxSource source = InboxSource::qq;
    uint64_t id = 0;
};
struct RunCardAction {
    std::string card_id;
};
struct RemoveCard {
    std::string card_id;
};
struct MediaControl {
    uint8_t command = 0;  // 0 previous track, 1 play/pause, 2 next track
};
struct StoreClipInLibrary {
    uint64_t id = 0;
};
struct OpenLibraryFolder {};
struct OpenPath {
    std::filesystem::path path;
};
struct RevealPath {
    std::filesystem::path path;
};
struct SearchQueryEdited {};  // reads the search box

}  // namespace doz::dozada::action

namespace doz::dozada {

// The actions as one variant. PanelAction derives from it so that its copy, move and
// destruction, each a visit over every alternative, compile once in panel_action.cpp rather
// than in every file that passes an action around.
using PanelActionVariant = std::variant<
    action::Collapse, action::SelectTab, action::AddTask, action::ToggleTaskDone,
    action::SetCurrentTask, action::DeleteTask, action::ExportTodayTasks, action::TogglePinClip,
    action::CopyClipBack, action::DeleteClip, action::ClearUnpinnedClips, action::MarkAllRead,
    action::ClearInbox, action::DismissMessage, action::OpenMessageSource, action::RunCardAction,
    action::RemoveCard, action::MediaControl, action::StoreClipInLibrary, action::OpenLibraryFolder,
    action::OpenPath, action::RevealPath, action::SearchQueryEdited>;

struct PanelAction : PanelActionVariant {
    using PanelActionVariant::PanelActionVariant;
    PanelAction();
    PanelAction(const PanelAction&);
    PanelAction(PanelAction&&) noexcept;
    PanelAction& operator=(const PanelAction&);
    PanelAction& operator=(PanelAction&&) noexcept;
    ~PanelAction();
};

inline constexpr size_t kPanelActionCount = std::variant_size_v<PanelActionVariant>;
static_assert(kPanelActionCount == 23);

// The tag of an action: its place in the list above.
inline size_t panel_action_tag(const PanelAction& a) {
    return a.index();
}

}  // namespace doz::dozada
