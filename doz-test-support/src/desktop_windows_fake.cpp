/*
 * Answers window queries and requests from a list in memory, so that code managing windows can be
 * tested without a display. The list runs from bottom to top and stays sorted by layer, which
 * every raise restores. Public methods take the mutex, and the private helpers expect it to be
 * held already. Calls that stand for the display connection fail while it is marked lost, whereas
 * the ones that set up or inspect the fake go on working. Requests are logged before the window is
 * looked up, so a test also sees those made for a window that does not exist.
 */
#include "dtest/desktop_windows_fake.hpp"

#include <algorithm>

namespace dtest {

// The harness is built on the GUI layer's types throughout.
using namespace dgui;
namespace {

// Window managers keep below windows under normal ones and above windows and docks over
// them; a raise only moves a window within its layer.
int layer(const WindowInfo& w) {
    // Tested first, so a dock that is also marked below lands in layer 0 and not in 2.
    if (w.states.has(WmState::below))
        return 0;
    if (w.states.has(WmState::above) || w.type == WindowType::dock)
        return 2;
    return 1;
}

// `w` as a read asking `want` sees it: every fact not asked at its default, so that a
// caller using a fact it did not ask for fails its tests.
WindowInfo with_facts(const WindowInfo& w, WindowFacts want) {
    WindowInfo out;
    out.id = w.id;
    if (want.has(WindowFact::place)) {
        out.frame = w.frame;
        out.viewable = w.viewable;
    }
    if (want.has(WindowFact::pid))
        out.pid = w.pid;
    if (want.has(WindowFact::wm_class)) {
        out.instance = w.instance;
        out.class_name = w.class_name;
    }
    if (want.has(WindowFact::title))
        out.title = w.title;
    if (want.has(WindowFact::client_state))
        out.state = w.state;
    if (want.has(WindowFact::transient_for))
        out.transient_for = w.transient_for;
    if (want.has(WindowFact::states))
        out.states = w.states;
    // Struts bring the type along, so a caller that asks for struts alone may use both.
    if (want.has(WindowFact::type) || want.has(WindowFact::struts))
        out.type = w.type;
    if (want.has(WindowFact::struts))
        out.struts = w.struts;
    return out;
}

std::unexpected<doz::Error> gone(WindowId id) {
    return doz::fail(doz::ErrorKind::not_found, "window " + std::to_string(id) + " is gone");
}

}  // namespace

doz::Status FakeDesktopWindows::usable() const {
    if (lost_)
        return doz::fail(doz::ErrorKind::other, "display connection lost");
    return {};
}

// The pointer goes into windows_, so it holds only while the lock is kept and the list is neither
// reordered nor resized.
WindowInfo* FakeDesktopWindows::find(WindowId id) {
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const WindowInfo& w) { return w.id == id; });
    return it == windows_.end() ? nullptr : &*it;
}

void FakeDesktopWindows::raise_locked(WindowId id) {
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const WindowInfo& w) { return w.id == id; });
    if (it == windows_.end())
        return;
    // Moves the window to the very top, then lets the stable sort sink it below higher layers
    // without disturbing the order of the others. With 1 2 3 4, where 4 is a dock, raising 2 gives
    // 1 3 4 2 and then 1 3 2 4.
    std::rotate(it, it + 1, windows_.end());
    std::stable_sort(windows_.begin(), windows_.end(),
                     [](const WindowInfo& a, const WindowInfo& b) { return layer(a) < layer(b); });
}

void FakeDesktopWindows::add_window(WindowInfo w) {
    std::lock_guard lock(mu_);
    // An id is listed once: adding it again replaces the old entry and puts the new one on top of
    // its layer. Motif hints are kept apart and survive the replacement.
    std::erase_if(windows_, [&](const WindowInfo& x) { return x.id == w.id; });
    WindowId id = w.id;
    windows_.push_back(std::move(w));
    raise_locked(id);
}

void FakeDesktopWindows::remove_window(WindowId id) {
    std::lock_guard lock(mu_);
    std::erase_if(windows_, [&](const WindowInfo& x) { return x.id == id; });
    // Otherwise a window added later under the same id would start with these hints.
    motif_.erase(id);
    if (active_ == id)
        active_ = 0;
}

void FakeDesktopWindows::set_active(WindowId id) {
    std::lock_guard lock(mu_);
    active_ = id;
}

void FakeDesktopWindows::set_motif(WindowId id, std::optional<MotifHints> hints) {
    std::lock_guard lock(mu_);
    if (hints)
        motif_[id] = *hints;
    else
        motif_.erase(id);
}

