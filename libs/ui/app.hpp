#pragma once

// The application and its entities.
//
// An entity is a value owned by the application and changed only through update(), which gives
// the closure exclusive access on the UI thread. notify() tells observers (and the windows that
// drew the entity) that it changed; emit() sends a typed event to subscribers. Tasks, listeners
// and callbacks keep a WeakEntity, whose update() yields "entity released" once it is gone.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "ui/action.hpp"
#include "ui/arena.hpp"
#include "ui/executor.hpp"
#include "ui/focus.hpp"
#include "ui/platform/platform.hpp"
#include "ui/task.hpp"
#include "ui/text_system.hpp"
#include "ui/type_tag.hpp"
#include "ui/ui_error.hpp"

namespace marvek::ui {

class App;
class Window;
template <class T>
class Entity;
template <class T>
class WeakEntity;
template <class T>
class Context;

using EntityId = std::uint64_t;

namespace detail {

struct ReleaseQueue {
  std::vector<EntityId> released;
};

class EntityCellBase {
 public:
  EntityCellBase(EntityId entity, std::weak_ptr<ReleaseQueue> queue)
      : id(entity), queue_(std::move(queue)) {}
  EntityCellBase(const EntityCellBase&) = delete;
  EntityCellBase& operator=(const EntityCellBase&) = delete;
  virtual ~EntityCellBase() {
    if (auto q = queue_.lock()) q->released.push_back(id);
  }
  const EntityId id;
  bool leased = false;
  // Tasks bound to the entity (Context::spawn_bound), cancelled with it.
  std::vector<Task<void>> bound_tasks;

 private:
  std::weak_ptr<ReleaseQueue> queue_;
};

template <class T>
class EntityCell final : public EntityCellBase {
 public:
  using EntityCellBase::EntityCellBase;
  std::optional<T> value;
};

struct SubscriberEntry {
  TypeTag event = nullptr;  // null for observers
  // Returns whether the subscription stays.
  std::function<bool(const void* event, App& app)> callback;
  bool alive = true;
};

struct Subscribers {
  std::unordered_map<EntityId, std::vector<std::shared_ptr<SubscriberEntry>>> by_entity;
};

struct AppAlive {};

}  // namespace detail

// Ends a subscription when dropped.
class Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<detail::Subscribers> set, EntityId entity,
               std::shared_ptr<detail::SubscriberEntry> entry)
      : set_(std::move(set)), entity_(entity), entry_(std::move(entry)) {}
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      cancel();
      set_ = std::move(o.set_);
      entity_ = o.entity_;
      entry_ = std::move(o.entry_);
    }
    return *this;
  }
  ~Subscription() { cancel(); }

  // Keeps the subscription for as long as the entities it ties live.
  void detach() { entry_.reset(); }

 private:
  void cancel();
  std::weak_ptr<detail::Subscribers> set_;
  EntityId entity_ = 0;
  std::shared_ptr<detail::SubscriberEntry> entry_;
};

// A handle to the application for tasks: every use checks that the application still exists.
class AsyncApp {
 public:
  explicit AsyncApp(App& app);
  App* app() const;  // null once the application is gone

  template <class T, class F>
  auto update(const WeakEntity<T>& entity, F&& f) const
      -> Result<std::invoke_result_t<F&, T&, Context<T>&>, UiError>;

 private:
  App* app_;
  std::weak_ptr<detail::AppAlive> alive_;
};

template <class T>
class Entity {
 public:
  Entity() = default;
  EntityId id() const { return cell_ ? cell_->id : 0; }
  explicit operator bool() const { return cell_ != nullptr; }
  WeakEntity<T> downgrade() const;

  const T& read(App& app) const;
  // Runs f(T&, Context<T>&) with exclusive access and returns its result.
  template <class F>
  decltype(auto) update(App& app, F&& f) const;

  friend bool operator==(const Entity& a, const Entity& b) { return a.cell_ == b.cell_; }

 private:
  explicit Entity(std::shared_ptr<detail::EntityCell<T>> cell) : cell_(std::move(cell)) {}
  friend class App;
  friend class WeakEntity<T>;
  friend class Context<T>;
  friend class AnyView;
  std::shared_ptr<detail::EntityCell<T>> cell_;
};

