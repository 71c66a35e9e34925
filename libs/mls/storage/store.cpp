/*
 * Keeps byte strings in a sorted map behind a reader-writer lock and turns the whole map into one
 * byte string and back. Buffers are wiped before they are released or reused, because a vector's
 * memory is freed with its content intact. Import builds a separate map first and swaps it in
 * under the lock only when the entire snapshot has parsed.
 */
#include "mls/storage/store.hpp"

#include <mutex>
#include <utility>

#include "base/secret.hpp"

namespace marvek::mls {

namespace {

// Big-endian, low 32 bits only: 258 becomes 00 00 01 02.
void put_u32(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

std::optional<std::uint32_t> get_u32(ByteView in, std::size_t& pos) {
  // pos never passes in.size(), so the subtraction cannot wrap.
  if (in.size() - pos < 4) return std::nullopt;
  const std::uint32_t v = (std::uint32_t{in[pos]} << 24) | (std::uint32_t{in[pos + 1]} << 16) |
                          (std::uint32_t{in[pos + 2]} << 8) | std::uint32_t{in[pos + 3]};
  pos += 4;
  return v;
}

std::optional<ByteView> get_field(ByteView in, std::size_t& pos) {
  const auto length = get_u32(in, pos);
  // The length is compared with the bytes left rather than added to pos, which rules out overflow.
  // The limit itself is allowed.
  if (!length || *length > kMaxSnapshotField || in.size() - pos < *length) return std::nullopt;
  const ByteView out = in.subspan(pos, *length);
  pos += *length;
  return out;
}

void wipe(Bytes& value) noexcept { secure_wipe(value.data(), value.size()); }

void wipe_all(std::map<Bytes, Bytes>& entries) noexcept {
  for (auto& [key, value] : entries) wipe(value);
}

}  // namespace

MemoryStore::~MemoryStore() { wipe_all(entries_); }

std::optional<Bytes> MemoryStore::get(ByteView key) const {
  const std::shared_lock lock(mutex_);
  const auto it = entries_.find(Bytes(key.begin(), key.end()));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MemoryStore::put(ByteView key, Bytes value) {
  const std::unique_lock lock(mutex_);
  const auto [it, inserted] = entries_.try_emplace(Bytes(key.begin(), key.end()));
  // Must come before the assignment: moving into the old vector may free its buffer unwiped.
  if (!inserted) wipe(it->second);
  it->second = std::move(value);
}

void MemoryStore::erase(ByteView key) {
  const std::unique_lock lock(mutex_);
  const auto it = entries_.find(Bytes(key.begin(), key.end()));
  if (it == entries_.end()) return;
  wipe(it->second);
  entries_.erase(it);
}

std::size_t MemoryStore::size() const {
  const std::shared_lock lock(mutex_);
  return entries_.size();
}

Bytes MemoryStore::export_snapshot() const {
  const std::shared_lock lock(mutex_);
  // 4 bytes of count, then 8 bytes of lengths per entry. Reserving the exact total keeps the
  // output from reallocating and leaving secrets in freed memory.
  std::size_t total = 4;
  for (const auto& [key, value] : entries_) total += 8 + key.size() + value.size();
  Bytes out;
  out.reserve(total);
  put_u32(out, entries_.size());
  // The map keeps its keys in ascending unsigned byte order, shorter prefixes first.
  for (const auto& [key, value] : entries_) {
    put_u32(out, key.size());
    out.insert(out.end(), key.begin(), key.end());
    put_u32(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
  }
  return out;
}

Result<void, GroupError> MemoryStore::import_snapshot(ByteView snapshot) {
  std::size_t pos = 0;
  const auto count = get_u32(snapshot, pos);
  if (!count || *count > kMaxSnapshotEntries) return fail(GroupError::corrupt_state());
  std::map<Bytes, Bytes> entries;
  const auto refuse = [&] {
    wipe_all(entries);
    return fail(GroupError::corrupt_state());
  };
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto key = get_field(snapshot, pos);
    if (!key) return refuse();
    const auto value = get_field(snapshot, pos);
    if (!value) return refuse();
    // A repeated key lands in the same slot, whose earlier value is wiped before being replaced.
    Bytes& slot = entries[Bytes(key->begin(), key->end())];
    wipe(slot);
    slot.assign(value->begin(), value->end());
  }
  if (pos != snapshot.size()) return refuse();
  const std::unique_lock lock(mutex_);
  entries_.swap(entries);
  // After the swap this holds the previous content.
  wipe_all(entries);
  return {};
}

}  // namespace marvek::mls
