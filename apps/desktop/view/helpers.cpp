/*
 * Turns a pointer near a list's edge into a scroll step, looks up a decoded picture by server and
 * hash, and flattens message blocks to text. The functions don't depend on one another and keep
 * nothing between calls. Only the autoscroll writes, into the state behind the handle.
 */
#include "view/helpers.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

namespace marvek::desktop::view {

bool edge_autoscroll(const ui::ScrollHandle& handle, ui::Point pointer, float dt) {
  const ui::Bounds b = handle.bounds();
  const float top = b.origin.y;
  const float height = b.size.height;
  if (pointer.x < b.origin.x || pointer.x >= b.origin.x + b.size.width || pointer.y < top ||
      pointer.y >= top + height)
    return false;
  float speed = 0;
  // Offsets run from -maximum to 0, so positive speed moves towards the top. With top 100, y 114
  // gives (128 - 114) / 28 * 280 = 140.
  if (pointer.y < top + kAutoscrollZone) {
    speed = (top + kAutoscrollZone - pointer.y) / kAutoscrollZone * kAutoscrollSpeed;
  } else if (pointer.y > top + height - kAutoscrollZone) {
    speed = -(pointer.y - (top + height - kAutoscrollZone)) / kAutoscrollZone * kAutoscrollSpeed;
  }
  // NaN would pass through clamp unchanged, so a non-finite dt counts as no time.
  const float step = std::clamp(std::isfinite(dt) ? dt : 0.0f, 0.0f, kAutoscrollMaxStep);
  // Kept non-negative because clamp below needs its lower bound not to exceed its upper.
  const float maximum = std::max(handle.max_offset().height, 0.0f);
  const ui::Point offset = handle.offset();
  const float y = std::clamp(offset.y + step * speed, -maximum, 0.0f);
  if (y == offset.y) return false;
  handle.state().offset = {offset.x, y};
  return true;
}

std::shared_ptr<const ui::Image> cached_avatar(
    const ServerExtrasMap& extras, std::string_view server_key,
    const std::optional<session::connection::UserRecord>& user) {
  const auto server = extras.find(server_key);
  if (server == extras.end() || !user || !user->avatar_hash) return nullptr;
  const auto& pictures = server->second.avatars;
  const auto picture = pictures.find(*user->avatar_hash);
  return picture == pictures.end() ? nullptr : picture->second;
}

std::string document_plain_text(std::span<const ipc::records::Block> blocks) {
  namespace block = ipc::records::block;
  std::string out;
  bool written = false;
  // The extra line feeds owed to breaks since the last written piece: the count of the last
  // break of each run of breaks, less one.
  std::int64_t extra = 0;
  bool after_break = false;
  std::uint32_t last_break = 0;
  for (const auto& b : blocks) {
    if (const auto* brk = std::get_if<block::Break>(&b)) {
      after_break = true;
      last_break = brk->count;
      continue;
    }
    if (after_break) {
      // Added up per run, since a block without text may split two: counts 3 and 2 around an image
      // give 2 + 1, so four line feeds.
      extra += static_cast<std::int64_t>(last_break) - 1;
      after_break = false;
    }
    std::string piece;
    if (const auto* t = std::get_if<block::Text>(&b)) {
      const auto* item = std::get_if<ipc::records::role::Item>(&t->role);
      piece = item != nullptr && !item->marker.empty() ? item->marker + " " + t->text : t->text;
    } else if (const auto* c = std::get_if<block::Code>(&b)) {
      for (const auto& run : c->runs) piece += run.text;
    } else if (const auto* m = std::get_if<block::Math>(&b)) {
      piece = m->source;
    }
    if (piece.empty()) continue;
    // Two split runs of count 0 make this -1, which would become a huge size_t without the max.
    if (written) out.append(static_cast<std::size_t>(std::max<std::int64_t>(1 + extra, 0)), '\n');
    extra = 0;
    out += piece;
    written = true;
  }
  return out;
}

}  // namespace marvek::desktop::view