template <class T>
class WeakEntity {
 public:
  WeakEntity() = default;
  EntityId id() const { return id_; }
  std::optional<Entity<T>> upgrade() const {
    auto cell = cell_.lock();
    if (!cell) return std::nullopt;
    return Entity<T>(std::move(cell));
  }
  // As Entity::update, or "entity released" when the entity is gone.
  template <class F>
  auto update(App& app, F&& f) const -> Result<std::invoke_result_t<F&, T&, Context<T>&>, UiError> {
    using R = std::invoke_result_t<F&, T&, Context<T>&>;
    auto entity = upgrade();
    if (!entity) return fail(UiError::entity_released());
    if constexpr (std::is_void_v<R>) {
      entity->update(app, f);
      return {};
    } else {
      return entity->update(app, f);
    }
  }
  friend bool operator==(const WeakEntity& a, const WeakEntity& b) { return a.id_ == b.id_; }

 private:
  friend class Entity<T>;
  std::weak_ptr<detail::EntityCell<T>> cell_;
  EntityId id_ = 0;
};

template <class T>
WeakEntity<T> Entity<T>::downgrade() const {
  WeakEntity<T> w;
  w.cell_ = cell_;
  w.id_ = id();
  return w;
}

struct WindowOptions {
  Size size{1024, 768};
  float zoom = 1;
};

class App {
 public:
  // Without a platform, the application keeps a RecordingPlatform of its own.
  App(Executor& executor, std::shared_ptr<TextSystem> text_system,
      std::shared_ptr<Platform> platform = nullptr);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Executor& executor() const { return *executor_; }
  Instant now() const { return executor_->now(); }
  TextSystem& text_system() const { return *text_system_; }

  // --- platform services
  Platform& platform() const { return *platform_; }
  // Puts a platform that wraps the current one in its place (`wrap` gets the current one and
  // may keep it). Before any use of the platform is held on to, e.g. before windows open.
  void wrap_platform(
      const std::function<std::shared_ptr<Platform>(std::shared_ptr<Platform>)>& wrap);
  void write_to_clipboard(ClipboardItem item) { platform_->write_clipboard(std::move(item)); }
  std::optional<ClipboardItem> read_from_clipboard() { return platform_->read_clipboard(); }
  void write_to_primary(std::string text) { platform_->write_primary(std::move(text)); }
  std::optional<std::string> read_from_primary() { return platform_->read_primary(); }
  // The answer arrives on the receiver (co_await it in a task): nullopt when the picker went
  // away without one.
  PathsReceiver prompt_for_paths(const OpenPickerOptions& options);
  PathReceiver prompt_for_new_path(const SavePickerOptions& options);
  bool open_url(std::string_view url) { return platform_->open_url(url); }
  BackgroundExecutor& background_executor() const { return platform_->background_executor(); }
  // Runs f() on the background executor; the task (on the UI executor) gives its result, or
  // nullopt when the work was dropped unrun. f must not touch entities.
  template <class F>
  auto background_spawn(F f);

  // --- globals: one value per type, owned by the application
  template <class G>
  void set_global(G value) {
    globals_[type_tag<G>()] = std::make_shared<G>(std::move(value));
  }
  template <class G>
  bool has_global() const {
    return globals_.contains(type_tag<G>());
  }
  template <class G>
  G* try_global() const {
    auto it = globals_.find(type_tag<G>());
    return it == globals_.end() ? nullptr : static_cast<G*>(it->second.get());
  }
  // The global, which must have been set.
  template <class G>
  G& global() const {
    G* g = try_global<G>();
    if (g == nullptr) detail::fatal("use of a global that was never set");
    return *g;
  }
  // The global, set to G{} first when absent.
  template <class G>
  G& global_or_default() {
    if (!has_global<G>()) set_global<G>(G{});
    return global<G>();
  }
  template <class G>
  void remove_global() {
    globals_.erase(type_tag<G>());
  }

  // build(Context<T>&) -> T; the context already names the new entity.
  template <class T, class Build>
  Entity<T> new_entity(Build&& build);

  // build(Window&, App&) -> Entity<V>, the root view; V has
  // AnyElement render(Window&, Context<V>&).
  template <class V, class Build>
  Window& open_window(const WindowOptions& options, Build&& build);
  const std::vector<std::unique_ptr<Window>>& windows() const { return windows_; }
  void close_window(Window& window);

