#pragma once
// Writing the box's own view options into organizer.toml, which other programs share,
// and taking the file back after an outside change.
//
// A save merges: under the file's lock it re-reads the file and replaces only those of
// the 21 box-owned fields that the box changed since it last read or wrote them, so an
// edit another program made meanwhile (to any field) survives the save. `BoxOptionsBase`
// remembers those values between calls; the caller owns one per ItemModel.
//
// Threads: the UI thread (the owner of the ItemModel).

#include <chrono>

#include "dad/config.hpp"
#include "doz/config_store.hpp"
#include "doz/error.hpp"
#include "model/item_model.hpp"

namespace doz::box {

// The box-owned options as last read from or written to the file.
struct BoxOptionsBase {
    dad::OrganizerConfig last;
};

// Whether the 21 box-owned fields of the two records are equal.
bool box_options_equal(const dad::OrganizerConfig& a, const dad::OrganizerConfig& b);

// Copies into `disk` each box-owned field whose value in `mine` differs from `base`
// (`last_tab` whole, an absent value included); the other fields keep disk's values.
void merge_box_options(const dad::OrganizerConfig& mine, const dad::OrganizerConfig& base,
                       dad::OrganizerConfig& disk);

// Saves the box-owned options of `model.config()` as above; a lock not had within
// `lock_wait` or a refused save writes nothing (the caller shows no message; the next
// save writes the changes). When the file already holds the values it would write, it is
// left as it is. Whatever happened, the stamp is retaken, so the box's own write is not
// seen as an outside change.
doz::Status save_box_options(ItemModel& model, BoxOptionsBase& base,
                             std::chrono::milliseconds lock_wait = doz::kLockTimeout);

// Takes organizer.toml afresh into a newly resolved organizer, leaves a vanished
// category's page for the All page, retakes the stamp and reloads the listings.
void reload_box_options(ItemModel& model, BoxOptionsBase& base);

}  // namespace doz::box
