#pragma once

// Group member lists as sets: sorting them without duplicates, and comparing two lists as sets
// without sorting either. Lists hold up to the editor's 8,192 ids and the editor sorts and
// compares them on the UI thread for every server reply, so both have paths for the shapes that
// servers send (already in order; close-together registered user ids; ids spread over 32 bits).

#include <cstdint>
#include <span>
#include <vector>

namespace marvek::core::admin {

// Reusable buffers; one per caller, kept across lists so that a whole ACL allocates once.
struct MemberScratch {
  std::vector<std::uint8_t> seen, other_seen;
  std::vector<std::uint32_t> slots, sort, a, b;
};

// Sorts the ids ascending and removes duplicates.
void sort_unique_members(std::vector<std::uint32_t>& ids, MemberScratch& scratch);

// Whether the two lists hold the same ids, in whatever order and with whatever repeats. Linear
// in the lists' lengths; never copies a list that has no repeats and no order to fix.
bool same_member_set(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                     MemberScratch& scratch);

}  // namespace marvek::core::admin
