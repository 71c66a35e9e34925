#pragma once

// The composer's wish for one link preview: stored in the runtime's link-preview slot, where the
// link-preview task watches for it, or withdrawn again. Neither waits.

#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "client/native/runtime.hpp"

namespace marvek::client::native {

inline constexpr std::string_view kContentWorker = "marvek-content-worker";

// The failure kinds the runtime itself gives a preview; the fetch pipeline has its own.
enum class PreviewFailureKind : std::uint8_t {
  // The link-preview task is gone or the content worker cannot be located.
  Unavailable = 4,
  NotAllowed = 5,
  // The fetch outlived its overall deadline.
  Deadline = 7,
};

// Replaces whatever the slot held. A failure kind is the preview's outcome at once; success
// means the outcome arrives later as a client event.
Result<void, PreviewFailureKind> set_preview_target(ClientRuntime& rt, bool allowed,
                                                    PreviewRequest request);
// Withdraws the request of that number when it is the one in the slot; true when it was.
bool clear_preview_target(ClientRuntime& rt, std::uint64_t number);

}  // namespace marvek::client::native
