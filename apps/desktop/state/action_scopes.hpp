#pragma once

// The action scope of an origin: while it lives, every command the UI thread sends to the
// origin's server goes out bound to the own user, users and channels the origin recorded with
// their stamps, so the connection refuses it once any of them is another record than the one
// the user acted on.

#include <optional>

#include "client/native/scope/action_scope.hpp"
#include "state/dialogs.hpp"

namespace marvek::desktop::state {

class Desktop;

client::native::ActionScope origin_action_scope(const ActionOrigin& origin);

// Registered for one action and released when it ends. Inside another action's scope (a menu
// row that opens a dialog which asks the server for something) that scope governs and nothing
// is registered; without a client runtime neither (nothing could be sent).
class OriginScope {
 public:
  OriginScope(const Desktop& desktop, const ActionOrigin& origin);
  OriginScope(const OriginScope&) = delete;
  OriginScope& operator=(const OriginScope&) = delete;

 private:
  std::optional<client::native::InnerScopeGuard> guard_;
};

}  // namespace marvek::desktop::state
