#pragma once
// Reminder dispatch: a due reminder's text pushed to the group robot and by mail, each
// channel when switched on, with the outcome as one message back to the island.
//
// Threads: dispatch_reminder blocks and runs on the worker that start_dispatch starts;
// credentials are read there on every call and never kept.

#include <string>
#include <vector>

#include "doz/channel.hpp"
#include "doz/error.hpp"
#include "settings/config.hpp"

namespace doz::dozada {

struct DispatchOutcome {
    bool delivered = false;
    std::vector<std::string> channels;  // when delivered: "企业微信" before "邮箱"
    std::string error;                  // when failed: the channel texts joined by "；"

    static DispatchOutcome ok(std::vector<std::string> channels) {
        DispatchOutcome o;
        o.delivered = true;
        o.channels = std::move(channels);
        return o;
    }
    static DispatchOutcome failed(std::string error) {
        DispatchOutcome o;
        o.error = std::move(error);
        return o;
    }
    friend bool operator==(const DispatchOutcome&, const DispatchOutcome&) = default;
};

DispatchOutcome dispatch_reminder(const DozadaConfig& settings, const std::string& text);

// Body of the dispatch worker: runs dispatch_reminder and sends its outcome (dropped when
// the receiver is gone).
void dispatch_worker(Sender<DispatchOutcome> tx, DozadaConfig settings, std::string text);

// Starts dispatch_worker on an unnamed, detached thread.
Status start_dispatch(Sender<DispatchOutcome> tx, DozadaConfig settings, std::string text);

}  // namespace doz::dozada
