#pragma once
// Handing files to the organizer's move job. DozadaApp::start_organize_job
// (app/organize.cpp) returns at once: the job runs on its own thread and its one outcome
// comes back through organize_rx, which the tick drains. Only the latest job is listened
// to; an earlier one still running can no longer report.
//
// Threads: the GUI thread only.

namespace doz::dozada {

inline constexpr const char* kOrganizingStatus = "正在收纳…";

}  // namespace doz::dozada
