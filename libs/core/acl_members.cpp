// Registered user ids are small consecutive numbers: a list whose values lie close together is
// marked in a table over its value range, which sorts, removes duplicates and compares in one pass
// over the ids. Spread-out lists are compared through a small open-addressing hash set of one of
// them, and sorted with a least-significant-digit radix sort with one pass for each byte in which
// the ids differ. The hash set counts its probes; ids chosen to collide make it give up and
// compare sorted copies instead, so no list costs more than a sort of it.

#include "core/acl_members.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>

namespace marvek::core::admin {

namespace {

struct IdRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
};

// Four lanes at a time (GCC/clang vector extensions, plain SSE2 on x86-64). SSE2 compares only
// signed lanes, so the ids are biased by 2^31 to keep their order.
using Lanes = std::int32_t __attribute__((vector_size(16)));

IdRange range_of(std::span<const std::uint32_t> ids) {
  const std::uint32_t* p = ids.data();
  const std::size_t n = ids.size();
  constexpr std::int32_t kBias = INT32_MIN;
  const auto biased = [](std::uint32_t id) { return static_cast<std::int32_t>(id ^ 0x80000000u); };
  std::int32_t lo = biased(p[0]);
  std::int32_t hi = lo;
  std::size_t i = 0;
  if (n >= 8) {
    Lanes vlo = {lo, lo, lo, lo};
    Lanes vhi = vlo;
    const Lanes bias = {kBias, kBias, kBias, kBias};
    for (; i + 4 <= n; i += 4) {
      Lanes x;
      std::memcpy(&x, p + i, sizeof x);
      x ^= bias;
      const Lanes below = x < vlo;
      vlo = (x & below) | (vlo & ~below);
      const Lanes above = x > vhi;
      vhi = (x & above) | (vhi & ~above);
    }
    for (int k = 0; k < 4; ++k) {
      lo = std::min(lo, vlo[k]);
      hi = std::max(hi, vhi[k]);
    }
  }
  for (; i < n; ++i) {
    lo = std::min(lo, biased(p[i]));
    hi = std::max(hi, biased(p[i]));
  }
  return {static_cast<std::uint32_t>(lo) ^ 0x80000000u,
          static_cast<std::uint32_t>(hi) ^ 0x80000000u};
}

// Whether a table of one byte per value in the range costs no more than twice the ids
// themselves.
bool dense(IdRange r, std::size_t n) {
  return static_cast<std::uint64_t>(r.max - r.min) < 8 * static_cast<std::uint64_t>(n);
}

// A zeroed table of one byte per value from r.min to r.max, padded to whole words for
// read_marks, with at least one byte to spare past r.max.
std::uint8_t* clear_table(std::vector<std::uint8_t>& table, IdRange r) {
  table.assign(((static_cast<std::size_t>(r.max - r.min) >> 3) + 1) * 8 + 8, 0);
  return table.data();
}

// Plain stores, no read-modify-write: ids in random order would otherwise wait on each other's
// updates of a shared word.
void mark_ids(std::span<const std::uint32_t> ids, std::uint32_t min, std::uint8_t* table) {
  const std::uint32_t* p = ids.data();
  const std::size_t n = ids.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    table[p[i] - min] = 1;
    table[p[i + 1] - min] = 1;
    table[p[i + 2] - min] = 1;
    table[p[i + 3] - min] = 1;
  }
  for (; i < n; ++i) table[p[i] - min] = 1;
}

// The same for ids that may lie outside the range: those mark the byte at `spare`.
void mark_clamped(std::span<const std::uint32_t> ids, std::uint32_t min, std::uint32_t spare,
                  std::uint8_t* table) {
  const std::uint32_t* p = ids.data();
  const std::size_t n = ids.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    table[std::min(p[i] - min, spare)] = 1;
    table[std::min(p[i + 1] - min, spare)] = 1;
    table[std::min(p[i + 2] - min, spare)] = 1;
    table[std::min(p[i + 3] - min, spare)] = 1;
  }
  for (; i < n; ++i) table[std::min(p[i] - min, spare)] = 1;
}