  Keymap& keymap() { return keymap_; }
  ActionRegistry& action_registry() { return actions_; }
  // A handler of actions that nothing along the focus path handled.
  template <ActionType A, class F>
  void on_action(F f) {
    global_actions_.push_back(
        {action_type_id<A>(),
         [f = std::move(f)](const AnyAction& a, App& app) { f(*a.as<A>(), app); }});
  }

  FocusHandle focus_handle() { return FocusHandle(focus_map_); }
  const detail::FocusMap& focus_map() const { return *focus_map_; }

  // Runs after the current update or event dispatch has ended.
  void defer(std::function<void(App&)> f);

  // f(Entity<U>, App&) whenever `entity` notifies.
  template <class U, class F>
  Subscription observe(const Entity<U>& entity, F f);
  // f(Entity<U>, const E&, App&) whenever `entity` emits an E.
  template <class E, class U, class F>
  Subscription subscribe(const Entity<U>& entity, F f);

  // f(AsyncApp) -> Task<R>, run on the executor. The callable lives as long as the task, so it
  // may capture.
  template <class F>
  auto spawn(F f);

  // Framework internals, used by the entity templates and the window.
  void notify(EntityId id);
  void emit_event(EntityId id, TypeTag type, std::shared_ptr<const void> event);
  void begin_update() { ++update_depth_; }
  void end_update();
  void note_drawn(EntityId id);
  Window* drawing_window() const { return drawing_window_; }
  void set_drawing_window(Window* w) { drawing_window_ = w; }
  bool dispatch_global_action(const AnyAction& action);
  Subscription add_subscriber(EntityId entity, TypeTag event,
                              std::function<bool(const void*, App&)> callback);
  std::shared_ptr<detail::AppAlive> alive_token() const { return alive_; }
  // An id from the entities' numbering for something that is not an entity (a window), so
  // that it can be subscribed to.
  EntityId reserve_entity_id() { return next_entity_++; }
  // Ends every subscription to `id` at once.
  void forget_subscribers(EntityId id);

 private:
  struct NotifyEffect {
    EntityId id;
  };
  struct EmitEffect {
    EntityId id;
    TypeTag type;
    std::shared_ptr<const void> event;
  };
  struct DeferEffect {
    std::function<void(App&)> f;
  };
  using Effect = std::variant<NotifyEffect, EmitEffect, DeferEffect>;
  struct GlobalAction {
    ActionTypeId type;
    std::function<void(const AnyAction&, App&)> handler;
  };

  void flush_effects();
  void call_subscribers(EntityId id, TypeTag type, const void* event);
  void forget_released();

  Executor* executor_;
  std::shared_ptr<TextSystem> text_system_;
  std::shared_ptr<Platform> platform_;
  std::unordered_map<TypeTag, std::shared_ptr<void>> globals_;
  std::shared_ptr<detail::AppAlive> alive_ = std::make_shared<detail::AppAlive>();
  std::shared_ptr<detail::ReleaseQueue> released_ = std::make_shared<detail::ReleaseQueue>();
  std::shared_ptr<detail::Subscribers> subscribers_ = std::make_shared<detail::Subscribers>();
  std::shared_ptr<detail::FocusMap> focus_map_ = std::make_shared<detail::FocusMap>();
  EntityId next_entity_ = 1;
  int update_depth_ = 0;
  bool flushing_ = false;
  std::deque<Effect> effects_;
  std::vector<std::unique_ptr<Window>> windows_;
  Window* drawing_window_ = nullptr;
  Keymap keymap_;
  ActionRegistry actions_;
  std::vector<GlobalAction> global_actions_;
};

namespace detail {

template <class>
inline constexpr bool kNotAListener = false;

// Calls a listener of an entity with what it takes of (self, event, window, context).
template <class T, class F, class E>
void call_listener(const F& f, T& self, const E& event, Window& window, Context<T>& cx) {
  if constexpr (std::is_invocable_v<const F&, T&, const E&, Window&, Context<T>&>) {
    f(self, event, window, cx);
  } else if constexpr (std::is_invocable_v<const F&, T&, const E&, Context<T>&>) {
    f(self, event, cx);
  } else if constexpr (std::is_invocable_v<const F&, T&, const E&>) {
    f(self, event);
  } else if constexpr (std::is_invocable_v<const F&, T&, Window&, Context<T>&>) {
    f(self, window, cx);
  } else if constexpr (std::is_invocable_v<const F&, T&, Context<T>&>) {
    f(self, cx);
  } else if constexpr (std::is_invocable_v<const F&, T&>) {
    f(self);
  } else {
    static_assert(kNotAListener<E>, "not a listener of this entity for this event");
  }
}

}  // namespace detail

