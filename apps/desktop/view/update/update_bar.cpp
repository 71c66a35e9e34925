/*
 * Turns the Desktop's update status into a strip with a line of text and, when the user can act on
 * it, one button. update_bar_text decides whether there is a bar at all, and update_bar builds it
 * around that text. A press on the button goes through three_way to run_install or run_restart,
 * which call the matching hook in the Desktop's `calls` and then notify. Nothing is kept here:
 * each call reads the status afresh.
 */
#include "view/update/update_bar.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <limits>
#include <memory>

#include "view/notices/buttons.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;

const ThemedColor kAccent{rgb(59, 91, 219), rgb(91, 124, 250)};
const ThemedColor kAccentStrong{rgb(47, 75, 194), rgb(111, 140, 255)};

using Action = void (*)(state::Desktop&, Context<state::Desktop>&);

// The hook may be unset, in which case the press only causes a notification. The signature has to
// match Action, a plain function pointer that the button's handler captures by value.
void run_install(state::Desktop& d, Context<state::Desktop>& cx) {
  if (d.calls.start_install) d.calls.start_install(d, cx);
  cx.notify();
}
void run_restart(state::Desktop& d, Context<state::Desktop>& cx) {
  if (d.calls.restart_program) d.calls.restart_program(d, cx);
  cx.notify();
}

// Both buttons are given the same focus handle. That works because the status holds one state at a
// time, so the two never show together.
AnyElement bar_button(const ElementId& id, std::string_view label, Action action,
                      const WeakEntity<state::Desktop>& weak, const FocusHandle& focus) {
  Div button = div(id)
                   .padding_x(rem(0.75))
                   .padding_y(px(6))
                   .cursor_pointer()
                   .flex_shrink_0()
                   .min_w(px(0))
                   .max_w(full())
                   .rounded(px(6))
                   .bg(kAccent)
                   .hover([](StyleRefiner& s) { s.bg(kAccentStrong.resolve()); })
                   .active([](StyleRefiner& s) { s.bg(kAccentStrong.resolve()); })
                   .text_color(white())
                   .text_size(rem(0.875))
                   .font_weight(500)
                   .role(Role::Button)
                   .aria_label(label)
                   .child(std::string(label));
  // The header buttons' three registrations, on the focus the root keeps for the bar's button.
  return three_way(
      std::move(button), focus, weak,
      [action](state::Desktop& d, Window&, Context<state::Desktop>& cx) { action(d, cx); });
}

}  // namespace

std::string version_text(const state::SemanticVersion& v) {
  std::string text = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
  // The identifiers are joined with dots, so {"rc", "1"} becomes "-rc.1". The pre-release goes
  // before the build, as semantic versioning orders them.
  if (!v.pre_release.empty()) text += "-" + fmt::format("{}", fmt::join(v.pre_release, "."));
  if (!v.build.empty()) text += "+" + fmt::format("{}", fmt::join(v.build, "."));
  return text;
}

std::optional<std::string> update_bar_text(const state::UpdateStatus& status) {
  if (const auto* a = std::get_if<state::AvailableUpdate>(&status)) {
    return fmt::format("Marvek {} is available.", version_text(a->version));
  }
  if (const auto* d = std::get_if<state::update_status::Downloading>(&status)) {
    // With a total of 0 there is nothing to divide by, so the text goes without a percentage.
    if (d->total == 0) return std::string("Downloading the update…");
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Above kMax / 100 the product would wrap, so it stays at kMax instead. The division rounds
    // down: 3 of 7 bytes gives 300 / 7 = 42. The result has no upper cap, so 9 of 3 reads 300%.
    const std::uint64_t scaled = d->done > kMax / 100 ? kMax : d->done * 100;
    return fmt::format("Downloading the update… {}%", scaled / d->total);
  }
  if (std::holds_alternative<state::update_status::Installed>(status)) {
    return std::string("The update is installed.");
  }
  return std::nullopt;
}

std::optional<AnyElement> update_bar(const state::Desktop& desktop,
                                     const WeakEntity<state::Desktop>& weak,
                                     const FocusHandle& button_focus) {
  std::optional<std::string> text = update_bar_text(desktop.update_status);
  // States without a text, such as Idle or Failed, end here, before any element is built.
  if (!text) return std::nullopt;
  const Hsla accent = kAccent.resolve();
  auto bar = div("update-bar")
                 .flex()
                 .flex_row()
                 .items_center()
                 .w_full()
                 .min_w(px(0))
                 .flex_shrink_0()
                 .padding_x(rem(1))
                 .padding_y(px(6))
                 .gap(rem(0.75))
                 .text_size(rem(0.875))
                 .bg(accent.with_alpha(38.0f / 255))
                 .border_bottom(px(1))
                 .border_color(accent.with_alpha(85.0f / 255));
  bar.child(icon("star").size(px(16)).tint(kAccentStrong));
  bar.child(div("update-text").min_w(px(0)).child(std::move(*text)));
  // A running download matches neither branch and shows its text alone.
  if (std::holds_alternative<state::AvailableUpdate>(desktop.update_status)) {
    bar.child(bar_button("install-update", "Update and restart", run_install, weak, button_focus));
  } else if (std::holds_alternative<state::update_status::Installed>(desktop.update_status)) {
    bar.child(bar_button("restart-update", "Restart now", run_restart, weak, button_focus));
  }
  return AnyElement(std::move(bar));
}

}  // namespace marvek::desktop::view
