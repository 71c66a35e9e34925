/*
 * Queues notifications, events and deferred calls as effects and runs them in order once the
 * outermost update ends. Effects raised while the queue drains join its end, so subscribers run
 * between updates rather than inside the one that raised them. Subscriptions share their entries
 * with the application's subscriber table, and an entry's alive flag ends it even for a walk
 * already under way.
 */
#include "ui/app.hpp"

#include <algorithm>

#include "ui/platform/recording_platform.hpp"
#include "ui/window.hpp"

namespace marvek::ui {

void Subscription::cancel() {
  if (!entry_) return;
  // Cleared before the erase because call_subscribers may be walking a copy that still holds this
  // entry; the flag makes it skip the callback.
  entry_->alive = false;
  // The table is held weakly, so a subscription may outlive the application.
  if (auto set = set_.lock()) {
    auto it = set->by_entity.find(entity_);
    if (it != set->by_entity.end()) {
      std::erase(it->second, entry_);
      if (it->second.empty()) set->by_entity.erase(it);
    }
  }
  entry_.reset();
}

AsyncApp::AsyncApp(App& app) : app_(&app), alive_(app.alive_token()) {}

App* AsyncApp::app() const { return alive_.expired() ? nullptr : app_; }

App::App(Executor& executor, std::shared_ptr<TextSystem> text_system,
         std::shared_ptr<Platform> platform)
    : executor_(&executor),
      text_system_(std::move(text_system)),
      platform_(platform ? std::move(platform) : std::make_shared<RecordingPlatform>()) {}

void App::wrap_platform(
    const std::function<std::shared_ptr<Platform>(std::shared_ptr<Platform>)>& wrap) {
  std::shared_ptr<Platform> wrapped = wrap(platform_);
  // A null result from wrap leaves the current platform in place.
  if (wrapped) platform_ = std::move(wrapped);
}

PathsReceiver App::prompt_for_paths(const OpenPickerOptions& options) {
  auto [sender, receiver] = Oneshot<PickedPaths>::make();
  platform_->prompt_for_paths(options, std::move(sender));
  return std::move(receiver);
}

PathReceiver App::prompt_for_new_path(const SavePickerOptions& options) {
  auto [sender, receiver] = Oneshot<PickedPath>::make();
  platform_->prompt_for_new_path(options, std::move(sender));
  return std::move(receiver);
}

App::~App() {
  // Windows hold elements and listeners that may reach back into the application.
  windows_.clear();
  // Globals go while alive_ is still set, so an AsyncApp used by their destructors still finds the
  // application.
  globals_.clear();
  alive_.reset();
}

void App::close_window(Window& window) {
  if (window.busy()) {
    // A listener closing its own window: it goes once the dispatch has ended.
    Window* w = &window;
    defer([w](App& app) { app.close_window(*w); });
    return;
  }
  std::erase_if(windows_, [&](const std::unique_ptr<Window>& w) { return w.get() == &window; });
}

void App::defer(std::function<void(App&)> f) {
  effects_.push_back(DeferEffect{std::move(f)});
  // With no update open, the effect runs before this call returns; otherwise it waits for
  // end_update().
  if (update_depth_ == 0) flush_effects();
}

void App::notify(EntityId id) {
  effects_.push_back(NotifyEffect{id});
  if (update_depth_ == 0) flush_effects();
}

void App::emit_event(EntityId id, TypeTag type, std::shared_ptr<const void> event) {
  effects_.push_back(EmitEffect{id, type, std::move(event)});
  if (update_depth_ == 0) flush_effects();
}

void App::end_update() {
  // Updates nest: one inside another takes the depth 1, 2, 1, 0, and only the last step flushes.
  if (--update_depth_ == 0) flush_effects();
}

void App::note_drawn(EntityId id) {
  if (drawing_window_ != nullptr) drawing_window_->note_drawn(id);
}

Subscription App::add_subscriber(EntityId entity, TypeTag event,
                                 std::function<bool(const void*, App&)> callback) {
  auto entry = std::make_shared<detail::SubscriberEntry>();
  entry->event = event;
  entry->callback = std::move(callback);
  subscribers_->by_entity[entity].push_back(entry);
  // The table and the returned Subscription share the entry, so discarding the result ends the
  // subscription at once.
  return Subscription(subscribers_, entity, std::move(entry));
}

void App::call_subscribers(EntityId id, TypeTag type, const void* event) {
  auto it = subscribers_->by_entity.find(id);
  if (it == subscribers_->by_entity.end()) return;
  // Callbacks may add or end subscriptions: walk a copy.
  const std::vector<std::shared_ptr<detail::SubscriberEntry>> entries = it->second;
  for (const auto& e : entries) {
    // Observers are stored with a null event type and notifications pass null, so the one
    // comparison separates them from typed events.
    if (!e->alive || e->event != type) continue;
    if (!e->callback(event, *this)) {
      e->alive = false;
      // Looked up afresh, since the callback may have changed the table and invalidated the
      // earlier iterator.
      auto again = subscribers_->by_entity.find(id);
      if (again != subscribers_->by_entity.end()) std::erase(again->second, e);
    }
  }
}

void App::forget_subscribers(EntityId id) {
  auto it = subscribers_->by_entity.find(id);
  if (it == subscribers_->by_entity.end()) return;
  for (auto& e : it->second) e->alive = false;
  subscribers_->by_entity.erase(it);
}

void App::forget_released() {
  if (released_->released.empty()) return;
  std::vector<EntityId> ids;
  // Swapped out first: destroying callbacks below can release more entities, which then append to
  // the fresh list instead of the one being walked.
  ids.swap(released_->released);
  for (EntityId id : ids) {
    auto it = subscribers_->by_entity.find(id);
    if (it == subscribers_->by_entity.end()) continue;
    for (auto& e : it->second) e->alive = false;
    subscribers_->by_entity.erase(it);
  }
}

void App::flush_effects() {
  if (flushing_) return;
  flushing_ = true;
  ++update_depth_;  // effects run inside one update cycle; their own effects join the queue
  while (!effects_.empty()) {
    Effect effect = std::move(effects_.front());
    // The effect is moved out and popped before it runs, as its handlers may append to the queue.
    effects_.pop_front();
    if (auto* n = std::get_if<NotifyEffect>(&effect)) {
      for (auto& w : windows_) w->entity_notified(n->id);
      call_subscribers(n->id, nullptr, nullptr);
    } else if (auto* e = std::get_if<EmitEffect>(&effect)) {
      call_subscribers(e->id, e->type, e->event.get());
    } else if (auto* d = std::get_if<DeferEffect>(&effect)) {
      d->f(*this);
    }
    forget_released();
  }
  forget_released();
  --update_depth_;
  flushing_ = false;
}

bool App::dispatch_global_action(const AnyAction& action) {
  bool handled = false;
  for (std::size_t i = 0; i < global_actions_.size(); ++i) {
    if (global_actions_[i].type != action.type()) continue;
    // Indexing and a copied handler keep this valid when a handler registers another and the
    // vector reallocates. Every match runs, including one added during the loop.
    auto handler = global_actions_[i].handler;
    handler(action, *this);
    handled = true;
  }
  return handled;
}

}  // namespace marvek::ui
