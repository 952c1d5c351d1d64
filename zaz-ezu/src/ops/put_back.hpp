#pragma once
// Putting library items back on the desktop: the move on the UI thread, whose
// placements go to the desk-place worker (sys/put_back.hpp).
//
// Threads: the UI thread (the owner of the ItemModel); the sender may be used anywhere.

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "doz/channel.hpp"
#include "model/item_model.hpp"
#include "ops/item_outcome.hpp"
#include "sys/put_back.hpp"

namespace doz::box {

// Moves the items into the desktop folder (an item already there stays), makes them
// visible and drops their records; then notifies, persists, reloads and sets the
// message; with `at` (logical points), sends one placement per item at that point. The
// final paths come back in order; `outcome` gets the message.
std::vector<std::filesystem::path> put_back_on_desktop(
    ItemModel& model, const std::vector<std::filesystem::path>& paths,
    std::optional<std::pair<double, double>> at, double scale,
    doz::Sender<PutBackRequest>& desk_place_tx, ItemOutcome& outcome);

// Its file half over `org` (any thread): the moves and the records. The ending sets the
// message and sends the placements through `desk_place_tx`, which must outlive it.
BatchEnd put_back_files(dad::Organizer& org, const std::vector<std::filesystem::path>& paths,
                        std::optional<std::pair<double, double>> at, double scale,
                        doz::Sender<PutBackRequest>& desk_place_tx,
                        std::shared_ptr<std::vector<std::filesystem::path>> finals = {});

}  // namespace doz::box