void FakeDesktopWindows::set_connection_lost(bool lost) {
    std::lock_guard lock(mu_);
    // Only the flag changes, so windows and logged requests are still there when the connection is
    // restored.
    lost_ = lost;
}

std::optional<WindowInfo> FakeDesktopWindows::window(WindowId id) const {
    std::lock_guard lock(mu_);
    for (const auto& w : windows_) {
        if (w.id == id)
            return w;
    }
    return std::nullopt;
}

std::vector<FakeDesktopWindows::Request> FakeDesktopWindows::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

void FakeDesktopWindows::clear_requests() {
    std::lock_guard lock(mu_);
    requests_.clear();
}

doz::Result<std::vector<WindowId>> FakeDesktopWindows::stacking() {
    std::lock_guard lock(mu_);
    DOZ_TRYV(usable());
    std::vector<WindowId> out;
    for (const auto& w : windows_)
        out.push_back(w.id);
    return out;
}

doz::Result<WindowId> FakeDesktopWindows::active() {
    std::lock_guard lock(mu_);
    DOZ_TRYV(usable());
    return active_;
}

doz::Result<WindowInfo> FakeDesktopWindows::read_info(WindowId id, WindowFacts want) {
    std::lock_guard lock(mu_);
    DOZ_TRYV(usable());
    if (WindowInfo* w = find(id))
        return with_facts(*w, want);
    return gone(id);
}

doz::Result<std::vector<WindowInfo>> FakeDesktopWindows::read_windows(WindowFacts want) {
    std::lock_guard lock(mu_);
    DOZ_TRYV(usable());
    std::vector<WindowInfo> out;
    out.reserve(windows_.size());
    for (const WindowInfo& w : windows_)
        out.push_back(with_facts(w, want));
    return out;
}

doz::Result<std::optional<PointHit>> FakeDesktopWindows::topmost_at(IPoint p) {
    std::lock_guard lock(mu_);
    DOZ_TRYV(usable());
    // The qualifier is needed: the plain name would find this member function instead of the free
    // one.
    return dgui::topmost_at(windows_, p);
}

doz::Status FakeDesktopWindows::raise(WindowId id) {
    std::lock_guard lock(mu_);
    DOZ_TRYV(usable());
    requests_.push_back({Request::Kind::raise, id, {}, {}, {}});
    raise_locked(id);
    return {};
}

doz::Status FakeDesktopWindows::activate(WindowId id) {
    std::lock_guard lock(mu_);
    DOZ_TRYV(usable());
    requests_.push_back({Request::Kind::activate, id, {}, {}, {}});
    WindowInfo* w = find(id);
    // A missing window is no error here, unlike in change_states; the request stays logged and the
    // active window stays as it was.
    if (!w)
        return {};
    if (w->state == ClientState::iconic) {
        w->state = ClientState::normal;
        w->viewable = true;
    }
    w->states = w->states - WmState::hidden;
    active_ = id;
    // Comes last because it reorders the list, after which `w` may point at a different window.
    raise_locked(id);
    return {};
}

doz::Result<WmStates> FakeDesktopWindows::states(WindowId id) {
    std::lock_guard lock(mu_);
    DOZ_TRYV(usable());
    if (WindowInfo* w = find(id))
        return w->states;
    return gone(id);
}

doz::Status FakeDesktopWindows::change_states(WindowId id, WmStates add, WmStates remove) {
    std::lock_guard lock(mu_);
    DOZ_TRYV(usable());
    requests_.push_back({Request::Kind::change_states, id, add, remove, {}});
    WindowInfo* w = find(id);
    if (!w)
        return gone(id);
    const int was = layer(*w);
    // Removal goes first, so a state named in both sets ends up set.
    w->states = (w->states - remove) | add;
    // ABOVE or BELOW move it to the top of another layer, as window managers do.
    if (layer(*w) != was)
        raise_locked(id);
    return {};
}

doz::Result<std::optional<MotifHints>> FakeDesktopWindows::motif_hints(WindowId id) {
    std::lock_guard lock(mu_);
    DOZ_TRYV(usable());
    if (!find(id))
        return gone(id);
    auto it = motif_.find(id);
    // A listed window without hints is a success with an empty value; only an unlisted one is an
    // error.
    if (it == motif_.end())
        return std::optional<MotifHints>();
    return std::optional<MotifHints>(it->second);
}

doz::Status FakeDesktopWindows::set_motif_hints(WindowId id, const MotifHints& hints) {
    std::lock_guard lock(mu_);
    DOZ_TRYV(usable());
    requests_.push_back({Request::Kind::set_motif_hints, id, {}, {}, hints});
    // Hints for an unlisted window are logged but not stored, and the call still succeeds.
    if (find(id))
        motif_[id] = hints;
    return {};
}

}  // namespace dtest
