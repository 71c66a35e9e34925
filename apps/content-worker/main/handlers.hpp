#pragma once

// What the content role does with each request: every decoded request gets exactly one reply,
// and nothing here ends the process.

#include "content/markdown/highlight.hpp"
#include "ipc/records/content.hpp"

namespace marvek::content_worker::main {

inline constexpr char kInvalidBase64[] = "invalid base64";
inline constexpr char kThumbnailDimensions[] = "thumbnail dimensions exceed their budget";
inline constexpr char kThumbnailInput[] = "thumbnail input exceeds its budget";

// The request's reply. An allocation that fails inside a handler is answered as an undecodable
// image (Failed kind 3 for previews): one oversized image must not end the whole batch. `cell`
// is the process's highlighting data, kept from one request to the next.
ipc::records::ContentReply answer(content::markdown::HighlightCell& cell,
                                  const ipc::records::ContentRequest& request);

}  // namespace marvek::content_worker::main
