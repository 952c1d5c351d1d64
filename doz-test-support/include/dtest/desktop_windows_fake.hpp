#pragma once
// A desktop in memory for logic tests: the test lays out the windows, the code under test
// queries and asks through the DesktopWindows interface, and the test reads back what was
// asked. It behaves as a window manager would where callers depend on it: a raise keeps
// the layers (below, normal, above and docks), activating de-iconifies and raises, and
// state changes keep the other states. A read answers only the facts asked.

#include <map>
#include <mutex>
#include <vector>

#include "dgui/desktop_windows.hpp"

namespace dgui {

class FakeDesktopWindows final : public DesktopWindows {
  public:
    // One request the code under test made, in the order made.
    struct Request {
        enum class Kind { raise, activate, change_states, set_motif_hints };
        Kind kind = Kind::raise;
        WindowId id = 0;
        WmStates add;      // change_states
        WmStates remove;   // change_states
        MotifHints hints;  // set_motif_hints
    };

    // Set-up and inspection, for the test; any thread.
    // Puts `w` on top of its layer (replacing a window with the same id).
    void add_window(WindowInfo w);
    // The window vanishes: queries about it fail with not_found from now on.
    void remove_window(WindowId id);
    void set_active(WindowId id);
    void set_motif(WindowId id, std::optional<MotifHints> hints);
    // Every later call fails as on a lost display connection (or works again).
    void set_connection_lost(bool lost);
    // The window as it is now; nullopt when gone.
    std::optional<WindowInfo> window(WindowId id) const;
    std::vector<Request> requests() const;
    void clear_requests();

    // DesktopWindows
    doz::Result<std::vector<WindowId>> stacking() override;
    doz::Result<WindowId> active() override;
    doz::Result<std::optional<PointHit>> topmost_at(IPoint p) override;
    doz::Status raise(WindowId id) override;
    doz::Status activate(WindowId id) override;
    doz::Result<WmStates> states(WindowId id) override;
    doz::Status change_states(WindowId id, WmStates add, WmStates remove) override;
    doz::Result<std::optional<MotifHints>> motif_hints(WindowId id) override;
    doz::Status set_motif_hints(WindowId id, const MotifHints& hints) override;

  protected:
    doz::Result<WindowInfo> read_info(WindowId id, WindowFacts want) override;
    doz::Result<std::vector<WindowInfo>> read_windows(WindowFacts want) override;

  private:
    doz::Status usable() const;      // needs mu_
    WindowInfo* find(WindowId id);   // needs mu_
    void raise_locked(WindowId id);  // needs mu_

    mutable std::mutex mu_;
    std::vector<WindowInfo> windows_;       // bottom to top; guarded by mu_
    std::map<WindowId, MotifHints> motif_;  // guarded by mu_
    std::vector<Request> requests_;         // guarded by mu_
    WindowId active_ = 0;                   // guarded by mu_
    bool lost_ = false;                     // guarded by mu_
};

}  // namespace dgui
