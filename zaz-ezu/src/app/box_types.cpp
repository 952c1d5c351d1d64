/*
 * Defines BoxAction's special members as the variant's own, keeping the moves noexcept and the
 * default action an empty-path Open.
 */
#include "app/box_types.hpp"

namespace doz::box {

BoxAction::BoxAction() = default;
BoxAction::BoxAction(const BoxAction&) = default;
BoxAction::BoxAction(BoxAction&&) noexcept = default;
BoxAction& BoxAction::operator=(const BoxAction&) = default;
BoxAction& BoxAction::operator=(BoxAction&&) noexcept = default;
BoxAction::~BoxAction() = default;

}  // namespace doz::box
