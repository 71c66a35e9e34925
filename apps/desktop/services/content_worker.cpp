/*
 * Keeps the result of the sandbox's worker lookup in a function-local static, turning a failed
 * lookup into an empty optional, so the returned reference outlives the call.
 */
#include "services/content_worker.hpp"

#include "client/native/helpers.hpp"
#include "sandbox/sandbox.hpp"

namespace marvek::desktop::services {

const std::optional<std::filesystem::path>& content_worker_location() {
  static client::native::LazyGlobal<std::filesystem::path> location(
      []() -> std::optional<std::filesystem::path> {
        auto path = sandbox::worker_path(sandbox::workers::kContent);
        if (!path) return std::nullopt;
        return std::move(*path);
      });
  return location.get();
}

}  // namespace marvek::desktop::services
