#pragma once
// The data folder's trust findings as the island tells them: each one is logged and its
// status text waits for the panel's status line, which the tick's drains fill.
//
// Threads: the sink runs on whichever thread made the finding; the texts are taken on
// the GUI thread.

#include <string>
#include <vector>

#include "doz/os/data_trust.hpp"

namespace doz::dozada {

// The panel's text of one finding.
std::string trust_status_text(const os::TrustNotice& notice);

// Makes the island's sink the trust sink: "{finding}" into dozada.log and the status
// text kept for take_trust_statuses. Called first thing in main, before the data folder
// is looked at.
void install_trust_sink();

// The status texts kept since the last call, oldest first.
std::vector<std::string> take_trust_statuses();

}  // namespace doz::dozada
