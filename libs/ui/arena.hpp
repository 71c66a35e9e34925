#pragma once

// The frame arena: elements, their texts and their listeners are rebuilt every frame, so they
// live in a bump allocator that is emptied, not freed, when the next frame starts. Once its
// chunks are warm a frame allocates nothing per element.

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace marvek::ui {

namespace detail {
[[noreturn]] void fatal(const char* what);
}

class FrameArena {
 public:
  FrameArena() = default;
  FrameArena(const FrameArena&) = delete;
  FrameArena& operator=(const FrameArena&) = delete;
  ~FrameArena();

  void* allocate(std::size_t size, std::size_t align);

  template <class T, class... Args>
  T* make(Args&&... args) {
    void* p = allocate(sizeof(T), alignof(T));
    T* obj = new (p) T(std::forward<Args>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      destructors_.push_back({obj, [](void* o) { static_cast<T*>(o)->~T(); }});
    }
    return obj;
  }

  std::string_view copy(std::string_view text);

  // Runs the destructors of everything made since the last reset, newest first, and makes the
  // chunks available again.
  void reset();

  std::size_t bytes_used() const;

 private:
  struct Chunk {
    std::unique_ptr<std::byte[]> data;
    std::size_t size = 0;
  };
  struct Destructor {
    void* object;
    void (*destroy)(void*);
  };
  std::vector<Chunk> chunks_;
  std::size_t chunk_index_ = 0;
  std::size_t offset_ = 0;
  std::vector<Destructor> destructors_;
};

// The arena that element builders allocate from: the window sets it while a frame is built.
FrameArena& current_arena();
bool has_current_arena();

class ArenaScope {
 public:
  explicit ArenaScope(FrameArena& arena);
  ~ArenaScope();
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;

 private:
  FrameArena* previous_;
};

// A callable stored in the current arena: listeners capture weak handles and small records, which
// would overflow std::function's inline buffer and allocate per element.
template <class Sig>
class ArenaFn;

template <class R, class... Args>
class ArenaFn<R(Args...)> {
 public:
  ArenaFn() = default;
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, ArenaFn>)
      ArenaFn(F&& f)  // NOLINT(google-explicit-constructor): listeners are passed as lambdas
      : object_(current_arena().make<std::decay_t<F>>(std::forward<F>(f))),
        invoke_([](void* o, Args... args) -> R {
          return (*static_cast<std::decay_t<F>*>(o))(std::forward<Args>(args)...);
        }) {}

  explicit operator bool() const { return invoke_ != nullptr; }
  R operator()(Args... args) const { return invoke_(object_, std::forward<Args>(args)...); }

 private:
  void* object_ = nullptr;
  R (*invoke_)(void*, Args...) = nullptr;
};

// Copies text into the current arena.
inline std::string_view arena_text(std::string_view text) { return current_arena().copy(text); }

}  // namespace marvek::ui
