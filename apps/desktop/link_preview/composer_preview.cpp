/*
 * Turns the composer's text into a link preview: a due fetch, a card and a decoded thumbnail.
 * refresh_composer_preview is the centre, and the timer, the retry and remove actions and an
 * outdated decoding lead back to it. It brings the draft state up to date, hands over a due
 * request, compares the card's snapshot with the one on show and arms a timer for a start still
 * waiting. Decoding runs on the runtime and reports through accept_decoded_thumbnail, which
 * matches results by snapshot. The state shared between these steps lives in Desktop's
 * composer_preview.
 */
#include "link_preview/composer_preview.hpp"

#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>
#include <utility>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "document/image.hpp"
#include "ipc/host/preview_call.hpp"
#include "link_preview/draft_calls.hpp"
#include "services/services.hpp"
#include "state/apply_events.hpp"
#include "ui/async/wait.hpp"

namespace marvek::desktop::link_preview {

namespace {

using state::Desktop;
namespace records = ipc::records;

struct ClockSlot {
  std::mutex mutex;
  std::function<std::uint64_t()> clock;
};
ClockSlot& clock_slot() {
  static ClockSlot slot;
  return slot;
}

ui::Task<void> start_timer_task(ui::WeakEntity<Desktop> desktop, ui::AsyncApp app,
                                std::uint64_t wait_ms) {
  co_await ui::sleep_for(std::chrono::milliseconds(wait_ms));
  (void)app.update(desktop, [](Desktop& d, ui::Context<Desktop>& cx) { on_start_timer(d, cx); });
}

// Everything crosses the waits boxed: GCC 12 moves by-value coroutine parameters bitwise.
boost::asio::awaitable<std::optional<state::RgbaImage>> decode_on_runtime(
    std::shared_ptr<const std::filesystem::path> worker,
    std::shared_ptr<const records::PreviewJob> job) {
  // The shared pointers in this coroutine's frame keep the path and the job alive until the reply
  // is in.
  auto pending = ipc::host::fetch_preview(*worker, *job);
  auto reply = co_await std::move(pending);
  if (!reply) co_return std::nullopt;
  co_return services::checked_thumbnail(*reply);
}

// Carries the snapshot along unchanged, so that the result can be matched with the decoding it
// belongs to. A failure is reported too, as a null picture; without that report decoding would
// stay set and block every later thumbnail.
ui::Task<void> decode_task(ui::WeakEntity<Desktop> desktop, ui::AsyncApp app,
                           runtime::Runtime& runtime,
                           std::shared_ptr<const std::filesystem::path> worker,
                           std::shared_ptr<const records::PreviewJob> job,
                           std::shared_ptr<const ComposerPreviewSnapshot> snapshot) {
  sync::RemoteTask<Result<std::optional<state::RgbaImage>, runtime::RuntimeError>> decoding =
      runtime::spawn_on_runtime(runtime, decode_on_runtime(worker, job));
  auto done = co_await ui::join(std::move(decoding));
  std::shared_ptr<const ui::Image> picture;
  // Three layers can each come back empty: the join, the runtime's result and the decoded image.
  if (done && *done && **done) {
    const state::RgbaImage& image = ***done;
    picture = document::decode_rgba_image(image.width, image.height, image.rgba);
  }
  (void)app.update(desktop, [&](Desktop& d, ui::Context<Desktop>& cx) {
    accept_decoded_thumbnail(d, *snapshot, picture, cx);
  });
}

// The content worker decodes the card's thumbnail on the Desktop's runtime; without a runtime
// or a worker the card goes without its picture.
void decode_with_worker(Desktop& desktop, const ComposerPreviewSnapshot& snapshot,
                        ui::Context<Desktop>& cx) {
  const auto worker = services::content_worker_location();
  if (desktop.runtime == nullptr || !worker) {
    accept_decoded_thumbnail(desktop, snapshot, nullptr, cx);
    return;
  }
  records::preview_job::DecodeThumbnail job;
  job.image_format = snapshot.kind == ::marvek::link_preview::card::kImagePng
                         ? records::PreviewImageFormat::Png
                         : records::PreviewImageFormat::Jpeg;
  job.image.bytes = snapshot.thumbnail;
  job.width = snapshot.width;
  job.height = snapshot.height;
  job.alt = snapshot.alt;
  // The task outlives this call, while snapshot is a reference to the caller's object, so the task
  // gets its own copies.
  ui::spawn(cx.app().executor(),
            decode_task(cx.weak_entity(), ui::AsyncApp(cx.app()), *desktop.runtime,
                        std::make_shared<const std::filesystem::path>(*worker),
                        std::make_shared<const records::PreviewJob>(std::move(job)),
                        std::make_shared<const ComposerPreviewSnapshot>(snapshot)))
      .detach();
}

void start_decoding(Desktop& desktop, const ComposerPreviewSnapshot& snapshot,
                    ui::Context<Desktop>& cx) {
  // Set before the decoding begins, because without a runtime or worker the answer comes back
  // inside this very call, and accept_decoded_thumbnail drops a snapshot that is not the one
  // recorded here.
  desktop.composer_preview.decoding = snapshot;
  if (desktop.composer_preview.decode) {
    desktop.composer_preview.decode(desktop, snapshot, cx);
  } else {
    decode_with_worker(desktop, snapshot, cx);
  }
}

std::string composer_text(Desktop& desktop, ui::App& app) {
  return desktop.composer ? desktop.composer.read(app).text() : std::string();
}

}  // namespace

std::uint64_t monotonic_now_ms() {
  {
    ClockSlot& slot = clock_slot();
    const std::lock_guard lock(slot.mutex);
    // A replacement clock runs with the mutex held, so it must not call monotonic_now_ms or
    // replace_monotonic_clock itself.
    if (slot.clock) return slot.clock();
  }
  return state::monotonic_ms(clock::steady_now());
}

void replace_monotonic_clock(std::function<std::uint64_t()> clock) {
  ClockSlot& slot = clock_slot();
  const std::lock_guard lock(slot.mutex);
  slot.clock = std::move(clock);
}

std::optional<ComposerPreviewSnapshot> composer_preview_snapshot(
    const draft::DraftPreviews& state) {
  if (!state.candidate) return std::nullopt;
  const draft::SlotState slot = draft::find_candidate_state(state, *state.candidate);
  const auto* ready = std::get_if<draft::state::Ready>(&slot);
  if (ready == nullptr || !ready->card.image) return std::nullopt;
  const auto& image = *ready->card.image;
  // With generation and revision carried along, a card removed and brought back while its
  // thumbnail decodes counts as a new snapshot, even with the same image.
  return ComposerPreviewSnapshot{state.candidate->key,
                                 image.bytes,
                                 image.alt,
                                 image.width,
                                 image.height,
                                 image.kind,
                                 state.candidate->context,
                                 state.generation,
                                 state.revision};
}

bool preview_eq(const ComposerPreviewSnapshot& a, const ComposerPreviewSnapshot& b) {
  return a == b;
}

void refresh_composer_preview(Desktop& desktop, ui::Context<Desktop>& cx) {
  ComposerPreview& preview = desktop.composer_preview;
  draft::DraftPreviews& state = preview.draft;
  // Read once, so that the due check and the timer's wait below agree on the time.
  const std::uint64_t now = monotonic_now_ms();
  const std::string text = composer_text(desktop, cx.app());
  // The paste mark is used up by one refresh; text typed later is not taken for pasted.
  const bool pasted = std::exchange(preview.text_pasted, false);
  const bool attachments = selected_has_attachments(desktop);
  update_draft_candidate(desktop, text, pasted, attachments, desktop.editing.has_value(), now);
  recheck_draft_candidate(desktop, attachments, now);

  if (!state.shut_down && state.pending_start && now >= state.start_at) {
    // Taking the request out of pending_start keeps later refreshes from handing it over again.
    const draft::FetchRequest request = *std::exchange(state.pending_start, std::nullopt);
    state.in_flight = request.id;
    // Without a fetcher nothing can start: the runtime's kind for an unavailable fetch.
    const std::uint8_t started =
        state.fetcher ? state.fetcher->start(state.mode, request)
                      : static_cast<std::uint8_t>(client::native::PreviewFailureKind::Unavailable);
    // A refusal becomes a fetch result at once, under the id just put in in_flight, with the
    // returned code as its failure kind.
    if (started != draft::kStarted) {
      draft::apply_fetch_result(state, request.id, draft::Failure{started}, now);
    }
  }

  auto snapshot = composer_preview_snapshot(state);
  // Equal means both absent, or both present with the same content. While a decoding runs shown is
  // empty, so each refresh with a thumbnail gets past this check and the decoding flag alone
  // prevents a second start.
  const bool same = snapshot.has_value() == preview.shown.has_value() &&
                    (!snapshot || preview_eq(*snapshot, *preview.shown));
  if (!same) {
    preview.thumbnail.reset();
    preview.shown.reset();
    // One decoding at a time: a newer snapshot waits until the running one reports.
    if (snapshot && !preview.decoding) start_decoding(desktop, *snapshot, cx);
  }

  // A running timer is not moved when start_at changes. If a link typed at 0 is replaced at 500,
  // start_at goes from 750 to 1250; the timer still fires at 750, finds nothing due and a new one
  // waits the remaining 500.
  if (!preview.timer_scheduled && !state.shut_down && state.pending_start) {
    preview.timer_scheduled = true;
    const std::uint64_t wait = state.start_at > now ? state.start_at - now : 0;
    ui::spawn(cx.app().executor(), start_timer_task(cx.weak_entity(), ui::AsyncApp(cx.app()), wait))
        .detach();
  }
}

void on_start_timer(Desktop& desktop, ui::Context<Desktop>& cx) {
  // Cleared before the refresh, which would otherwise not arm a timer for a start that is still
  // ahead.
  desktop.composer_preview.timer_scheduled = false;
  refresh_composer_preview(desktop, cx);
  cx.notify();
}

void accept_decoded_thumbnail(Desktop& desktop, const ComposerPreviewSnapshot& snapshot,
                              std::shared_ptr<const ui::Image> picture, ui::Context<Desktop>& cx) {
  ComposerPreview& preview = desktop.composer_preview;
  if (!preview.decoding || !preview_eq(*preview.decoding, snapshot)) return;
  // Freed before the refresh below, which starts the newer snapshot's decoding only when none is
  // running.
  preview.decoding.reset();
  const auto current = composer_preview_snapshot(preview.draft);
  if (current && preview_eq(*current, snapshot)) {
    // Recorded even when picture is null, so a failed decoding is not repeated on each refresh.
    preview.shown = snapshot;
    preview.thumbnail = std::move(picture);
    cx.notify();
    return;
  }
  refresh_composer_preview(desktop, cx);
  cx.notify();
}

void retry_clicked(Desktop& desktop, ui::Context<Desktop>& cx) {
  // The rescan can leave a start waiting or bring back a stored card; the refresh then arms the
  // timer or starts the decoding.
  draft::rescan_candidate(desktop.composer_preview.draft, monotonic_now_ms());
  refresh_composer_preview(desktop, cx);
  cx.notify();
}

void remove_clicked(Desktop& desktop, ui::Context<Desktop>& cx) {
  // A closed candidate has no snapshot, so the refresh clears the shown thumbnail.
  draft::close_candidate(desktop.composer_preview.draft, monotonic_now_ms());
  refresh_composer_preview(desktop, cx);
  cx.notify();
}

std::optional<PreviewNotice> preview_notice(const draft::SlotState& state) {
  namespace s = draft::state;
  if (std::holds_alternative<s::Fetching>(state)) {
    return PreviewNotice{"Preparing link preview…", "Your message can be sent without waiting."};
  }
  if (const auto* ready = std::get_if<s::Ready>(&state)) {
    const auto& card = ready->card;
    std::string detail = card.site;
    if (!card.description.empty()) {
      // The separator appears only between two non-empty parts: "news.example.net" and "About it"
      // give "news.example.net · About it", and an empty site leaves "About it" alone.
      if (!detail.empty()) detail += " · ";
      detail += card.description;
    }
    return PreviewNotice{card.title.empty() ? card.site : card.title, std::move(detail)};
  }
  if (std::holds_alternative<s::FetchFailed>(state)) {
    return PreviewNotice{"Link preview unavailable", "Your original text will be sent."};
  }
  if (std::holds_alternative<s::Removed>(state)) {
    return PreviewNotice{"Link preview removed", "Only your text will be sent."};
  }
  if (const auto* disallowed = std::get_if<s::Disallowed>(&state)) {
    if (disallowed->reason == draft::kAttachmentsReason) {
      return PreviewNotice{"No link preview with attachments", "The link is sent as text."};
    }
    return PreviewNotice{"Text only in this conversation",
                         "Link previews are unavailable for this message type."};
  }
  return std::nullopt;
}

void install_composer_preview(Desktop& desktop) {
  // A fetcher already in place is kept. With no client handle it stays empty, and a due start then
  // fails as Unavailable.
  if (!desktop.composer_preview.draft.fetcher && desktop.client_handle) {
    desktop.composer_preview.draft.fetcher = runtime_fetcher(*desktop.client_handle);
  }
}

}  // namespace marvek::desktop::link_preview
