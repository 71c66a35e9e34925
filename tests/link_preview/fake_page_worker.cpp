// The content role of the scripted preview worker (its preview-fetch role is in
// fake_parser_worker.cpp): it answers one page-texts or thumbnail request and exits. Page texts
// come from the page itself: the title is fixed, the image address is the page's og:image content,
// and a "mark:refuse-1" or "mark:refuse-2" in the page answers with the worker's refusal of that
// code instead. Every thumbnail is the same small PNG.

#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/fd.hpp"
#include "ipc/base64.hpp"
#include "ipc/framing.hpp"
#include "ipc/records/content.hpp"

namespace {

using namespace marvek;
using namespace marvek::ipc::records;
namespace framing = marvek::ipc::framing;

// 2 × 1 pixels.
const Bytes kPng = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01,
                    0x08, 0x06, 0x00, 0x00, 0x00, 0xf4, 0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00,
                    0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0x0f, 0x05, 0x00,
                    0x23, 0xe5, 0x07, 0xf9, 0x8a, 0x34, 0x78, 0xb3, 0x00, 0x00, 0x00, 0x00,
                    0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

PreviewOutcome page_texts(std::string_view page) {
  if (page.find("mark:refuse-1") != std::string_view::npos) {
    return preview_outcome::Failed{kPreviewFormat, static_cast<PreviewFailureKind>(1)};
  }
  if (page.find("mark:refuse-2") != std::string_view::npos) {
    return preview_outcome::Failed{kPreviewFormat, static_cast<PreviewFailureKind>(2)};
  }
  std::optional<std::string> image;
  constexpr std::string_view kImage = "og:image\" content=\"";
  if (const auto at = page.find(kImage); at != std::string_view::npos) {
    const auto from = at + kImage.size();
    image = std::string(page.substr(from, page.find('"', from) - from));
  }
  return preview_outcome::Page{kPreviewFormat, "A page", "text", image, "picture"};
}

}  // namespace

int content_role() {
  auto payload = framing::read_frame(STDIN_FILENO, framing::limits::kContentPreviewRequest);
  if (!payload) return 1;
  auto request = framing::decode_frame<ContentRequest>(*payload);
  if (!request) return 1;
  const auto* preview = std::get_if<content_request::Preview>(&request->message);
  if (!preview) return 1;
  PreviewOutcome outcome;
  if (const auto* page = std::get_if<preview_job::ParsePage>(&preview->job)) {
    const auto body = ipc::base64::decode(page->body);
    if (!body) return 1;
    outcome =
        page_texts(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
  } else if (const auto* image = std::get_if<preview_job::MakeThumbnail>(&preview->job)) {
    outcome = preview_outcome::Thumbnail{
        kPreviewFormat, PreviewImageFormat::Png, ipc::base64::encode(kPng), 2, 1, image->alt};
  } else {
    return 1;
  }
  auto frame = framing::encode_frame(request->request_id,
                                     ContentReply(content_reply::Preview{std::move(outcome)}),
                                     framing::limits::kContentPreviewCallReply);
  if (!frame || !write_all(STDOUT_FILENO, *frame)) return 1;
  return 0;
}