// The marked ids in ascending order, written from `out`; returns how many. Reads eight marks at a
// time, the lowest-addressed in the lowest bits.
static_assert(std::endian::native == std::endian::little);
std::size_t read_marks(std::span<const std::uint8_t> seen, std::uint32_t min, std::uint32_t* out) {
  std::uint32_t* p = out;
  for (std::size_t i = 0; i + 8 <= seen.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, seen.data() + i, 8);
    while (word != 0) {
      const int bit = std::countr_zero(word);
      *p++ = min + static_cast<std::uint32_t>(i) + static_cast<std::uint32_t>(bit >> 3);
      word &= word - 1;
    }
  }
  return static_cast<std::size_t>(p - out);
}

// Ascending order, duplicates kept. All byte histograms come from one pass; a byte in which every
// id agrees needs no pass of its own.
void radix_sort(std::vector<std::uint32_t>& ids, std::vector<std::uint32_t>& scratch) {
  const std::size_t n = ids.size();
  std::array<std::array<std::uint32_t, 256>, 4> start{};
  for (const std::uint32_t id : ids) {
    ++start[0][id & 0xFF];
    ++start[1][(id >> 8) & 0xFF];
    ++start[2][(id >> 16) & 0xFF];
    ++start[3][id >> 24];
  }
  scratch.resize(n);
  std::uint32_t* from = ids.data();
  std::uint32_t* to = scratch.data();
  for (int byte = 0; byte < 4; ++byte) {
    std::array<std::uint32_t, 256>& offsets = start[static_cast<std::size_t>(byte)];
    const int shift = byte * 8;
    if (offsets[(from[0] >> shift) & 0xFF] == n) continue;
    std::uint32_t offset = 0;
    for (std::uint32_t& c : offsets) {
      const std::uint32_t count = c;
      c = offset;
      offset += count;
    }
    for (std::size_t i = 0; i < n; ++i) to[offsets[(from[i] >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != ids.data()) std::copy(from, from + n, ids.data());
}

// Branch-free within blocks so that the common case, a list already in order, runs at memory
// speed.
bool strictly_ascending(std::span<const std::uint32_t> ids) {
  const std::size_t n = ids.size();
  if (n < 2) return true;
  const std::uint32_t* p = ids.data();
  std::size_t i = 0;
  for (; i + 64 < n; i += 64) {
    unsigned bad = 0;
    for (std::size_t k = 0; k < 64; ++k) bad |= p[i + k] >= p[i + k + 1] ? 1u : 0u;
    if (bad != 0) return false;
  }
  for (; i + 1 < n; ++i) {
    if (p[i] >= p[i + 1]) return false;
  }
  return true;
}

// Close-together lists: a's ids are marked in one table, b's in another, and the tables must
// match. An id of b outside a's range lands on the spare byte past the range, which a never marks.
bool same_dense(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, IdRange r,
                MemberScratch& scratch) {
  mark_ids(a, r.min, clear_table(scratch.seen, r));
  std::uint8_t* other = clear_table(scratch.other_seen, r);
  mark_clamped(b, r.min, r.max - r.min + 1, other);
  return std::memcmp(scratch.seen.data(), other, scratch.seen.size()) == 0;
}

enum class Verdict : std::uint8_t { Same, Different, GaveUp };

// Spread-out lists: a's ids go into an open-addressing set (linear probing, at most half full,
// 0 marks a free slot and the id 0 is tracked on its own); each id of b must be found there, and
// every id of a must have been found. Multiplicative hashing keeps runs of consecutive or evenly
// spaced ids apart.
constexpr std::size_t kSlotsPerId = 2;

Verdict same_hashed(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                    MemberScratch& scratch) {
  const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, kSlotsPerId * a.size()));
  const int shift = 64 - std::countr_zero(capacity);
  const std::size_t mask = capacity - 1;
  const auto home = [shift](std::uint32_t id) {
    return static_cast<std::size_t>((id * std::uint64_t{0x9E3779B97F4A7C15}) >> shift);
  };
  // Linear probing averages well under one extra probe per id at this load; this many means ids
  // that were picked to collide.
  std::size_t budget = 4 * (a.size() + b.size()) + 64;

  scratch.slots.assign(capacity, 0);
  scratch.seen.assign(capacity, 0);  // which slots b found
  std::uint32_t* slots = scratch.slots.data();
  std::uint8_t* found = scratch.seen.data();
  bool zero_in_a = false;
  std::size_t distinct = 0;
  for (const std::uint32_t id : a) {
    if (id == 0) {
      zero_in_a = true;
      continue;
    }
    std::size_t i = home(id);
    while (slots[i] != 0 && slots[i] != id) {
      i = (i + 1) & mask;
      if (--budget == 0) return Verdict::GaveUp;
    }
    if (slots[i] == 0) {
      slots[i] = id;
      ++distinct;
    }
  }
  bool zero_in_b = false;
  for (const std::uint32_t id : b) {
    if (id == 0) {
      if (!zero_in_a) return Verdict::Different;
      zero_in_b = true;
      continue;
    }
    std::size_t i = home(id);
    while (slots[i] != id) {
      if (slots[i] == 0) return Verdict::Different;
      i = (i + 1) & mask;
      if (--budget == 0) return Verdict::GaveUp;
    }
    found[i] = 1;
  }
  if (zero_in_a != zero_in_b) return Verdict::Different;
  // Eight found marks (0 or 1) per word; capacity is a multiple of eight.
  std::size_t hits = 0;
  for (std::size_t i = 0; i < capacity; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, found + i, 8);
    hits += static_cast<std::size_t>(std::popcount(word));
  }
  return hits == distinct ? Verdict::Same : Verdict::Different;
}

