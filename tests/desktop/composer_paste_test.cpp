// Pasting into the composer from a real X clipboard (Xvfb): xclip owns CLIPBOARD, first with
// text, then with a PNG as image/png, and Ctrl+V in the composer of the Desktop's own window
// (on Qt's xcb platform) takes what xclip serves.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "composer_input/composer_input.hpp"
#include "services/services.hpp"
#include "support/temp_dir.hpp"
#include "testing/processes.hpp"
#include "ui-qt/platform/qt_platform.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui-qt/text/qt_text_system.hpp"
#include "ui/kit/kit.hpp"
#include "ui/kit/text/text_field.hpp"
#include "view/root/test_desktop.hpp"
#include "x_session.hpp"

namespace marvek::desktop {
namespace {

using testing::Child;
using testing::XSession;
namespace draft = ::marvek::link_preview::draft;

// Starts nothing; the test reads what the draft was asked for.
class NoFetcher final : public draft::PreviewFetcher {
 public:
  std::uint8_t start(std::uint8_t, const draft::FetchRequest&) override { return draft::kStarted; }
  void cancel(std::uint64_t) override {}
};

std::vector<std::uint8_t> png_bytes() {
  QImage image(24, 16, QImage::Format_RGB32);
  image.fill(QColor(40, 170, 90));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return {bytes.begin(), bytes.end()};
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

TEST(ComposerPasteOnX, TextLandsInTheComposerAndAPngBecomesPastedImage1) {
  XSession x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not report its display";
  const std::string display = x.display();
  auto gui = x.start_qt("desktop_composer_paste_test");
  marvek::testing::TempDir root;
  const std::filesystem::path text_file = root.path() / "text.txt";
  const std::string pasted = "see https://news.example.net/a";
  write_file(text_file, {pasted.begin(), pasted.end()});
  const std::vector<std::uint8_t> png = png_bytes();
  const std::filesystem::path png_file = root.path() / "green.png";
  write_file(png_file, png);
  {
    auto platform = std::make_shared<ui_qt::QtPlatform>();
    auto text_system = std::make_shared<ui_qt::QtTextSystem>();
    ui::ManualExecutor executor;
    ui::App app(executor, text_system, platform);
    ui::kit::init(app);
    std::vector<services::AttachmentJob> jobs;
    ui::Entity<state::Desktop> desktop;
    ui::Window& window = app.open_window<state::Desktop>(
        ui::WindowOptions{{900, 600}, 1}, [&](ui::Window& w, ui::App& a) {
          desktop = a.new_entity<state::Desktop>([&](ui::Context<state::Desktop>& cx) {
            state::Desktop d;
            d.profile = session::layout::profile_paths(
                session::layout::profile_dir_layout(root.path() / "profile"));
            std::filesystem::create_directories(d.profile.dirs.config);
            d.composer = a.new_entity<ui::kit::TextField>([](ui::Context<ui::kit::TextField>& f) {
              ui::kit::TextFieldOptions options;
              options.id = "composer";
              options.multi_line = true;
              options.report_enter = true;
              return ui::kit::TextField(f, std::move(options));
            });
            d.root_focus = cx.focus_handle();
            d.timeline_focus = cx.focus_handle();
            d.calls.start_attachment_job = [&jobs](state::Desktop&, services::AttachmentJob&& job) {
              jobs.push_back(std::move(job));
            };
            auto server = view::testing::server("alpha");
            server.connection = client::client::ServerEntry::Connection::Connected;
            server.server_key_id = "server-key";
            server.own_session = 1;
            server.users[1].name = "me";
            d.client.servers.push_back(std::move(server));
            d.client.selected_server = "alpha";
            d.client.selected_conversation = 0;
            composer_input::install_composer_input(d, cx);
            d.composer_preview.draft.fetcher = std::make_unique<NoFetcher>();
            w.focus(d.root_focus);
            return d;
          });
          return desktop;
        });
    const auto settle = [&] {
      for (int i = 0; i < 5; ++i) {
        executor.run_until_parked();
        if (window.needs_draw()) window.draw();
      }
    };
    const auto read = [&]() -> const state::Desktop& { return desktop.read(app); };
    const auto composer_text = [&] { return read().composer.read(app).text(); };
    const auto ctrl_v = [&] {
      window.dispatch_event(ui::KeyDownEvent{*ui::Keystroke::parse("ctrl-v"), false});
      settle();
    };
    // xclip in the foreground owns CLIPBOARD until another owner takes it.
    const auto own_clipboard = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"-quiet", "-selection", "clipboard"});
      auto owner = std::make_unique<Child>("/usr/bin/xclip", std::move(args),
                                           std::vector<std::string>{"DISPLAY=" + display});
      EXPECT_TRUE(owner->started());
      return owner;
    };
    // Qt learns of a new owner through its event loop.
    const auto clipboard_shows = [&](const std::function<bool(const ui::ClipboardItem&)>& test) {
      return ui_qt::spin_until(
          [&] {
            const auto item = platform->read_clipboard();
            return item && test(*item);
          },
          10000);
    };
    // The drawn elements with their ids and accessible labels.
    const auto drawn = [&](const std::function<bool(const ui::InspectedElement&)>& test) {
      for (const ui::InspectedElement& e : window.inspected()) {
        if (test(e)) return true;
      }
      return false;
    };
    window.set_inspection(true);
    settle();
    ASSERT_TRUE(drawn([](const auto& e) { return e.id.name() == "composer-input-row"; }))
        << "no composer drawn";
    read().composer.read(app).focus(window);
    settle();

    // Text: it lands in the text area, and the link that ends it is taken as pasted.
    auto text_owner = own_clipboard({"-i", text_file.string()});
    ASSERT_TRUE(clipboard_shows([&](const ui::ClipboardItem& i) { return i.text == pasted; }))
        << text_owner->err();
    ctrl_v();
    EXPECT_EQ(composer_text(), pasted);
    ASSERT_TRUE(read().composer_preview.draft.candidate);
    EXPECT_TRUE(read().composer_preview.draft.candidate->link);
    EXPECT_FALSE(read().composer_preview.text_pasted);  // taken by the preview hook
    EXPECT_TRUE(read().composer_attachments.empty());

    // An image: a "Pasted image 1" chip with xclip's exact bytes, the text left as it was.
    auto image_owner = own_clipboard({"-t", "image/png", "-i", png_file.string()});
    ASSERT_TRUE(clipboard_shows([&](const ui::ClipboardItem& i) { return i.png == png; }))
        << image_owner->err();
    ctrl_v();
    EXPECT_EQ(composer_text(), pasted);
    const auto listed = read().composer_attachments.find({"alpha", 0});
    ASSERT_NE(listed, read().composer_attachments.end());
    ASSERT_EQ(listed->second.size(), 1u);
    ASSERT_NE(listed->second[0].image(), nullptr);
    EXPECT_EQ(listed->second[0].image()->name, "Pasted image 1");
    ASSERT_EQ(jobs.size(), 1u);
    const auto* bytes = std::get_if<Bytes>(&jobs[0].source);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->end()), png);
    window.refresh();
    settle();
    EXPECT_TRUE(drawn([](const auto& e) { return e.label.starts_with("Image Pasted image 1,"); }))
        << "no chip for the pasted image";
  }
  gui.reset();
}

}  // namespace
}  // namespace marvek::desktop
