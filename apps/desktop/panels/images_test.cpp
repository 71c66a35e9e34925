/*
 * Exercises the image menu and the opening of the viewer on a fixture Desktop whose
 * content-request hook is replaced, so that each request lands in a vector and no worker runs. A
 * test opens a menu or an image inside run, reads the Desktop afterwards, and plays the worker's
 * part itself by calling reply with the id it wants to answer. Whether a subject carries a source
 * decides most outcomes: with one, the save item is offered and an opening sends a request;
 * without one, neither happens.
 */
#include "panels/images.hpp"

#include <gtest/gtest.h>

#include "ipc/base64.hpp"
#include "selection/desktop_fixture.hpp"
#include "state/client_event.hpp"
#include "view/viewer/viewer.hpp"

namespace marvek::desktop::panels {
namespace {

// Builds a square RGBA picture with every byte set to 7; edge 2 gives 2 * 2 * 4 = 16 bytes. With
// no source given, s.source stays null, which is how a subject without data looks to the menu and
// the viewer.
ImageSubject subject(std::uint32_t edge, std::optional<std::string> source) {
  ImageSubject s;
  s.image = ui::Image::from_rgba(edge, edge, std::vector<std::uint8_t>(edge * edge * 4, 7)).value();
  s.width = edge;
  s.height = edge;
  if (source) s.source = std::make_shared<const std::string>(std::move(*source));
  return s;
}

std::vector<std::string_view> labels(const state::Desktop& d, const ImageSubject& s) {
  std::vector<std::string_view> out;
  for (const ImageMenuItem& item : image_menu_items(d, s)) out.push_back(item.label);
  return out;
}

class ImagePanels : public testing::DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    run([this](state::Desktop& d, auto&) {
      // Takes the place of the real start of a request, so the viewer stays in its waiting state
      // until a test calls reply.
      d.panels.start_content_request = [this](state::Desktop&, ViewerRequest&& r) {
        requests_.push_back(std::move(r));
      };
    });
  }
  // Delivers a decoded edge by edge picture through apply_client_event, the path where the id is
  // checked. Tests pick an edge that differs from the opened picture's, so the width tells which
  // image is held afterwards.
  void reply(std::uint64_t id, std::uint32_t edge) {
    ipc::records::Block block = ipc::records::block::Image{
        edge, edge, ipc::base64::encode(Bytes(std::size_t{edge} * edge * 4, 9)), std::nullopt};
    run([&](state::Desktop& d, auto& cx) {
      state::apply_client_event(
          d, state::desktop_event::ContentReply{id, std::vector<ipc::records::Block>{block}}, cx);
    });
  }
  std::vector<ViewerRequest> requests_;
};

TEST_F(ImagePanels, TheMenuNeedsASavedServerAndOpensForTheSelectedRow) {
  const ImageSubject picture = subject(2, "data:image/png;base64,AA==");
  // No server has been added yet, so neither the menu nor its subject may remain.
  run([&](state::Desktop& d, auto&) { open_image_menu(d, picture, 10, 20); });
  EXPECT_FALSE(desktop().messages.menu);
  EXPECT_FALSE(desktop().panels.context_menu_subject.image);

  add(uid('1'));
  add(uid('2'));
  run([&](state::Desktop& d, auto&) { open_image_menu(d, picture, 10, 20); });
  ASSERT_TRUE(desktop().messages.menu);
  EXPECT_EQ(desktop().messages.menu->kind, 5);
  EXPECT_EQ(desktop().messages.menu->server_row, 0u);  // nothing selected
  EXPECT_EQ(desktop().messages.menu->position, (ui::Point{10, 20}));
  // Compares the shared pointers and not the text, so the kept subject must share the very string
  // it was given.
  EXPECT_EQ(desktop().panels.context_menu_subject.source, picture.source);

  run([&](state::Desktop& d, auto&) {
    d.client.selected_server = uid('2');
    d.client.selected_conversation = 0;
    open_image_menu(d, picture, 1, 1);
  });
  // The second server added sits at row 1, so the row follows the selection and not the fallback
  // of 0.
  EXPECT_EQ(desktop().messages.menu->server_row, 1u);
}

