/*
 * Turns the pending speak prompt into a sentence and a footer of three buttons. The body is made
 * from the Desktop's `speak_prompt` each time it is called and keeps nothing itself. Cancel goes
 * to one handler; the other two buttons share a second one and differ only in the number they pass
 * to it. Each click notifies the context after its handler, so that the view follows the changed
 * state.
 */
#include "view/menus/speak_dialog.hpp"

#include <fmt/format.h>

#include <utility>

#include "handlers/dialog_frames.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::desktop::menus {
namespace {

using namespace ui;

const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};

using Look = view::ButtonLook;
const Look kCancel{
    {rgb(255, 255, 255), rgb(28, 33, 43)}, {rgb(230, 233, 238), rgb(35, 42, 54)}, kMuted};
const Look kOnlyHere{{rgb(233, 236, 240), rgb(38, 44, 56)},
                     {rgb(211, 217, 226), rgb(44, 52, 67)},
                     {rgb(27, 33, 48), rgb(232, 235, 242)}};
const Look kBoth{{rgb(59, 91, 219), rgb(91, 124, 250)},
                 {rgb(47, 75, 194), rgb(111, 140, 255)},
                 {rgb(255, 255, 255), rgb(255, 255, 255)}};

}  // namespace

// The joining word goes in only when a name is already there: "Beta" and "Gamma" give "Beta and
// Gamma", a single "Beta" stays as it is.
std::string speak_detail_text(const voice::SpeakPrompt& p) {
  std::string others;
  for (const std::string& name : p.other_names) {
    if (!others.empty()) others += " and ";
    others += name;
  }
  return fmt::format("Enable your microphone for {} and {}, or only for {}.", p.server_name, others,
                     p.server_name);
}

AnyElement speak_dialog_body(const state::Desktop& d, Window& window,
                             const WeakEntity<state::Desktop>& weak) {
  Div column = div("speak-body").flex().flex_col();
  if (!d.speak_prompt) return column;
  // A reference into the Desktop, used only while the body is built; the button actions don't
  // capture it, as they run later, when the prompt may have changed.
  const voice::SpeakPrompt& p = *d.speak_prompt;
  // Makes the action of a speak button: 0 answers for the prompt's server only, 1 for both. The
  // number is captured by value, since the action outlives this call.
  auto answer = [](std::uint8_t choice) -> view::ButtonAction {
    return [choice](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
      handlers::answer_speak(s, choice, cx);
      cx.notify();
    };
  };
  return std::move(column)
      .child(
          div().flex().flex_col().padding_x(rem(1.5f)).padding_bottom(rem(1)).gap(rem(0.5f)).child(
              div()
                  .text_size(rem(0.875f))
                  .text_color(kMuted)
                  .child(div("speak-detail").child(speak_detail_text(p)))))
      .child(
          view::dialog_footer(div())
              .child(view::look_button("speak-cancel", "Cancel", kCancel, window, weak,
                                       [](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
                                         handlers::cancel_speak(s);
                                         cx.notify();
                                       }))
              .child(view::look_button("speak-only-here", fmt::format("Only on {}", p.server_name),
                                       kOnlyHere, window, weak, answer(0)))
              .child(view::look_button("speak-both", "Speak on both", kBoth, window, weak,
                                       answer(1))));
}

}  // namespace marvek::desktop::menus
