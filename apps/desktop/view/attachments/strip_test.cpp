/*
 * Drives the attachment strip through a view harness: a test writes attachments, notices or
 * settings into the desktop state, clicks or presses keys in the drawn window, then checks both
 * the state and the elements. Conversation 7 of server "alpha" must be selected first, since the
 * strip reads only the selected conversation. After a click or key the harness is settled before
 * anything is checked. One test needs no window and compares the chip texts directly.
 */
#include "view/attachments/strip.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selection/selection.hpp"
#include "services/services.hpp"
#include "view/composer/handlers.hpp"
#include "view/notices/test_view.hpp"

namespace marvek::desktop::view {
namespace {

using attachments::Attachment;
using attachments::FileAttachment;
using attachments::ImageAttachment;
using attachments::Target;
namespace prep = attachments::preparation;

// The server "alpha" with its conversation 7 open, whose composer the strip shows.
void select_alpha(state::Desktop& d) {
  client::client::ServerEntry s;
  s.id = "alpha";
  d.client.servers.push_back(std::move(s));
  // The strip looks its list up by this pair, so the tests store their attachments under the same
  // server id and conversation number.
  d.client.selected_server = "alpha";
  d.client.selected_conversation = 7;
}

// Size and path are only recorded, so no file has to exist; the chip shows the size passed here.
Attachment file(std::uint64_t id, std::string name, std::uint64_t size) {
  return {id, FileAttachment{std::move(name), "/tmp/x", size, false}};
}
// The preparation state alone decides the chip's kind and size; the single source byte does not
// show up in its text.
Attachment image_attachment(std::uint64_t id, std::string name, attachments::Preparation state) {
  return {id, ImageAttachment{std::move(name), Bytes{1}, {}, std::move(state)}};
}

TEST(AttachmentChip, TextsOfTheFourForms) {
  struct Case {
    Attachment attachment;
    ChipText text;
  };
  // Covers each branch of the text: a plain file, an image in preparation, an inline image and an
  // image sent as a file. The sizes also fix the wording, singular at 1, plural at 0 and 999, and
  // thousands as units, so 1,500 reads "1.5 kB".
  const std::vector<Case> cases = {
      {file(1, "a.txt", 1), {"File", "1 byte", "File a.txt, 1 byte"}},
      {file(2, "big.iso", 1'500), {"File", "1.5 kB", "File big.iso, 1.5 kB"}},
      {image_attachment(3, "p.png", prep::Preparing{}),
       {"Image", std::nullopt, "Image p.png, being prepared"}},
      {image_attachment(4, "q.png", prep::Inline{std::string(999, 'x'), {}}),
       {"Image", "999 bytes", "Image q.png, 999 bytes"}},
      {image_attachment(5, "r.heic", prep::AsFile{FileAttachment{"r.heic", "/tmp/r", 0, false}}),
       {"File", "0 bytes", "File r.heic, 0 bytes"}},
  };
  for (const Case& c : cases) EXPECT_EQ(chip_text(c.attachment), c.text) << c.text.label;
  EXPECT_EQ(attachments_label(1), "1 attachment");
  EXPECT_EQ(attachments_label(3), "3 attachments");
}

class Strip : public ::testing::Test {
 protected:
  // The render callback turns an absent strip into a "no-strip" element, so a test can tell
  // "nothing to draw" from a failed draw. The selection is made once the harness exists, before
  // the body of a test runs.
  Strip()
      : harness_([](const state::Desktop& d, ui::Window& w, ui::App& app,
                    const ui::WeakEntity<state::Desktop>& weak) -> ui::AnyElement {
          auto strip = attachment_strip(d, w, app, weak);
          return strip ? std::move(*strip) : ui::AnyElement(ui::div("no-strip"));
        }) {
    harness_.update([](state::Desktop& d, auto&) { select_alpha(d); });
  }
  // Must match what select_alpha chooses, or the lists stored under it would not be drawn.
  const Target target_{"alpha", 7};
  testing::ViewHarness harness_;
};

TEST_F(Strip, ChipsCarryTheirIdsAndRemoveTakesOnlyTheirOwn) {
  harness_.update([&](state::Desktop& d, auto&) {
    // Two files share a name on purpose: only their ids, 11 and 12, can tell the chips and their
    // buttons apart.
    d.composer_attachments[target_] = {file(11, "same.txt", 1), file(12, "same.txt", 2),
                                       image_attachment(13, "shot.png", prep::Preparing{})};
  });
  auto& w = harness_.w();
  const auto list = w.find("attachments");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->role, ui::Role::List);
  EXPECT_EQ(list->label, "3 attachments");
  ASSERT_TRUE(w.find("attachment", 11));
  ASSERT_TRUE(w.find("attachment", 12));
  EXPECT_EQ(w.find("attachment", 12)->label, "File same.txt, 2 bytes");
  EXPECT_EQ(w.find("attachment", 13)->label, "Image shot.png, being prepared");
  // The ellipsis stands in the preview square, where a finished image would have its thumbnail.
  EXPECT_EQ(w.text("attachment-preparing"), "\u2026");
  // The preparing image has a name line and no size line.
  EXPECT_EQ(w.find_all("attachment-size").size(), 2u);
  EXPECT_EQ(w.find("remove-attachment", 12)->label, "Remove same.txt");

  // Removing the first of two equal names shows that the button acts by id; 12 and 13 must stay,
  // in their order.
  ASSERT_TRUE(w.click("remove-attachment", 11));
  harness_.settle();
  const auto& left = harness_.read().composer_attachments.at(target_);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, 12u);
  EXPECT_EQ(left[1].id, 13u);
  EXPECT_EQ(w.find("attachments")->label, "2 attachments");

  ASSERT_TRUE(w.click("remove-attachment", 12));
  ASSERT_TRUE(w.click("remove-attachment", 13));
  harness_.settle();
  // Taking out the last attachment removes the conversation's entry too, not just its contents,
  // and with no notice the strip disappears.
  EXPECT_FALSE(harness_.read().composer_attachments.contains(target_));
  EXPECT_TRUE(harness_.shown("no-strip"));
}

// The remove button goes with its chip: the keys go back to the message field, where typing
// continues, rather than to nothing.
TEST(StripFocus, RemovingAChipGivesTheKeysToTheComposer) {
  testing::ViewHarness harness([](const state::Desktop& d, ui::Window& w, ui::App& app,
                                  const ui::WeakEntity<state::Desktop>& weak) -> ui::AnyElement {
    // The real composer is drawn above the strip here, because the test needs a message field that
    // can take the focus.
    ui::Div root = ui::div().size_full().flex().flex_col().child(ui::view(d.composer));
    if (auto strip = attachment_strip(d, w, app, weak))
      root = std::move(root).child(std::move(*strip));
    return ui::AnyElement(std::move(root));
  });
  const Target target{"alpha", 7};
  harness.update([&](state::Desktop& d, auto&) {
    select_alpha(d);
    d.composer_attachments[target] = {file(1, "a.txt", 1), file(2, "b.txt", 1)};
  });
  auto& w = harness.w();
  // Compares the window's focused id with the composer's own handle, read afresh at each call so
  // that it reflects the latest draw.
  const auto composer_focused = [&] {
    return w.window().focused() ==
           harness.read().composer.read(harness.h().app()).focus_handle().id();
  };
  // The second round removes the last chip, so the focus must also return when the whole strip
  // goes away.
  for (const std::uint64_t id : {1U, 2U}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(w.click("remove-attachment", id));
    harness.settle();
    EXPECT_TRUE(composer_focused());
  }
  EXPECT_FALSE(harness.read().composer_attachments.contains(target));
}

// The second click of a double click lands on the next chip's button, which has taken the
// removed chip's place: only the first click removes.
TEST_F(Strip, ADoubleClickOnARemoveButtonRemovesOneChip) {
  harness_.update([&](state::Desktop& d, auto&) {
    d.composer_attachments[target_] = {file(1, "a.txt", 1), file(2, "b.txt", 1)};
  });
  auto& w = harness_.w();
  const auto first = w.find("remove-attachment", 1);
  ASSERT_TRUE(first);
  // The centre is worked out once, before the first click, and used again for the second: the
  // pointer does not move between the clicks of a double click.
  const ui::Point at{first->bounds.origin.x + first->bounds.size.width / 2,
                     first->bounds.origin.y + first->bounds.size.height / 2};
  // Raw mouse events are used so the click count can be given: 1 for the first press, 2 for the
  // second. The settle between them lets the next chip move into place.
  w.mouse_down(at, ui::MouseButton::Left, 1);
  w.mouse_up(at, ui::MouseButton::Left, 1);
  harness_.settle();
  const auto next = w.find("remove-attachment", 2);
  ASSERT_TRUE(next);
  // Guards the test itself: if the second button were elsewhere, the second click would miss it
  // and the check below would pass without proving anything.
  ASSERT_EQ(next->bounds.origin.x, first->bounds.origin.x);
  ASSERT_EQ(next->bounds.origin.y, first->bounds.origin.y);
  w.mouse_down(at, ui::MouseButton::Left, 2);
  w.mouse_up(at, ui::MouseButton::Left, 2);
  harness_.settle();
  ASSERT_TRUE(harness_.read().composer_attachments.contains(target_));
  const auto& left = harness_.read().composer_attachments.at(target_);
  // One attachment left means that the press with count 2 was ignored by the button it landed on.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, 2u);
}

TEST_F(Strip, RemovingAChipClearsTheAttachNoteAndWithItTheOptionsRow) {
  harness_.update([&](state::Desktop& d, auto&) {
    // Both attachments are plain files, so the notice alone keeps the options row visible and its
    // removal must hide the row.
    d.composer_attachments[target_] = {file(1, "a.txt", 1), file(2, "b.txt", 2)};
    d.composer_notice = compose::ComposerNotice{"alpha", 7, "Could not read x: gone."};
  });
  auto& w = harness_.w();
  ASSERT_TRUE(harness_.shown("strip-metadata"));
  ASSERT_TRUE(w.click("remove-attachment", 1));
  harness_.settle();
  EXPECT_FALSE(harness_.read().composer_notice);
  EXPECT_FALSE(harness_.shown("strip-metadata"));
  const auto& left = harness_.read().composer_attachments.at(target_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, 2u);
}

TEST_F(Strip, ALongNameIsCutAtItsColumnAndTheButtonKeepsItsSize) {
  harness_.update([&](state::Desktop& d, auto&) {
    // A name of 404 characters without a space is far wider than the 180 px column and has nowhere
    // to wrap.
    d.composer_attachments[target_] = {file(1, std::string(400, 'n') + ".txt", 1)};
  });
  auto& w = harness_.w();
  const auto name = w.find("attachment-name");
  const auto button = w.find("remove-attachment", 1);
  ASSERT_TRUE(name && button);
  EXPECT_LE(name->bounds.size.width, 180.0f);
  EXPECT_EQ(button->bounds.size.width, 32.0f);
  EXPECT_EQ(button->bounds.size.height, 32.0f);
  // The button's right edge must lie within the chip, so the name is cut instead of pushing the
  // button over the border.
  EXPECT_LE(button->bounds.origin.x + 32.0f,
            w.find("attachment", 1)->bounds.origin.x + w.find("attachment", 1)->bounds.size.width);
}

TEST_F(Strip, OptionsShowWithImagesOrTheNoteAndArePerConversation) {
  harness_.update([&](state::Desktop& d, auto&) {
    d.settings.image_quality = session::settings::ImageQuality::Low;
    // A known counter makes the next id predictable: an image prepared again gets 101.
    d.attachment_counter = 100;
    d.composer_attachments[target_] = {file(1, "a.txt", 1)};
  });
  auto& w = harness_.w();
  EXPECT_FALSE(harness_.shown("strip-metadata"));

  // An attach note for this conversation brings the row without any image.
  harness_.update([&](state::Desktop& d, auto&) {
    d.composer_notice = compose::ComposerNotice{"alpha", 7, "Could not read x: gone."};
  });
  EXPECT_TRUE(harness_.shown("strip-metadata"));
  // A note about the draft is no attach note.
  harness_.update([&](state::Desktop& d, auto&) {
    // The last field marks the notice as no attach note; server and conversation still match, so
    // only that flag hides the row.
    d.composer_notice = compose::ComposerNotice{"alpha", 7, std::string(state::kMovedDraft), false};
  });
  EXPECT_FALSE(harness_.shown("strip-metadata"));
  harness_.update([&](state::Desktop& d, auto&) {
    d.composer_notice.reset();
    d.composer_attachments[target_].push_back(image_attachment(2, "p.png", prep::Preparing{}));
  });
  const auto box = w.find("strip-metadata");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->role, ui::Role::CheckBox);
  EXPECT_EQ(box->label, "Strip metadata");
  EXPECT_EQ(w.text("strip-metadata-label"), "Strip metadata");
  ASSERT_TRUE(w.find("strip-metadata-help"));
  // Without a record: checked, and the settings' quality is the selected option.
  const auto checked = [&](std::string_view name, std::optional<std::uint64_t> number = {}) {
    for (const ui::InspectedElement& e : harness_.window().inspected()) {
      if (e.id.name() == name && e.id.number() == number) return e.states.checked;
    }
    return std::optional<bool>();
  };
  EXPECT_EQ(checked("strip-metadata"), true);
  EXPECT_EQ(checked("image-quality-option:0"), true);
  EXPECT_EQ(checked("image-quality-option:1"), false);
  // Only the setting changes, and the selection moves along with it, because no record shields the
  // conversation yet.
  harness_.update([](state::Desktop& d, auto&) {
    d.settings.image_quality = session::settings::ImageQuality::Original;
  });
  EXPECT_EQ(checked("image-quality-option:2"), true);
  // Drawing the row must not store anything; a record made in passing would freeze the defaults.
  EXPECT_TRUE(harness_.read().composer_send_options.empty());

