#pragma once

// What the Desktop keeps for the composer's link preview: the draft previews themselves, the
// hook's flags, and the thumbnail the composer shows with the snapshot it was decoded for.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "link-preview/draft/draft.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::state {
class Desktop;
}

namespace marvek::desktop::link_preview {

namespace draft = ::marvek::link_preview::draft;

// What a shown thumbnail was decoded from; the revision makes it differ after every change the
// draft state counts.
struct ComposerPreviewSnapshot {
  draft::DraftKey key;
  Bytes thumbnail;
  std::string alt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t kind = 0;
  std::uint64_t context = 0;
  std::uint64_t generation = 0;
  std::uint64_t revision = 0;
  friend bool operator==(const ComposerPreviewSnapshot&, const ComposerPreviewSnapshot&) = default;
};

using DecodeThumbnail = std::function<void(state::Desktop&, const ComposerPreviewSnapshot&,
                                           ui::Context<state::Desktop>&)>;

struct ComposerPreview {
  draft::DraftPreviews draft;
  bool text_pasted = false;  // set by the composer's paste handler, taken by the hook
  bool timer_scheduled = false;
  std::optional<ComposerPreviewSnapshot> shown;
  std::optional<ComposerPreviewSnapshot> decoding;
  std::shared_ptr<const ui::Image> thumbnail;  // the picture of `shown`
  // Starts decoding a snapshot's thumbnail; the picture comes back through
  // accept_decoded_thumbnail. Empty: the content worker on the Desktop's runtime.
  DecodeThumbnail decode;
  // Whether the selected conversation has attachments waiting; empty: none.
  std::function<bool(const state::Desktop&)> pending_attachments;
};

}  // namespace marvek::desktop::link_preview
