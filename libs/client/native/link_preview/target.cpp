/*
 * Checks a preview request and puts it in the runtime's slot, or empties the slot again if it
 * still holds the request named.
 */
#include "client/native/link_preview/target.hpp"

#include <system_error>

#include "sandbox/sandbox.hpp"

namespace marvek::client::native {

Result<void, PreviewFailureKind> set_preview_target(ClientRuntime& rt, bool allowed,
                                                    PreviewRequest request) {
  if (!allowed) return fail(PreviewFailureKind::NotAllowed);
  if (rt.link_preview.reader_count() == 0) return fail(PreviewFailureKind::Unavailable);
  auto worker = rt.hooks.worker_path ? rt.hooks.worker_path(kContentWorker)
                                     : sandbox::worker_path(kContentWorker);
  // A worker that is not there would only fail later inside the fetch.
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as missing instead of throwing.
  if (!worker || !std::filesystem::is_regular_file(*worker, ec)) {
    return fail(PreviewFailureKind::Unavailable);
  }
  rt.link_preview.publish(PreviewTarget{std::move(request), std::move(*worker)});
  return {};
}

bool clear_preview_target(ClientRuntime& rt, std::uint64_t number) {
  return rt.link_preview.update([&](std::optional<PreviewTarget>& target) {
    // A number that is no longer current changes nothing, so a late withdrawal cannot remove a
    // newer request.
    if (!target || target->request.number != number) return false;
    target.reset();
    return true;
  });
}

}  // namespace marvek::client::native
