/*
 * Instantiates PanelAction's defaulted special members out of line; a default-constructed one
 * holds Collapse, the variant's first alternative.
 */
#include "actions/panel_action.hpp"

namespace doz::dozada {

PanelAction::PanelAction() = default;
PanelAction::PanelAction(const PanelAction&) = default;
PanelAction::PanelAction(PanelAction&&) noexcept = default;
PanelAction& PanelAction::operator=(const PanelAction&) = default;
PanelAction& PanelAction::operator=(PanelAction&&) noexcept = default;
PanelAction::~PanelAction() = default;

}  // namespace doz::dozada
