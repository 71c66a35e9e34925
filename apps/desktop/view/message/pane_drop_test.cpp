// Files dropped onto the conversation pane, through the real window and root view.

#include <gtest/gtest.h>

#include <fstream>

#include "attachments/attach.hpp"
#include "selection/desktop_fixture.hpp"
#include "selection/selection.hpp"
#include "support/temp_dir.hpp"
#include "view/rail/server_rail.hpp"

namespace marvek::desktop {
namespace {

using desktop::testing::DesktopFixture;

class PaneDrop : public DesktopFixture {
 protected:
  // Drops one small file at the pane's centre and lets its inspection finish.
  void drop_notes_file() {
    std::ofstream(files_ / "notes.txt") << "hello";
    w_->drop_files({600, 300}, {files_ / "notes.txt"});
    h_.run_until_parked();
    h_.platform().background_executor().run_pending();
    h_.run_until_parked();
  }
  marvek::testing::TempDir files_;
};

TEST_F(PaneDrop, FilesDroppedOntoThePaneBecomeAttachmentsOfTheOpenConversation) {
  auto& e = add("a");
  run([](auto& d, auto& cx) { state::select_server_row(d, 0, cx); });
  w_->draw();
  drop_notes_file();
  const auto& list = desktop().composer_attachments[{e.id, 0}];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(std::get<attachments::FileAttachment>(list[0].item).name, "notes.txt");
}

// A modal dialog's backdrop over the pane takes the drop: the hidden conversation gets nothing.
TEST_F(PaneDrop, FilesDroppedOntoADialogOverThePaneAttachNothing) {
  auto& e = add("a");
  run([](auto& d, auto& cx) { state::select_server_row(d, 0, cx); });
  run([&](auto& d, auto& cx) { view::open_add_server_dialog(d, window(), cx); });
  w_->draw();
  ASSERT_TRUE(w_->find("server-dialog-backdrop"));
  drop_notes_file();
  const attachments::Target open{e.id, 0};
  EXPECT_TRUE(desktop().composer_attachments[open].empty());
  EXPECT_TRUE(desktop().server_dialog);
}

}  // namespace
}  // namespace marvek::desktop
