/*
 * Turns text into actions and key bindings: a registered name yields a default-constructed action,
 * a keystroke string with an optional context yields a KeyBinding.
 */
#include "ui/action.hpp"

namespace marvek::ui {

Result<AnyAction, UiError> ActionRegistry::build(std::string_view name) const {
  // The map is keyed by std::string, so the view is copied for the lookup.
  auto it = builders_.find(std::string(name));
  if (it == builders_.end()) return fail(UiError::unknown_action(name));
  return it->second();
}

bool ActionRegistry::contains(std::string_view name) const {
  return builders_.contains(std::string(name));
}

Result<KeyBinding, UiError> KeyBinding::make(std::string_view keystroke, AnyAction action,
                                             std::optional<std::string_view> context) {
  auto k = MARVEK_TRY(Keystroke::parse(keystroke));
  KeyBinding b{std::move(k), std::move(action), std::nullopt};
  if (context) b.context = std::string(*context);
  return b;
}

}  // namespace marvek::ui