// The context of one entity inside its update or render: the application, plus what concerns
// this entity. Converts to App&.
template <class T>
class Context {
 public:
  Context(App& app, std::shared_ptr<detail::EntityCell<T>> cell)
      : app_(app), cell_(std::move(cell)) {}

  App& app() const { return app_; }
  operator App&() const { return app_; }  // NOLINT(google-explicit-constructor)

  EntityId entity_id() const { return cell_->id; }
  Entity<T> entity() const { return Entity<T>(cell_); }
  WeakEntity<T> weak_entity() const { return Entity<T>(cell_).downgrade(); }
  Instant now() const { return app_.now(); }
  FocusHandle focus_handle() const { return app_.focus_handle(); }

  void notify() const { app_.notify(cell_->id); }
  template <class E>
  void emit(E event) const {
    app_.emit_event(cell_->id, type_tag<E>(), std::make_shared<const E>(std::move(event)));
  }

  // f(T&, Entity<U>, Context<T>&) when `other` notifies, while this entity lives.
  template <class U, class F>
  Subscription observe(const Entity<U>& other, F f) const {
    WeakEntity<T> self = weak_entity();
    WeakEntity<U> source = other.downgrade();
    return app_.add_subscriber(
        other.id(), nullptr, [self, source, f = std::move(f)](const void*, App& app) {
          auto o = source.upgrade();
          if (!o) return false;
          return self.update(app, [&](T& t, Context<T>& cx) { f(t, *o, cx); }).has_value();
        });
  }
  // f(T&, Entity<U>, const E&, Context<T>&) when `other` emits an E, while this entity lives.
  template <class E, class U, class F>
  Subscription subscribe(const Entity<U>& other, F f) const {
    WeakEntity<T> self = weak_entity();
    WeakEntity<U> source = other.downgrade();
    return app_.add_subscriber(
        other.id(), type_tag<E>(), [self, source, f = std::move(f)](const void* e, App& app) {
          auto o = source.upgrade();
          if (!o) return false;
          return self
              .update(app, [&](T& t, Context<T>& cx) { f(t, *o, *static_cast<const E*>(e), cx); })
              .has_value();
        });
  }

  // A listener for element events that runs f inside an update of this entity, and does
  // nothing once the entity is gone. f takes (T&, const Event&, Window&, Context<T>&), or
  // leaves out what it does not need: (T&, const Event&, Context<T>&), (T&, const Event&),
  // (T&, Window&, Context<T>&), (T&, Context<T>&) or (T&).
  template <class F>
  auto listener(F f) const {
    return [weak = weak_entity(), f = std::move(f)](const auto& event, Window& window, App& app) {
      (void)weak.update(
          app, [&](T& self, Context<T>& cx) { detail::call_listener(f, self, event, window, cx); });
    };
  }

  // f(WeakEntity<T>, AsyncApp) -> Task<R>, run on the executor; f may capture.
  template <class F>
  auto spawn(F f) const;
  // As spawn, for a task that lives no longer than this entity: the entity keeps it, and it is
  // cancelled when the entity is released. f returns Task<void>.
  template <class F>
  void spawn_bound(F f) const;

 private:
  App& app_;
  std::shared_ptr<detail::EntityCell<T>> cell_;
};

namespace detail {

// Runs f(args...) with f kept in this coroutine's frame, so its captures outlive the task.
template <class R, class F, class... Args>
Task<R> own_and_run_value(F f, Args... args) {
  co_return co_await f(std::move(args)...);
}
template <class F, class... Args>
Task<void> own_and_run_void(F f, Args... args) {
  co_await f(std::move(args)...);
}

template <class TaskT>
struct TaskResult;
template <class R>
struct TaskResult<Task<R>> {
  using type = R;
};

template <class F, class... Args>
auto run_owned(F f, Args... args) {
  using R = typename TaskResult<std::invoke_result_t<F&, Args...>>::type;
  if constexpr (std::is_void_v<R>) {
    return own_and_run_void(std::move(f), std::move(args)...);
  } else {
    return own_and_run_value<R>(std::move(f), std::move(args)...);
  }
}

}  // namespace detail

