#pragma once
// The application parts a panel test draws from, owned by the test: every part the view
// points at, empty until the test fills the ones the drawing under test reads.

#include "app/island_state.hpp"
#include "app/panel_view.hpp"
#include "records/app_state.hpp"

namespace doz::dozada::testing {

struct PanelParts {
    DozadaState stored;
    IslandWindow window;
    StatusLine status;
    ReminderRun reminders;
    DispatchState dispatch;
    RemindersTab reminders_tab;
    ClipboardTab clip_tab;
    MessagesTab messages;
    PerformanceTab perf;
    LiveTab live;
    SearchTab search;

    PanelView view(PanelFacts facts = {}) {
        return {std::move(facts), stored,   window,   status, reminders, dispatch,
                reminders_tab,    clip_tab, messages, perf,   live,      search};
    }
};

}  // namespace doz::dozada::testing
