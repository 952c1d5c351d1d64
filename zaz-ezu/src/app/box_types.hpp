#pragma once
// The value types the box's update, its panel view and its actions pass around: the 48
// actions, the one open dialog, the one open menu, an internal drag with its ghost, the
// toast and the work for the desk-place worker.
//
// Pure values; the UI thread owns them, except DragGhost, which the ghost window reads
// under its lock.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dad/config.hpp"
#include "ddesk/geometry.hpp"

namespace doz::box {

using Paths = std::vector<std::filesystem::path>;

// One command of the user; the variant index is the action's tag (0..46).
namespace act {
struct Open {
    std::filesystem::path path;
};
struct Reveal {
    std::filesystem::path path;
};
struct Properties {
    std::filesystem::path path;
};
struct CopyPath {
    std::string text;
};
struct OpenDesktopDir {};
struct Refresh {};
struct ClosePanel {};
struct FocusSearch {};
struct AskDelete {
    Paths paths;
};
struct Delete {
    Paths paths;
};
struct PutBackAt {
    std::optional<dgui::Vec2> at;
    Paths paths;
};
struct AssignCategory {
    Paths paths;
    std::string key;
};
struct ClearManualCategory {
    Paths paths;
};
struct ReclassifyAll {};
struct BeginRename {
    std::filesystem::path path;
};
struct Rename {
    std::filesystem::path path;
    std::string new_name;
};
struct BeginNewCategory {};
struct CreateCategory {
    std::string name;
    std::string exts;
};
struct ShowAbout {};
struct SetSort {
    dad::SortBy sort_by = dad::SortBy::name;
};
struct ToggleViewMode {};
struct ToggleShowHidden {};
struct ToggleSingleClick {};
struct ToggleShowTime {};
struct ToggleShowSize {};
struct ToggleShowFolders {};
struct ToggleHideExt {};
struct ToggleCloseAfterOpen {};
struct ToggleCloseOnOutside {};
struct ToggleAcrylic {};
struct ClearSelection {};
struct SelectAll {};
struct CollectIntoCategory {
    Paths paths;
    std::string key;
};
struct Collect {
    std::optional<std::string> key;
    Paths paths;
};
struct CollectDesktop {};
struct ConfirmCollect {
    Paths paths;
};
struct OpenLibrary {};
struct CopyLibraryPath {};
struct ExpandFolder {
    std::filesystem::path path;
};
struct MoveInto {
    Paths paths;
    std::filesystem::path folder;
};
struct ChooseFolderAndMove {
    Paths paths;
};
struct PutBackAtCursor {
    Paths paths;
};
struct BeginNewFolder {
    std::optional<std::filesystem::path> parent;
};
struct CreateFolder {
    std::filesystem::path parent;
    std::string name;
};
struct OpenHostSettings {};
struct SaveOptions {};
struct TileMenu {};
// A category tab dropped in a new place: the category keys in the order they now take.
struct ReorderCategories {
    std::vector<std::string> keys;
};
}  // namespace act

// The actions as one variant. BoxAction derives from it so that its copy, move and
// destruction, each a visit over every alternative, compile once in box_types.cpp rather
// than in every file that passes an action around.
using BoxActionVariant = std::variant<
    act::Open, act::Reveal, act::Properties, act::CopyPath, act::OpenDesktopDir, act::Refresh,
    act::ClosePanel, act::FocusSearch, act::AskDelete, act::Delete, act::PutBackAt,
    act::AssignCategory, act::ClearManualCategory, act::ReclassifyAll, act::BeginRename,
    act::Rename, act::BeginNewCategory, act::CreateCategory, act::ShowAbout, act::SetSort,
    act::ToggleViewMode, act::ToggleShowHidden, act::ToggleSingleClick, act::ToggleShowTime,
    act::ToggleShowSize, act::ToggleShowFolders, act::ToggleHideExt, act::ToggleCloseAfterOpen,
    act::ToggleCloseOnOutside, act::ToggleAcrylic, act::ClearSelection, act::SelectAll,
    act::CollectIntoCategory, act::Collect, act::CollectDesktop, act::ConfirmCollect,
    act::OpenLibrary, act::CopyLibraryPath, act::ExpandFolder, act::MoveInto,
    act::ChooseFolderAndMove, act::PutBackAtCursor, act::BeginNewFolder, act::CreateFolder,
    act::OpenHostSettings, act::SaveOptions, act::TileMenu, act::ReorderCategories>;

struct BoxAction : BoxActionVariant {
    using BoxActionVariant::BoxActionVariant;
    BoxAction();
    BoxAction(const BoxAction&);
    BoxAction(BoxAction&&) noexcept;
    BoxAction& operator=(const BoxAction&);
    BoxAction& operator=(BoxAction&&) noexcept;
    ~BoxAction();
};

inline constexpr size_t kBoxActionCount = 48;
static_assert(std::variant_size_v<BoxActionVariant> == kBoxActionCount);

// The action's tag.
inline uint8_t action_tag(const BoxAction& a) {
    return uint8_t(a.index());
}

// The panel's one open dialog; the variant index is the dialog's tag.
namespace dlg {
struct DeleteConfirm {
    Paths paths;
};
struct Rename {
    std::filesystem::path path;
    std::string name;
};
struct NewFolder {
    std::filesystem::path parent;
    std::string name;
};
struct NewCategory {
    std::string name;
    std::string exts;
};
struct CollectConfirm {
    Paths paths;
};
struct About {};
}  // namespace dlg
using BoxDialog = std::variant<dlg::DeleteConfirm, dlg::Rename, dlg::NewFolder, dlg::NewCategory,
                               dlg::CollectConfirm, dlg::About>;

// The line glyphs of the menus and the narrow sort button (ui/view/paint_text.hpp draws
// them).
enum class MenuGlyph : uint8_t {
    None,
    CloseOnOutside,
    Acrylic,
    Refresh,
    Folder,
    ClearManualCategory,
    List,
    Grid,
    Shown,
    Hidden,
    SingleClick,
    Plus,
    Gear,
    About,
    Open,
    Copy,
    Rename,
    Category,
    Name,
    Time,
    Size,
    Type,
    SortDirection,
    PutBack,
    Delete,
    Check,
    Expand,
    Collapse,
    Collect,
};

// One line of a popup menu.
struct MenuEntry {
    std::string label;            // empty for a separator
    std::optional<float> slider;  // the opacity line only, in [0, 1]
    std::optional<BoxAction> action;
    bool danger = false;
    bool ticked = false;
    bool header = false;
    bool separator = false;
    MenuGlyph icon = MenuGlyph::None;
    // Shown greyed, takes no click or drag; the tooltip says why.
    bool disabled = false;
    std::string tooltip;
};

// The one open menu; panel coordinates.
struct OpenMenu {
    std::vector<MenuEntry> entries;
    std::optional<std::string> title;
    float x = 0, y = 0;
    float width = 0;
    float scroll = 0;
};

// An internal drag of panel items.
struct DragState {
    std::filesystem::path path;
    std::string key;
    int64_t started_ms = 0;  // monotonic
};

// What the drag ghost window shows; shared with it behind `mu`.
struct DragGhost {
    // The dragged item, for its icon: set before the ghost is shared, then only read.
    std::filesystem::path path;
    std::string ext;
    bool is_dir = false;

    std::mutex mu;
    std::optional<uint64_t> icon;  // texture handle of the item's icon, guarded by mu
    std::string label;             // guarded by mu
    uint32_t frames = 0;           // guarded by mu
};
using DragGhostRef = std::shared_ptr<DragGhost>;

// The toast: the panel's passing message above the footer.
struct Toast {
    std::string text;
    int64_t set_at_ms = 0;  // monotonic
};

// A press that began on a category tab, and a tab being dragged.
struct TabPress {
    std::string key;
    dgui::Vec2 pos;
    bool movable = false;
    bool hint_shown = false;
};
struct TabDrag {
    std::string key;
    uint32_t insert_at = 0;
};

}  // namespace doz::box
