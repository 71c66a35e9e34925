#pragma once

// A Desktop with a connected, selected server whose composer is the real text area (Enter
// reported), drawn in a window of its own with the emoji picker's search field, on the manual
// clock; the fetcher, the thumbnail decoder and the send are recorded.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "composer_input/composer_input.hpp"
#include "link_preview/composer_preview.hpp"
#include "selection/desktop_fixture.hpp"
#include "ui/kit/kit.hpp"

namespace marvek::desktop::testing {

struct FetchLog {
  std::vector<link_preview::draft::FetchRequest> started;
  std::vector<std::uint64_t> cancelled;
  std::uint8_t answer = link_preview::draft::kStarted;
};

class RecordingFetcher : public link_preview::draft::PreviewFetcher {
 public:
  explicit RecordingFetcher(std::shared_ptr<FetchLog> log) : log_(std::move(log)) {}
  std::uint8_t start(std::uint8_t, const link_preview::draft::FetchRequest& request) override {
    log_->started.push_back(request);
    return log_->answer;
  }
  void cancel(std::uint64_t id) override { log_->cancelled.push_back(id); }

 private:
  std::shared_ptr<FetchLog> log_;
};

// The composer and, while the picker is open, its search field.
struct ComposerHost {
  ui::Entity<state::Desktop> desktop;
  ui::AnyElement render(ui::Window&, ui::Context<ComposerHost>& cx) {
    const state::Desktop& d = desktop.read(cx);
    auto root = ui::div().id("host").size_full().child(ui::view(d.composer));
    if (d.composer_input.emoji_picker && d.composer_input.emoji_picker->search_input) {
      root.child(ui::view(d.composer_input.emoji_picker->search_input));
    }
    return root;
  }
};

class ComposerFixture : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    ui::kit::init(h_.app());
    link_preview::replace_monotonic_clock([app = &h_.app()] {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(app->now().time_since_epoch())
              .count());
    });
    auto& entry = add(uid('a'));
    entry.server_key_id = "server-key";
    entry.history = true;
    entry.capabilities = {"typing/1"};
    entry.conversations[0].server_conversation_id = model::ConversationId{};
    client().selected_server = entry.id;
    client().selected_conversation = entry.conversations[0].id;
    run([this](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      d.composer = cx.app().new_entity<ui::kit::TextField>([](auto& fcx) {
        ui::kit::TextFieldOptions options;
        options.id = "composer";
        options.multi_line = true;
        options.report_enter = true;
        return ui::kit::TextField(fcx, std::move(options));
      });
      d.calls.submit_composer = [this](state::Desktop&, ui::Window&, ui::Context<state::Desktop>&) {
        ++sends_;
      };
      d.composer_preview.draft.fetcher = std::make_unique<RecordingFetcher>(fetches_);
      d.composer_preview.decode = [this](state::Desktop&,
                                         const link_preview::ComposerPreviewSnapshot& s,
                                         ui::Context<state::Desktop>&) { decodings_.push_back(s); };
      d.composer_preview.pending_attachments = [this](const state::Desktop&) {
        return attachments_;
      };
      composer_input::install_composer_input(d, cx);
    });
    host_.emplace(h_.open_window<ComposerHost>({600, 400}, [this](ui::Window&, ui::App& app) {
      return app.new_entity<ComposerHost>(
          [this](ui::Context<ComposerHost>&) { return ComposerHost{desktop_}; });
    }));
    ASSERT_TRUE(host_->click("composer"));
  }
  void TearDown() override {
    host_.reset();
    link_preview::replace_monotonic_clock({});
    DesktopFixture::TearDown();
  }

  ui::HeadlessWindow& host() { return *host_; }
  void type(std::string_view text) {
    host_->type(text);
    h_.run_until_parked();
  }
  void advance(std::uint64_t ms) { h_.advance_clock(std::chrono::milliseconds(ms)); }
  link_preview::draft::DraftPreviews& drafts() { return desktop().composer_preview.draft; }
  std::uint8_t status() {
    const auto& state = drafts();
    if (!state.candidate) return 255;
    return link_preview::draft::status_of(
        link_preview::draft::find_candidate_state(state, *state.candidate));
  }
  composer_input::ComposerInput& input() { return desktop().composer_input; }
  bool composer_focused() {
    return host_->window().focused() == desktop().composer.read(h_.app()).focus_handle().id();
  }

  std::optional<ui::HeadlessWindow> host_;
  std::shared_ptr<FetchLog> fetches_ = std::make_shared<FetchLog>();
  std::vector<link_preview::ComposerPreviewSnapshot> decodings_;
  bool attachments_ = false;
  int sends_ = 0;
};

}  // namespace marvek::desktop::testing
