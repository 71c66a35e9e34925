/*
 * Hands out frame memory by moving an offset through a list of chunks, and keeps a per-thread
 * pointer to the arena in use. A reset rewinds to the first chunk without freeing any, so pointers
 * and views from before it must no longer be used.
 */
#include "ui/arena.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace marvek::ui {

namespace detail {

void fatal(const char* what) {
  std::fprintf(stderr, "marvek::ui: %s\n", what);
  std::abort();
}

}  // namespace detail

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
thread_local FrameArena* t_current = nullptr;

}  // namespace

FrameArena::~FrameArena() { reset(); }

void* FrameArena::allocate(std::size_t size, std::size_t align) {
  while (true) {
    if (chunk_index_ < chunks_.size()) {
      Chunk& chunk = chunks_[chunk_index_];
      const auto base = reinterpret_cast<std::uintptr_t>(chunk.data.get());
      // Rounds the address up to a multiple of align, which must be a power of two: 13 with align
      // 8 gives (13 + 7) & ~7 = 16.
      const std::uintptr_t aligned = (base + offset_ + align - 1) & ~(align - 1);
      const std::size_t start = aligned - base;
      if (start + size <= chunk.size) {
        offset_ = start + size;
        return chunk.data.get() + start;
      }
      ++chunk_index_;
      offset_ = 0;
      continue;
    }
    // The extra align bytes leave room for the rounding, so the next pass of the loop always fits.
    const std::size_t want = std::max(kChunkSize, size + align);
    chunks_.push_back({std::make_unique<std::byte[]>(want), want});
    chunk_index_ = chunks_.size() - 1;
    offset_ = 0;
  }
}

std::string_view FrameArena::copy(std::string_view text) {
  if (text.empty()) return {};
  char* p = static_cast<char*>(allocate(text.size(), 1));
  std::memcpy(p, text.data(), text.size());
  return {p, text.size()};
}

void FrameArena::reset() {
  for (auto it = destructors_.rbegin(); it != destructors_.rend(); ++it) it->destroy(it->object);
  destructors_.clear();
  chunk_index_ = 0;
  offset_ = 0;
}

std::size_t FrameArena::bytes_used() const {
  std::size_t used = 0;
  // Chunks already passed count in full, including tails left unused.
  for (std::size_t i = 0; i < chunk_index_ && i < chunks_.size(); ++i) used += chunks_[i].size;
  return used + offset_;
}

FrameArena& current_arena() {
  if (t_current == nullptr) detail::fatal("elements built outside a frame (no arena in scope)");
  return *t_current;
}

bool has_current_arena() { return t_current != nullptr; }

ArenaScope::ArenaScope(FrameArena& arena) : previous_(t_current) { t_current = &arena; }
ArenaScope::~ArenaScope() { t_current = previous_; }

}  // namespace marvek::ui
