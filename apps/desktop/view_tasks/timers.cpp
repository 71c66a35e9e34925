/*
 * Shows a search notice, stamps it with its expiry instant and starts a detached task that takes
 * it down, the stamp telling that task whether the notice is still its own.
 */
#include "view_tasks/timers.hpp"

#include <utility>

namespace marvek::desktop::view_tasks {
namespace {

ui::Task<void> notice_expiry_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                  ui::Instant expires) {
  co_await ui::sleep_for(kSearchNoticeTime);
  (void)app.update(desktop, [expires](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    expire_notice(d, expires, cx);
  });
}

}  // namespace

void show_search_notice(state::Desktop& desktop, std::string text,
                        ui::Context<state::Desktop>& cx) {
  // The expiry is left empty here; the scheduling call on the next line fills it.
  desktop.view_tasks.search_notice = SearchNotice{std::move(text), {}};
  schedule_notice_expiry(desktop, cx);
  cx.notify();
}

void schedule_notice_expiry(state::Desktop& desktop, ui::Context<state::Desktop>& cx) {
  if (!desktop.view_tasks.search_notice) return;
  const ui::Instant expires = cx.app().now() + kSearchNoticeTime;
  // The notice and the task get the same value, because expire_notice compares the two for
  // equality.
  desktop.view_tasks.search_notice->expires = expires;
  ui::spawn(cx.app().executor(),
            notice_expiry_task(cx.weak_entity(), ui::AsyncApp(cx.app()), expires))
      .detach();
}

void expire_notice(state::Desktop& desktop, ui::Instant expires, ui::Context<state::Desktop>& cx) {
  auto& notice = desktop.view_tasks.search_notice;
  if (!notice || notice->expires != expires) return;  // a newer notice stays
  notice.reset();
  cx.notify();
}

}  // namespace marvek::desktop::view_tasks