  // Choosing stores a record for this conversation only, keeping the strip value.
  harness_.update([&](state::Desktop& d, auto&) {
    // A second conversation with an image of its own shows whether the choice spills over: its id
    // has to stay 3.
    d.composer_attachments[{"alpha", 8}] = {image_attachment(3, "other.png", prep::Preparing{})};
  });
  ASSERT_TRUE(w.click("image-quality-option:1"));
  harness_.settle();
  const auto& options = harness_.read().composer_send_options;
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options.at(target_), (attachments::ImageOptions{true, attachments::kQualityHigh}));
  EXPECT_EQ(checked("image-quality-option:1"), true);
  // The image was prepared again under a new id.
  EXPECT_EQ(harness_.read().composer_attachments.at(target_)[1].id, 101u);
  EXPECT_EQ(harness_.read().composer_attachments.at({"alpha", 8})[0].id, 3u);
}

TEST(StripKeys, EnterAndSpaceOnTheFocusedOptionsActOnceAndReachNothingElse) {
  testing::ViewHarness h([](const state::Desktop& d, ui::Window& w, ui::App& app,
                            const ui::WeakEntity<state::Desktop>& weak) -> ui::AnyElement {
    // The toggle is passed in here, unlike in the fixture, since without one the metadata box
    // would not react to keys.
    auto strip = attachment_strip(
        d, w, app, weak, [](state::Desktop& desktop, ui::Window&, ui::Context<state::Desktop>& cx) {
          toggle_strip_metadata(desktop, cx);
        });
    return strip ? std::move(*strip) : ui::AnyElement(ui::div("no-strip"));
  });
  const Target target{"alpha", 7};
  int jobs = 0;
  h.update([&](state::Desktop& d, auto&) {
    select_alpha(d);
    d.settings.image_quality = session::settings::ImageQuality::Low;
    d.attachment_counter = 100;
    // The job starter is replaced by a counter, so no real preparation runs and the number of jobs
    // shows how often an action ran.
    d.calls.start_attachment_job = [&jobs](state::Desktop&, services::AttachmentJob&&) { ++jobs; };
    d.composer_attachments[target] = {image_attachment(1, "p.png", prep::Preparing{})};
  });
  const auto checked = [&](std::string_view name) {
    for (const ui::InspectedElement& e : h.window().inspected()) {
      if (e.id.name() == name) return e.states.checked;
    }
    return std::optional<bool>();
  };
  // Throws while the conversation has no record, so it may be called only after the first key; the
  // starting state is read from the drawn box instead.
  const auto options = [&] { return h.read().composer_send_options.at(target); };
  ASSERT_EQ(checked("strip-metadata"), true);

  ASSERT_TRUE(h.focus("strip-metadata"));
  EXPECT_TRUE(h.w().key_down("space"));
  h.settle();
  // The box started checked with no record, so the first press stores false, together with the Low
  // quality taken from the settings.
  EXPECT_EQ(options(), (attachments::ImageOptions{false, attachments::kQualityLow}));
  EXPECT_EQ(checked("strip-metadata"), false);
  EXPECT_EQ(jobs, 1);  // the image is prepared again without stripping
  EXPECT_EQ(h.read().composer_attachments.at(target)[0].id, 101u);
  // The box is not focused again first: the focus has to survive the redraw after Space. Enter
  // then turns the value back to true.
  EXPECT_TRUE(h.w().key_down("enter"));
  h.settle();
  EXPECT_EQ(options(), (attachments::ImageOptions{true, attachments::kQualityLow}));
  EXPECT_EQ(checked("strip-metadata"), true);
  // Two presses, two jobs. A key handled twice would toggle back and forth and show up as an extra
  // job.
  EXPECT_EQ(jobs, 2);

  ASSERT_TRUE(h.focus("image-quality-option:1"));
  EXPECT_TRUE(h.w().key_down("space"));
  h.settle();
  // The quality changes while the strip value set by the box stays true, so both controls write to
  // the same record without undoing each other.
  EXPECT_EQ(options(), (attachments::ImageOptions{true, attachments::kQualityHigh}));
  EXPECT_EQ(checked("image-quality-option:1"), true);
  EXPECT_EQ(jobs, 3);
  // None of the three key presses may get past the strip, or Enter and Space would also act on the
  // page around it.
  EXPECT_TRUE(h.page_keys().empty());
}

}  // namespace
}  // namespace marvek::desktop::view
