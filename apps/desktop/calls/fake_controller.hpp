#pragma once

// Test support: the call controller's far end. The desktop hands it joins and, through each
// join, the ends of the call's command channels; the fake keeps them, reads what the call window
// sent, publishes stage snapshots to the surface and reports the call state back the way the
// controller's tasks do (an update of the Desktop).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "calls/call_state.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::calls::testing {

struct FakeController {
  std::shared_ptr<CallController> controller = std::make_shared<CallController>();
  std::optional<sync::Receiver<JoinRequest>> joins;
  // The join taken last by `accept`, with the call's command ends.
  std::optional<JoinRequest> joined;

  FakeController() {
    auto [tx, rx] = sync::channel<JoinRequest>(kCommandCapacity);
    controller->joins = std::move(tx);
    joins = std::move(rx);
  }

  std::optional<JoinRequest> next_join() {
    auto r = joins->try_recv();
    if (!r) return std::nullopt;
    return std::move(*r);
  }
  // Takes the next join as the running call; whether there was one.
  bool accept() {
    joined = next_join();
    return joined.has_value();
  }

  // What the call window sent since the last look.
  std::optional<SourceCommand> next_source_command(std::size_t source) {
    if (!joined || !joined->sources) return std::nullopt;
    auto r = (*joined->sources)[source].try_recv();
    if (!r) return std::nullopt;
    return *r;
  }
  std::optional<std::uint8_t> next_shared_audio() {
    if (!joined || !joined->shared_audio) return std::nullopt;
    auto r = joined->shared_audio->try_recv();
    if (!r) return std::nullopt;
    return *r;
  }
  // Whether the stop signal fired (once fired, it stays seen).
  bool stopped() {
    if (!joined || !joined->stop) return false;
    if (stop_seen) return true;
    auto r = joined->stop->try_recv();
    stop_seen = r.has_value();
    return stop_seen;
  }
  // The video-sources choice the window wrote: the feed, or none for the tiled view.
  std::pair<std::optional<native_call::Feed>, bool> source_choice() {
    std::lock_guard lock(controller->mutex);
    return {controller->source_focus, controller->show_all};
  }

  void publish(StageSnapshot snapshot) { controller->publish(std::move(snapshot)); }

  // Reports back as the controller's tasks do: the publisher accepts sources, a source went live
  // or stopped (ending a pending start of it), application audio is shared or not.
  static void report(ui::App& app, const ui::Entity<state::Desktop>& desktop,
                     const std::function<void(NativeCall&)>& change) {
    desktop.update(app, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      CallDesk& desk = call_desk(d);
      if (!desk.call) return;
      change(*desk.call);
      cx.notify();
    });
  }
  static void source_reported(NativeCall& call, std::uint8_t source, bool live) {
    call.source_live[source] = live;
    if (call.pending_start == source) call.pending_start = 2;
  }

  // One stage slot of a remote participant's feed (kind 1 with shared-audio controls when
  // `audio` is set).
  static StageSource remote_feed(std::uint64_t participant,
                                 native_call::FeedKind kind = native_call::FeedKind::Camera,
                                 bool audio = false) {
    StageSource s;
    s.kind = audio ? 1 : 0;
    s.key = participant * 2 + static_cast<std::uint64_t>(kind);
    s.display.feed = native_call::Feed{false, participant, kind};
    s.display.live = true;
    s.focus = audio;
    return s;
  }
  // The feed table's entry of the same feed.
  static FeedSlot listed_feed(std::uint64_t participant,
                              native_call::FeedKind kind = native_call::FeedKind::Camera) {
    FeedSlot slot;
    slot.key = participant * 2 + static_cast<std::uint64_t>(kind);
    slot.feed = native_call::Feed{false, participant, kind};
    slot.label = native_call::feed_label(slot.feed);
    return slot;
  }

 private:
  bool stop_seen = false;
};

}  // namespace marvek::desktop::calls::testing
