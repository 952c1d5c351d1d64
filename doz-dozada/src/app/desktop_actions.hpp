#pragma once
// The desktop layers behind the panel's actions: opening and revealing, the library
// folder, bringing a message source's window forward, and the clipboard entry actions
// that leave the records (the write-back and staging for the library).
//
// Threads: the GUI thread, as apply_action.

#include "app/apply_action.hpp"
#include "ddesk/desktop_windows.hpp"

namespace doz::dozada {

// Services over the real desktop. `desktop` (may be null: no source window is then found)
// must outlive the services. The services hold the latest write-back's claim of the
// clipboard, so the island keeps them as long as it runs; dropping them ends the claim.
ActionServices desktop_action_services(dgui::DesktopWindows* desktop);

}  // namespace doz::dozada
