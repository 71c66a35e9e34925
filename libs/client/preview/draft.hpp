#pragma once

// The composer's link-preview draft as the model uses it until the preview queue is built: it
// keeps the candidate it is given and records every withdrawal, so that the model's glue around
// it can be driven and checked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client/model.hpp"

namespace marvek::client::preview {

// A change to the draft's slots; only withdrawals exist so far.
struct DraftEffect {
  std::uint64_t withdraw = 0;  // the request number the slots no longer wait for
};

// Applies the effects and arms the refresh 750 ms after now; the request numbers to withdraw.
std::vector<std::uint64_t> apply_draft_effects(client::PreviewDraft& draft,
                                               const std::vector<DraftEffect>& effects,
                                               std::uint64_t now_ms);
// Keeps an equal candidate; otherwise replaces it. The request numbers to withdraw.
std::vector<std::uint64_t> update_candidate(client::PreviewDraft& draft,
                                            std::optional<client::PreviewCandidate> candidate,
                                            std::uint64_t now_ms);
// Whether a link may carry a preview: it must be a web link the preview fetch can normalise.
bool check_link(std::string_view link);

}  // namespace marvek::client::preview
