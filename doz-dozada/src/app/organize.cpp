#include "app/organize.hpp"

#include "app/dozada_app.hpp"

namespace doz::dozada {

void DozadaApp::start_organize_job(std::vector<std::filesystem::path> paths, bool from_clipboard) {
    auto [tx, rx] = make_unbounded_channel<OrganizeOutcome>();
    workers.organize_rx.emplace(std::move(rx));
    set_status(kOrganizingStatus);
    // A job that cannot start never answers; the status then expires as usual.
    if (deps_.start_organize)
        (void)deps_.start_organize(std::move(tx), std::move(paths), from_clipboard);
}

}  // namespace doz::dozada