template <class T>
template <class F>
auto Context<T>::spawn(F f) const {
  return ui::spawn(app_.executor(), detail::run_owned(std::move(f), weak_entity(), AsyncApp(app_)));
}

template <class T>
template <class F>
void Context<T>::spawn_bound(F f) const {
  auto& tasks = cell_->bound_tasks;
  // Tasks that have ended go first, so a long-lived entity does not pile them up.
  std::erase_if(tasks, [](const Task<void>& t) { return t.done(); });
  tasks.push_back(spawn(std::move(f)));
}

template <class F>
auto App::spawn(F f) {
  return ui::spawn(*executor_, detail::run_owned(std::move(f), AsyncApp(*this)));
}

namespace detail {

template <class R, class F>
Task<std::optional<R>> run_in_background(BackgroundExecutor& background, F f) {
  auto [sender, receiver] = Oneshot<R>::make();
  // The pool may copy its work: share the move-only parts.
  auto held =
      std::make_shared<std::pair<typename Oneshot<R>::Sender, F>>(std::move(sender), std::move(f));
  background.post([held] {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      held->second();
      std::move(held->first).send(std::monostate{});
    } else {
      std::move(held->first).send(held->second());
    }
  });
  held.reset();
  co_return co_await receiver;
}

}  // namespace detail

template <class F>
auto App::background_spawn(F f) {
  using R0 = std::invoke_result_t<F&>;
  using R = std::conditional_t<std::is_void_v<R0>, std::monostate, R0>;
  return ui::spawn(*executor_, detail::run_in_background<R>(background_executor(), std::move(f)));
}

template <class T>
const T& Entity<T>::read(App& app) const {
  if (!cell_ || !cell_->value) detail::fatal("read of an entity that is not built");
  if (cell_->leased) detail::fatal("read of an entity while it is being updated");
  app.note_drawn(cell_->id);
  return *cell_->value;
}

template <class T>
template <class F>
decltype(auto) Entity<T>::update(App& app, F&& f) const {
  std::shared_ptr<detail::EntityCell<T>> cell = cell_;  // alive until the update ends
  if (!cell || !cell->value) detail::fatal("update of an entity that is not built");
  if (cell->leased) detail::fatal("update of an entity that is already being updated");
  cell->leased = true;
  app.begin_update();
  struct Release {
    detail::EntityCell<T>& cell;
    App& app;
    ~Release() {
      cell.leased = false;
      app.end_update();
    }
  } release{*cell, app};
  app.note_drawn(cell->id);
  Context<T> cx(app, cell);
  return std::forward<F>(f)(*cell->value, cx);
}

template <class T, class Build>
Entity<T> App::new_entity(Build&& build) {
  auto cell = std::make_shared<detail::EntityCell<T>>(next_entity_++, released_);
  begin_update();
  {
    cell->leased = true;
    Context<T> cx(*this, cell);
    cell->value.emplace(std::forward<Build>(build)(cx));
    cell->leased = false;
  }
  end_update();
  return Entity<T>(std::move(cell));
}

template <class U, class F>
Subscription App::observe(const Entity<U>& entity, F f) {
  WeakEntity<U> source = entity.downgrade();
  return add_subscriber(entity.id(), nullptr, [source, f = std::move(f)](const void*, App& app) {
    auto o = source.upgrade();
    if (!o) return false;
    f(*o, app);
    return true;
  });
}

template <class E, class U, class F>
Subscription App::subscribe(const Entity<U>& entity, F f) {
  WeakEntity<U> source = entity.downgrade();
  return add_subscriber(entity.id(), type_tag<E>(),
                        [source, f = std::move(f)](const void* e, App& app) {
                          auto o = source.upgrade();
                          if (!o) return false;
                          f(*o, *static_cast<const E*>(e), app);
                          return true;
                        });
}

template <class T, class F>
auto AsyncApp::update(const WeakEntity<T>& entity, F&& f) const
    -> Result<std::invoke_result_t<F&, T&, Context<T>&>, UiError> {
  if (alive_.expired()) return fail(UiError::app_gone());
  return entity.update(*app_, std::forward<F>(f));
}

}  // namespace marvek::ui