// The ids as a sorted set: the list itself when it is one already, else a sorted copy in `copy`.
std::span<const std::uint32_t> as_set(std::span<const std::uint32_t> ids,
                                      std::vector<std::uint32_t>& copy, MemberScratch& scratch) {
  if (strictly_ascending(ids)) return ids;
  copy.assign(ids.begin(), ids.end());
  sort_unique_members(copy, scratch);
  return copy;
}

}  // namespace

void sort_unique_members(std::vector<std::uint32_t>& ids, MemberScratch& scratch) {
  // Servers usually send member lists in order already.
  if (strictly_ascending(ids)) return;
  if (ids.size() < 64) {
    std::sort(ids.begin(), ids.end());
  } else if (const IdRange r = range_of(ids); dense(r, ids.size())) {
    std::uint8_t* table = clear_table(scratch.seen, r);
    mark_ids(ids, r.min, table);
    ids.resize(read_marks(scratch.seen, r.min, ids.data()));
    return;
  } else {
    radix_sort(ids, scratch.sort);
  }
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

bool same_member_set(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                     MemberScratch& scratch) {
  // A server that did not change a list usually sends it in the same order.
  if (std::equal(a.begin(), a.end(), b.begin(), b.end())) return true;
  if (a.empty() || b.empty()) return false;
  // Two different lists in strict order are different sets.
  if (strictly_ascending(a) && strictly_ascending(b)) return false;
  const IdRange r = range_of(a);
  if (dense(r, std::max(a.size(), b.size()))) return same_dense(a, b, r, scratch);
  switch (same_hashed(a, b, scratch)) {
    case Verdict::Same:
      return true;
    case Verdict::Different:
      return false;
    case Verdict::GaveUp:
      break;
  }
  const std::span<const std::uint32_t> x = as_set(a, scratch.a, scratch);
  const std::span<const std::uint32_t> y = as_set(b, scratch.b, scratch);
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace marvek::core::admin
