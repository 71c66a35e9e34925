/*
 * Builds the context menu of an image and runs its entries, which open the picture in the viewer,
 * copy it or save it. The subject is stored in the desktop's panels when the menu opens, and both
 * the rows and their actions read it from there. Opening shows the picture at hand and, where
 * possible, requests a rendering of its source under a new id.
 */
#include "panels/images.hpp"

#include <string>
#include <utility>

#include "services/services.hpp"
#include "state/client_event.hpp"
#include "view/message/content_block.hpp"
#include "view_tasks/image_export.hpp"

namespace marvek::desktop::panels {
namespace {

// The hook, when set, takes the request in place of the runtime. can_request must have held
// before, since the other path dereferences both the runtime and the event channel.
void start_request(state::Desktop& desktop, ViewerRequest&& request) {
  if (desktop.panels.start_content_request) {
    desktop.panels.start_content_request(desktop, std::move(request));
    return;
  }
  services::ServiceContext context;
  context.runtime = desktop.runtime;
  desktop.runtime
      ->spawn(services::render_viewer_image(
          std::move(context), services::ViewerImage{std::move(request.source), request.request_id},
          *desktop.desktop_events))
      .detach();
}

bool can_request(const state::Desktop& desktop) {
  return desktop.panels.start_content_request ||
         (desktop.runtime != nullptr && desktop.desktop_events);
}

}  // namespace

void open_image_menu(state::Desktop& desktop, ImageSubject subject, float x, float y) {
  if (desktop.client.servers.empty()) return;  // the subject goes with this call
  // Stored before the view call, which is given the stored image because the parameter has been
  // moved from.
  desktop.panels.context_menu_subject = std::move(subject);
  view::open_image_menu(desktop, desktop.panels.context_menu_subject.image, ui::Point{x, y});
}

std::vector<ImageMenuItem> image_menu_items(const state::Desktop& desktop,
                                            const ImageSubject& subject) {
  std::vector<ImageMenuItem> items;
  if (desktop.content_request_state == state::kContentViewerClosed) {
    items.push_back({"open-image", kOpenImage, "search"});
  }
  items.push_back({"copy-image", kCopyImage, "copy"});
  if (subject.source) items.push_back({"save-image", kSaveImage, "record"});
  return items;
}

std::vector<menus::MenuItem> image_menu_rows(const state::Desktop& desktop,
                                             const ui::WeakEntity<state::Desktop>& handle,
                                             ui::App& app) {
  std::vector<menus::MenuItem> rows;
  for (const ImageMenuItem& item : image_menu_items(desktop, desktop.panels.context_menu_subject)) {
    menus::item::Action action;
    action.id = std::string(item.id);
    action.label = std::string(item.label);
    action.icon = item.icon;
    // The id is captured by itself because `item` belongs to a temporary list that ends with the
    // loop.
    action.action = [handle, app = &app, id = item.id] {
      (void)handle.update(*app, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
        // A copy keeps the subject intact even if the action changes the stored one.
        const ImageSubject subject = d.panels.context_menu_subject;
        run_image_menu_item(d, id, subject, cx);
      });
    };
    rows.emplace_back(std::move(action));
  }
  return rows;
}

void run_image_menu_item(state::Desktop& desktop, std::string_view id, const ImageSubject& subject,
                         ui::Context<state::Desktop>& cx) {
  bool offered = false;
  // The offer is checked again at the click, as the viewer may have opened since the rows were
  // built. Unknown ids stop here too, so the last branch below can only mean saving.
  for (const ImageMenuItem& item : image_menu_items(desktop, subject)) offered |= item.id == id;
  if (!offered) return;
  if (id == "open-image") {
    open_image(desktop, subject);
  } else if (id == "copy-image") {
    view_tasks::start_export(desktop, subject, cx);
  } else {
    view_tasks::save_export(desktop, subject, cx);
  }
  cx.notify();
}

void open_image(state::Desktop& desktop, ImageSubject subject) {
  const std::uint64_t id = ++desktop.panels.content_request_counter;
  bool waiting = false;
  if (subject.source && can_request(desktop)) {
    // The source is copied, as the viewer still receives it below.
    start_request(desktop, ViewerRequest{*subject.source, id});
    waiting = true;
  }
  desktop.content_reply_image = subject.image;
  desktop.content_request_id = id;
  // Without a request nothing would arrive to end the waiting, so the picture counts as shown at
  // once.
  desktop.content_request_state = waiting ? state::kContentWaiting : state::kContentShown;
  // Closes the menus and shows the layer with the picture it was opened with.
  view::open_image_viewer(desktop, std::move(subject.image), subject.width, subject.height,
                          std::move(subject.source));
}

}  // namespace marvek::desktop::panels
