/*
 * Works out which bindings are in force under the current settings and which of them a window key
 * event hits. Settings are walked in id order into a list, and each chord in it is parsed and
 * compared with the event. Both walks are resumable: the caller's cursor or span moves past what
 * was examined, so repeated calls give each result once. Releases also depend on the held set,
 * which this code only reads.
 */
#include "shortcuts/matching.hpp"

#include <algorithm>

namespace marvek::desktop::shortcuts {

namespace {

using session::settings::ClientSettings;
using session::settings::ShortcutAction;
using session::settings::TransmitMode;

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  // Only A to Z change, as 'A' (65) becomes 'a' (97); other bytes compare as they are, whatever
  // the locale.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

bool matches(const ShortcutBinding& binding, bool press, const HeldShortcuts& held,
             const ui::Keystroke& key) {
  auto chord = ui::Keystroke::parse(binding.chord);
  // A chord without a key must not match on its modifiers alone.
  if (!chord || chord->key.empty()) return false;
  if (!ascii_equal_ignoring_case(chord->key, key.key)) return false;
  // Modifiers are ignored so that letting go of Ctrl before M still ends a push-to-talk bound to
  // ctrl-m.
  if (!press) return held.contains({binding.action, kWindowSource});
  const auto& m = key.modifiers;
  const auto& want = chord->modifiers;
  return m.control == want.control && m.alt == want.alt && m.shift == want.shift &&
         m.super == want.super;
}

}  // namespace

bool is_live(std::uint8_t action, const ClientSettings& settings) {
  const bool push_to_talk = settings.audio.transmit == TransmitMode::PushToTalk;
  // The transmit mode makes exactly one of actions 0 and 3 live, so the two may share a chord
  // without clashing.
  if (action == 0) return push_to_talk;
  if (action == 3) return !push_to_talk;
  return action < bus::shortcuts::kActionCount;
}

std::optional<ShortcutBinding> next_bound_shortcut(const ClientSettings& s, std::uint8_t* next) {
  while (*next < bus::shortcuts::kActionCount) {
    // The cursor moves before the checks, so skipped ids are not seen again. With only 0 and 2
    // bound in push-to-talk mode, the calls return 0 (cursor 1), then 2 (cursor 3), then nothing.
    const std::uint8_t id = (*next)++;
    if (!is_live(id, s)) continue;
    auto it = s.shortcuts.find(static_cast<ShortcutAction>(id));
    if (it == s.shortcuts.end() || it->second == "none") continue;
    return ShortcutBinding{id, it->second};
  }
  return std::nullopt;
}

std::vector<ShortcutBinding> bound_shortcuts(const ClientSettings& settings) {
  std::vector<ShortcutBinding> out;
  std::uint8_t next = 0;
  while (auto binding = next_bound_shortcut(settings, &next)) out.push_back(std::move(*binding));
  return out;
}

std::optional<std::uint8_t> next_matching_binding(std::span<const ShortcutBinding>& remaining,
                                                  bool press, const HeldShortcuts& held,
                                                  const ui::Keystroke& key) {
  while (!remaining.empty()) {
    // This refers to the element in the underlying list, so it stays valid when the span shrinks
    // on the next line.
    const ShortcutBinding& binding = remaining.front();
    remaining = remaining.subspan(1);
    if (matches(binding, press, held, key)) return binding.action;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> matching_bindings(const HeldShortcuts& held,
                                            const ClientSettings& settings,
                                            const ui::Keystroke& key, bool press) {
  // The span below only views this vector, which therefore has to be a named local that lives
  // through the loop.
  const std::vector<ShortcutBinding> bound = bound_shortcuts(settings);
  std::span<const ShortcutBinding> remaining(bound);
  std::vector<std::uint8_t> out;
  while (auto action = next_matching_binding(remaining, press, held, key)) out.push_back(*action);
  return out;
}

}  // namespace marvek::desktop::shortcuts
