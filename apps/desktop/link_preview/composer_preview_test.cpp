#include "link_preview/composer_preview.hpp"

#include <gtest/gtest.h>

#include "attachments/attach.hpp"
#include "client/native/test_support.hpp"
#include "compose/submit.hpp"
#include "composer_input/composer_fixture.hpp"
#include "core/links.hpp"
#include "link_preview/draft_calls.hpp"
#include "state/apply_events.hpp"
#include "view/steps/composer_steps.hpp"

namespace marvek::desktop {
namespace {

using testing::ComposerFixture;
namespace draft = link_preview::draft;
namespace outcome = client::native::preview_outcome;

constexpr std::string_view kPage = "https://news.example.net/a";

class ComposerPreview : public ComposerFixture {
 protected:
  std::vector<std::string> started_urls() {
    std::vector<std::string> out;
    for (const auto& r : fetches_->started) out.push_back(r.url.serialize());
    return out;
  }
  void replace_text(std::string_view text) {
    desktop().composer.update(h_.app(), [&](ui::kit::TextField& f, auto& fcx) {
      f.select_all(fcx);
      f.replace_selection(text, fcx);
    });
    h_.run_until_parked();
  }
  // The runtime reports the fetch it was given last.
  void finish(client::native::PreviewOutcome result) {
    const std::uint64_t id = fetches_->started.back().id;
    run([&](state::Desktop& d, auto& cx) {
      d.calls.apply_preview_result(d, client::native::PreviewReady{id, std::move(result)});
      d.calls.refresh_composer_preview(d, cx);
    });
  }
  static ::marvek::link_preview::card::LinkPreviewCard card(bool thumbnail,
                                                            std::string url = std::string(kPage)) {
    ::marvek::link_preview::card::LinkPreviewCard c;
    c.url = std::move(url);
    c.site = "news.example.net";
    c.title = "A page";
    c.description = "About it";
    if (thumbnail) c.image = {{1, 2, 3}, "alt", 2, 1, 0};
    return c;
  }
  std::optional<link_preview::PreviewNotice> notice() {
    const auto& state = drafts();
    return link_preview::preview_notice(draft::find_candidate_state(state, *state.candidate));
  }
};

TEST_F(ComposerPreview, ALinkIsFetchedOnce750msAfterTheCharacterThatFollowsIt) {
  type("see https://news.example.net/a");
  EXPECT_EQ(status(), 0);
  EXPECT_FALSE(drafts().pending_start);
  type(" ");
  EXPECT_EQ(status(), 2);
  EXPECT_EQ(notice()->title, "Preparing link preview…");
  advance(400);
  type("more words");  // neither delays nor repeats the fetch
  advance(349);
  EXPECT_TRUE(fetches_->started.empty());
  advance(1);
  EXPECT_EQ(started_urls(), std::vector<std::string>{std::string(kPage)});
  advance(5'000);
  type(" and more");
  EXPECT_EQ(fetches_->started.size(), 1U);
  EXPECT_FALSE(desktop().composer_preview.timer_scheduled);

  // A pasted link at the very end is taken at once.
  replace_text("");
  desktop().composer_preview.text_pasted = true;
  desktop().composer.update(h_.app(), [](ui::kit::TextField& f, auto& fcx) {
    f.replace_selection("https://news.example.net/pasted", fcx);
  });
  h_.run_until_parked();
  EXPECT_EQ(status(), 2);
}

TEST_F(ComposerPreview, AReplacedLinkIsNeverFetchedOrIsAborted) {
  type("see https://news.example.net/a ");
  advance(500);
  replace_text("see https://news.example.net/b ");
  advance(500);
  EXPECT_TRUE(fetches_->started.empty());
  advance(250);
  EXPECT_EQ(started_urls(), std::vector<std::string>{"https://news.example.net/b"});
  const std::uint64_t id = fetches_->started.back().id;
  replace_text("see https://news.example.net/c ");
  EXPECT_EQ(fetches_->cancelled, std::vector<std::uint64_t>{id});
  // The late result of the aborted fetch changes nothing.
  run([&](state::Desktop& d, auto&) {
    d.calls.apply_preview_result(d, client::native::PreviewReady{id, outcome::Failed{3}});
  });
  EXPECT_EQ(status(), 2);
  advance(750);
  EXPECT_EQ(fetches_->started.size(), 2U);
}

TEST_F(ComposerPreview, ARefusedStartIsShownAtOnceAndADueStartRunsOnAnyCall) {
  fetches_->answer = 4;
  type("see https://news.example.net/a ");
  advance(750);
  EXPECT_EQ(status(), 4);
  EXPECT_EQ(notice()->title, "Link preview unavailable");
  EXPECT_EQ(notice()->detail, "Your original text will be sent.");

  // Retry: a start that is already due when the hook runs for another reason.
  fetches_->answer = draft::kStarted;
  run([](state::Desktop& d, auto& cx) { link_preview::retry_clicked(d, cx); });
  drafts().start_at = 0;
  desktop().composer_preview.timer_scheduled = true;  // as if the timer were still waiting
  type("!");
  EXPECT_EQ(fetches_->started.size(), 2U);
  run([](state::Desktop& d, auto& cx) { link_preview::remove_clicked(d, cx); });
  EXPECT_EQ(status(), 5);
  EXPECT_EQ(fetches_->cancelled.size(), 1U);
}

// A page that yields no card fails with the pipeline's own kind for it, not an internal one.
TEST_F(ComposerPreview, APageWithoutACardFailsAsNoCard) {
  type("see https://news.example.net/a ");
  advance(750);
  finish(outcome::Nothing{});
  const auto state = draft::find_candidate_state(drafts(), *drafts().candidate);
  ASSERT_TRUE(std::holds_alternative<draft::state::FetchFailed>(state));
  EXPECT_EQ(std::get<draft::state::FetchFailed>(state).kind, 0);
}

// The connection the draft was written on has been replaced when its card arrives: the candidate
// is re-checked first, so the card is neither shown nor kept, and the stale fetch is aborted.
TEST_F(ComposerPreview, AResultForACandidateTheSelectionLeftIsDropped) {
  type("see https://news.example.net/a ");
  advance(750);
  ASSERT_EQ(fetches_->started.size(), 1U);
  const std::uint64_t id = fetches_->started.back().id;
  const draft::DraftKey key = drafts().candidate->key;
  ++client().servers.front().generation;
  run([&](state::Desktop& d, auto&) {
    d.calls.apply_preview_result(d, client::native::PreviewReady{id, outcome::Card{card(false)}});
  });
  EXPECT_TRUE(drafts().results.empty());
  const draft::PreviewSlot* slot = draft::find_slot(drafts(), key);
  ASSERT_NE(slot, nullptr);
  EXPECT_FALSE(std::holds_alternative<draft::state::Ready>(slot->slot_state));
  EXPECT_EQ(fetches_->cancelled, std::vector<std::uint64_t>{id});
}

// Once shut down, a start that was waiting is never handed to the fetcher, by the timer or by a
// later run of the hook.
TEST_F(ComposerPreview, AShutDownStateStartsNoWaitingFetch) {
  type("see https://news.example.net/a ");
  ASSERT_TRUE(drafts().pending_start);
  ASSERT_TRUE(desktop().composer_preview.timer_scheduled);
  run([](state::Desktop& d, auto&) { draft::shut_down(d.composer_preview.draft); });
  advance(750);
  type("!");
  advance(750);
  EXPECT_TRUE(fetches_->started.empty());
  EXPECT_FALSE(drafts().pending_start);
  EXPECT_FALSE(desktop().composer_preview.timer_scheduled);
  EXPECT_EQ(status(), 1);
}

TEST_F(ComposerPreview, ThumbnailsDecodeOneAtATime) {
  type("see https://news.example.net/a ");
  advance(750);
  finish(outcome::Card{card(false)});
  EXPECT_EQ(status(), 3);
  EXPECT_EQ(notice()->title, "A page");
  EXPECT_EQ(notice()->detail, "news.example.net · About it");
  EXPECT_TRUE(decodings_.empty());
  EXPECT_FALSE(link_preview::composer_preview_snapshot(drafts()));
  ASSERT_TRUE(link_preview::ready_preview_card(drafts()));

  // A card with a thumbnail: one decoding.
  replace_text("see https://news.example.net/t ");
  advance(750);
  finish(outcome::Card{card(true, "https://news.example.net/t")});
  ASSERT_EQ(decodings_.size(), 1U);
  // The card changes twice (removed, then back from the results) while it runs: nothing new.
  run([](state::Desktop& d, auto& cx) { link_preview::remove_clicked(d, cx); });
  run([](state::Desktop& d, auto& cx) { link_preview::retry_clicked(d, cx); });
  EXPECT_EQ(status(), 3);
  EXPECT_EQ(decodings_.size(), 1U);
  // The first one reports: outdated, so the newest snapshot is decoded next.
  run([&](state::Desktop& d, auto& cx) {
    link_preview::accept_decoded_thumbnail(d, decodings_[0], nullptr, cx);
  });
  ASSERT_EQ(decodings_.size(), 2U);
  EXPECT_FALSE(desktop().composer_preview.shown);
  EXPECT_EQ(decodings_[1], *link_preview::composer_preview_snapshot(drafts()));
  auto picture = std::make_shared<const ui::Image>();
  run([&](state::Desktop& d, auto& cx) {
    link_preview::accept_decoded_thumbnail(d, decodings_[1], picture, cx);
  });
  EXPECT_EQ(desktop().composer_preview.shown, decodings_[1]);
  EXPECT_EQ(desktop().composer_preview.thumbnail, picture);
}

TEST_F(ComposerPreview, AttachmentsAndThePreviewMode) {
  attachments_ = true;
  type("see https://news.example.net/a ");
  EXPECT_EQ(status(), 6);
  EXPECT_EQ(notice()->title, "No link preview with attachments");
  attachments_ = false;
  type("!");
  EXPECT_EQ(status(), 2);
  advance(750);
  finish(outcome::Card{card(false)});
  ASSERT_FALSE(drafts().results.empty());

  const std::uint64_t generation = drafts().generation;
  run([](state::Desktop& d, auto&) {
    link_preview::set_link_preview_mode(d.composer_preview.draft, draft::kModeOff, 0);
  });
  EXPECT_EQ(status(), 1);
  EXPECT_FALSE(notice());
  EXPECT_TRUE(drafts().results.empty());
  EXPECT_EQ(drafts().generation, generation + 1);
  EXPECT_FALSE(link_preview::ready_preview_card(drafts()));
  run([](state::Desktop& d, auto&) {
    link_preview::set_link_preview_mode(d.composer_preview.draft, draft::kModeDirect, 0);
  });
  EXPECT_EQ(status(), 2);
  const std::uint64_t direct = drafts().generation;
  run([](state::Desktop& d, auto&) {
    link_preview::set_link_preview_mode(d.composer_preview.draft, draft::kModeDirect, 0);
  });
  EXPECT_EQ(drafts().generation, direct);  // the same mode again is not applied twice

  // Editing a message drops the candidate.
  desktop().editing.emplace();
  type("?");
  EXPECT_FALSE(drafts().candidate);
}

// The program's own attachment list, not a test hook: attaching a file withdraws the waiting
// fetch, and removing it fetches again without another keystroke.
TEST_F(ComposerPreview, TheComposersAttachmentsDisallowThePreviewUntilRemoved) {
  desktop().composer_preview.pending_attachments = {};
  type("see https://example.com/ now");
  ASSERT_EQ(status(), 2);
  const attachments::Target target{*client().selected_server, client().selected_conversation};
  run([&](state::Desktop& d, auto& cx) {
    std::vector<attachments::Inspection> checked;
    checked.push_back(
        {"/tmp/notes.txt", attachments::inspected::Classified{attachments::kind::OtherFile{}, 5}});
    attachments::apply_checked_files(d, target, std::move(checked), cx);
  });
  ASSERT_EQ(desktop().composer_attachments.at(target).size(), 1U);
  const auto disallowed = draft::find_candidate_state(drafts(), *drafts().candidate);
  ASSERT_TRUE(std::holds_alternative<draft::state::Disallowed>(disallowed));
  EXPECT_EQ(std::get<draft::state::Disallowed>(disallowed).reason, draft::kAttachmentsReason);
  EXPECT_EQ(notice()->title, "No link preview with attachments");
  EXPECT_EQ(notice()->detail, "The link is sent as text.");
  advance(750);
  EXPECT_TRUE(fetches_->started.empty());

  const std::uint64_t id = desktop().composer_attachments.at(target).front().id;
  run([&](state::Desktop& d, auto& cx) { view::remove_attachment(d, id, cx); });
  EXPECT_EQ(status(), 2);
  advance(750);
  EXPECT_EQ(started_urls(), std::vector<std::string>{"https://example.com/"});
}

TEST_F(ComposerPreview, ASentMessageTakesItsReadySlotWithItAndARefusedOneLeavesIt) {
  namespace cmd = session::connection::command;
  auto& entry = client().servers.front();
  entry.conversations[0].description_version = 200;  // the channel's stamp
  type("see https://news.example.net/a ");
  advance(750);
  finish(outcome::Card{card(false)});
  ASSERT_EQ(status(), 3);
  const draft::DraftKey key = drafts().candidate->key;
  const auto send = [this] {
    run([this](state::Desktop& d, auto& cx) { state::submit_composer(d, window(), cx); });
  };
  // Refused while the server is away, or by the handle for a connection the draft was not
  // written on: the card stays for the next try.
  entry.connection = testing::Connection::Connecting;
  send();
  EXPECT_EQ(status(), 3);
  entry.connection = testing::Connection::Connected;
  ++entry.generation;
  send();
  EXPECT_EQ(entry.timed_status, "This action belongs to an older connection.");
  EXPECT_FALSE(client().pending_send);
  EXPECT_EQ(status(), 3);
  EXPECT_NE(draft::find_slot(drafts(), key), nullptr);

  --entry.generation;
  const std::uint64_t revision = drafts().revision;
  send();
  ASSERT_TRUE(client().pending_send);  // handed over
  EXPECT_EQ(draft::find_slot(drafts(), key), nullptr);
  EXPECT_EQ(status(), 0);
  EXPECT_GT(drafts().revision, revision);
  // The card went with the message, under the sender and the channel the draft was written
  // with; no plain copy.
  ASSERT_TRUE(taken_reach<cmd::SendPreviewMessage>(1));
  const auto previews = taken<cmd::SendPreviewMessage>();
  ASSERT_EQ(previews.size(), 1U);
  const cmd::SendPreviewMessage& sent = previews[0].second;
  EXPECT_NE(sent.body.find("A page"), std::string::npos) << sent.body;
  EXPECT_NE(sent.body.find(kPage), std::string::npos) << sent.body;
  EXPECT_EQ(sent.scope.own_session, 1U);
  EXPECT_EQ(sent.scope.own_stamp, 101U);
  EXPECT_EQ(sent.scope.target.id, 0U);
  EXPECT_EQ(sent.scope.target.stamp, 200U);
  EXPECT_TRUE(taken<cmd::SendTextMessage>().empty());
  const auto* ack =
      std::get_if<client::client::PendingSend::AwaitingAck>(&client().pending_send->awaiting);
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ack->request_id, sent.local_id);
}

// The real client runtime's preview slot and link-preview task, with a pipeline that answers
// every request with the card of its page.
class RuntimePreview : public ComposerPreview {
 protected:
  void adjust_hooks(client::native::NativeHooks& hooks) override {
    hooks.worker_path = [](std::string_view) -> Result<std::filesystem::path, IoError> {
      return std::filesystem::path("/proc/self/exe");  // any program file will do
    };
    hooks.preview_pipeline = [seen = seen_](client::native::PreviewTarget target,
                                            std::shared_ptr<client::native::CancelToken>)
        -> boost::asio::awaitable<client::native::PreviewOutcome> {
      seen->push_back(target.request.link);
      ::marvek::link_preview::card::LinkPreviewCard c;
      c.url = core::links::normalize_url(target.request.link)->serialize();
      c.site = "news.example.net";
      c.title = "News of the day";
      co_return outcome::Card{std::move(c)};
    };
  }
  void SetUp() override {
    ComposerPreview::SetUp();
    // The runtime's own fetcher in place of the recording one.
    run([this](state::Desktop& d, auto&) {
      d.composer_preview.draft.fetcher = link_preview::runtime_fetcher(*d.client_handle);
    });
  }
  // Applies the runtime's events until a preview result came.
  bool apply_preview_events() {
    std::vector<client::native::ClientEvent> batch;
    bool got = false;
    client::native::testing::eventually([&] {
      while (!got) {
        auto e = events_->try_receive();
        if (!e) break;
        got = e->preview.has_value();
        batch.push_back(std::move(*e));
      }
      return got;
    });
    run([&](state::Desktop& d, auto& cx) { state::apply_client_events(d, std::move(batch), cx); });
    return got;
  }
  std::shared_ptr<std::vector<std::string>> seen_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(RuntimePreview, TheRuntimesTaskFetchesTheLinkAndTheComposerShowsTheCard) {
  type("see https://news.example.net/a ");
  advance(749);
  EXPECT_FALSE(runtime_->link_preview.get());
  advance(1);
  const auto target = runtime_->link_preview.get();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->request.link, kPage);
  EXPECT_EQ(target->request.server_id, uid('a'));
  ASSERT_TRUE(apply_preview_events());
  EXPECT_EQ(*seen_, std::vector<std::string>{std::string(kPage)});
  EXPECT_EQ(status(), 3);
  EXPECT_EQ(notice()->title, "News of the day");
  const auto card = link_preview::ready_preview_card(drafts());
  ASSERT_TRUE(card);
  EXPECT_EQ(card->url, kPage);

  // A new link withdraws nothing already reported, and the next one goes through the slot too.
  replace_text("see https://news.example.net/b ");
  advance(750);
  ASSERT_TRUE(apply_preview_events());
  EXPECT_EQ(seen_->size(), 2U);
  EXPECT_EQ(status(), 3);
}

}  // namespace
}  // namespace marvek::desktop