TEST_F(ImagePanels, MenuItemsFollowTheViewerAndTheImagesData) {
  const ImageSubject with_data = subject(2, "data:image/png;base64,AA==");
  const ImageSubject without = subject(2, std::nullopt);
  EXPECT_EQ(labels(desktop(), with_data),
            (std::vector<std::string_view>{kOpenImage, kCopyImage, kSaveImage}));
  EXPECT_EQ(labels(desktop(), without), (std::vector<std::string_view>{kOpenImage, kCopyImage}));
  // Opened without data, so the viewer goes straight to the shown state and leaves requests_ empty
  // for the check at the end.
  run([&](state::Desktop& d, auto& cx) { run_image_menu_item(d, "open-image", without, cx); });
  EXPECT_EQ(desktop().content_request_state, state::kContentShown);
  // The open item disappears for every subject while the viewer is open, even for one other than
  // the image on view.
  EXPECT_EQ(labels(desktop(), with_data), (std::vector<std::string_view>{kCopyImage, kSaveImage}));
  // An item the menu does not offer now does nothing.
  run([&](state::Desktop& d, auto& cx) { run_image_menu_item(d, "open-image", with_data, cx); });
  // This subject carries data, so an opening would have left a request here; an empty vector shows
  // the item was refused.
  EXPECT_TRUE(requests_.empty());
}

TEST_F(ImagePanels, TheMenuRowsActOnTheImageTheMenuWasOpenedFor) {
  add(uid('1'));
  const ImageSubject picture = subject(2, "data:image/png;base64,AA==");
  run([&](state::Desktop& d, auto&) { open_image_menu(d, picture, 10, 20); });
  std::vector<menus::MenuItem> rows = image_menu_rows(desktop(), desktop_.downgrade(), h_.app());
  std::vector<std::string> labels;
  // std::get throws if a row is any other kind of menu item, so this also checks that each row is
  // an action.
  for (const auto& row : rows) labels.push_back(std::get<menus::item::Action>(row).label);
  EXPECT_EQ(labels, (std::vector<std::string>{std::string(kOpenImage), std::string(kCopyImage),
                                              std::string(kSaveImage)}));
  const auto& open = std::get<menus::item::Action>(rows.front());
  EXPECT_EQ(open.id, "open-image");
  open.action();
  // Lets the work the action started finish before its effects are read.
  h_.run_until_parked();
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].source, *picture.source);
  ASSERT_TRUE(desktop().messages.viewer.viewed_image);
  EXPECT_EQ(desktop().messages.viewer.viewed_image->image, picture.image);
}

TEST_F(ImagePanels, EachOpeningDrawsAnIdAndAnOlderReplyIsDropped) {
  // Without data the viewer shows the picture at once and asks for nothing.
  run([&](state::Desktop& d, auto&) { open_image(d, subject(2, std::nullopt)); });
  EXPECT_EQ(desktop().content_request_state, state::kContentShown);
  // An id is drawn even when nothing is requested, so the two openings below get 2 and 3.
  EXPECT_EQ(desktop().content_request_id, 1u);
  EXPECT_TRUE(requests_.empty());

  const std::string first = "data:image/png;base64,AAAA";
  const ImageSubject second = subject(3, "data:image/png;base64,BBBB");
  run([&](state::Desktop& d, auto&) {
    // Set by hand to stand for an open menu, so that the opening has something to close.
    d.root_view.layers.menu_request = true;
    open_image(d, subject(2, first));
  });
  EXPECT_FALSE(desktop().root_view.layers.menu_request);  // opening closes the menu
  run([&](state::Desktop& d, auto&) { open_image(d, second); });
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[0].source, first);
  EXPECT_EQ(requests_[0].request_id, 2u);
  EXPECT_EQ(requests_[1].request_id, 3u);
  EXPECT_EQ(desktop().content_request_state, state::kContentWaiting);
  // The second opening replaces the first in the viewer without closing it in between.
  EXPECT_EQ(desktop().messages.viewer.viewed_image->source, second.source);

  reply(2, 5);  // the first opening's late reply
  EXPECT_EQ(desktop().content_request_state, state::kContentWaiting);
  // While waiting, the viewer holds the subject's own picture; the 5 pixel wide reply to id 2 must
  // not replace it.
  EXPECT_EQ(desktop().content_reply_image, second.image);

  reply(3, 6);
  EXPECT_EQ(desktop().content_request_state, state::kContentShown);
  ASSERT_TRUE(desktop().content_reply_image);
  // Id 3 is the current one, so its 6 pixel wide picture takes the place of the 3 pixel one.
  EXPECT_EQ(desktop().content_reply_image->width, 6u);

  run([](state::Desktop& d, auto&) { viewer::close_image_viewer(d); });
  EXPECT_EQ(desktop().content_request_state, state::kContentViewerClosed);
  // Closing also releases the decoded picture, not just the state.
  EXPECT_FALSE(desktop().content_reply_image);
}

}  // namespace
}  // namespace marvek::desktop::panels
