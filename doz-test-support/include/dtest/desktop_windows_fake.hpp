#pragma once
// A desktop in memory for logic tests: the test lays out the windows, the code under test
// queries and asks through the DesktopWindows interface, and the test reads back what was
// asked. It behaves as a window manager would where callers depend on it: a raise keeps
// the layers (below, normal, above and docks), activating de-iconifies and raises, and
// state changes keep the other states. A read answers only the facts asked.

#include <map>
#include <mutex>
#include <vector>

#include "ddesk/desktop_windows.hpp"

namespace dtest {

class FakeDesktopWindows final : public dgui::DesktopWindows {
  public:
    // One request the code under test made, in the order made.
    struct Request {
        enum class Kind { raise, activate, change_states, set_motif_hints };
        Kind kind = Kind::raise;
        dgui::WindowId id = 0;
        dgui::WmStates add;      // change_states
        dgui::WmStates remove;   // change_states
        dgui::MotifHints hints;  // set_motif_hints
    };

    // Set-up and inspection, for the test; any thread.
    // Puts `w` on top of its layer (replacing a window with the same id).
    void add_window(dgui::WindowInfo w);
    // The window vanishes: queries about it fail with not_found from now on.
    void remove_window(dgui::WindowId id);
    void set_active(dgui::WindowId id);
    void set_motif(dgui::WindowId id, std::optional<dgui::MotifHints> hints);
    // Every later call fails as on a lost display connection (or works again).
    void set_connection_lost(bool lost);
    // The window as it is now; nullopt when gone.
    std::optional<dgui::WindowInfo> window(dgui::WindowId id) const;
    std::vector<Request> requests() const;
    void clear_requests();

    // dgui::DesktopWindows
    doz::Result<std::vector<dgui::WindowId>> stacking() override;
    doz::Result<dgui::WindowId> active() override;
    doz::Result<std::optional<dgui::PointHit>> topmost_at(dgui::IPoint p) override;
    doz::Status raise(dgui::WindowId id) override;
    doz::Status activate(dgui::WindowId id) override;
    doz::Result<dgui::WmStates> states(dgui::WindowId id) override;
    doz::Status change_states(dgui::WindowId id, dgui::WmStates add,
                              dgui::WmStates remove) override;
    doz::Result<std::optional<dgui::MotifHints>> motif_hints(dgui::WindowId id) override;
    doz::Status set_motif_hints(dgui::WindowId id, const dgui::MotifHints& hints) override;

  protected:
    doz::Result<dgui::WindowInfo> read_info(dgui::WindowId id, dgui::WindowFacts want) override;
    doz::Result<std::vector<dgui::WindowInfo>> read_windows(dgui::WindowFacts want) override;

  private:
    doz::Status usable() const;                 // needs mu_
    dgui::WindowInfo* find(dgui::WindowId id);  // needs mu_
    void raise_locked(dgui::WindowId id);       // needs mu_

    mutable std::mutex mu_;
    std::vector<dgui::WindowInfo> windows_;             // bottom to top; guarded by mu_
    std::map<dgui::WindowId, dgui::MotifHints> motif_;  // guarded by mu_
    std::vector<Request> requests_;                     // guarded by mu_
    dgui::WindowId active_ = 0;                         // guarded by mu_
    bool lost_ = false;                                 // guarded by mu_
};

}  // namespace dtest
