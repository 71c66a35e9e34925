// The attachment strip drawn by the real renderer on Qt's offscreen platform, compared with its
// committed picture (MARVEK_UPDATE_GOLDENS=1 rewrites it).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/base64.hpp"
#include "testing/golden.hpp"
#include "view/attachments/strip.hpp"
#include "view/notices/test_snapshot.hpp"

namespace marvek::desktop::view {
namespace {

namespace prep = attachments::preparation;

// A 16 × 16 thumbnail: a red-to-blue gradient.
ipc::records::block::Image thumbnail() {
  // Red falls from 255 to 15 and blue rises from 0 to 240 across a row, green reaches 120 at the
  // bottom, so the casts to a byte lose nothing. The buffer ends at 16 × 16 × 4 = 1024 bytes.
  Bytes rgba;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      rgba.insert(rgba.end(),
                  {static_cast<std::uint8_t>(255 - x * 16), static_cast<std::uint8_t>(y * 8),
                   static_cast<std::uint8_t>(x * 16), 255});
    }
  }
  return {16, 16, ipc::base64::encode(rgba), std::nullopt};
}

TEST(AttachmentSnapshots, APreparedImageAndAFileWithTheOptions) {
  const QImage image = testing::desktop_snapshot(
      {560, 140},
      [](state::Desktop& d) {
        d.client.servers.emplace_back().id = "alpha";
        // Server and conversation must equal the key of the attachment list below, or the strip
        // finds nothing and the picture shows the bare fallback element.
        d.client.selected_server = "alpha";
        d.client.selected_conversation = 7;
        // The image's size line comes from the 48,213 characters of its message part, not from its
        // one source byte; the file's comes from the size in its record.
        d.composer_attachments[{"alpha", 7}] = {
            {1,
             attachments::ImageAttachment{
                 "holiday.png", Bytes{1}, {}, prep::Inline{std::string(48'213, 'x'), thumbnail()}}},
            {2, attachments::FileAttachment{"a rather long report name.pdf", "/tmp/r.pdf",
                                            1'500'000, false}},
        };
      },
      [](const state::Desktop& d, ui::Window& w, ui::App& app,
         const ui::WeakEntity<state::Desktop>& weak) {
        auto strip = attachment_strip(d, w, app, weak);
        return strip ? std::move(*strip) : ui::AnyElement(ui::div("no-strip"));
      });
  marvek::desktop::testing::expect_matches_golden(image, "view/attachments/testdata", "strip.png");
}

}  // namespace
}  // namespace marvek::desktop::view
