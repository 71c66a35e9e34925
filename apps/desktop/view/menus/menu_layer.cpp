#include "view/menus/menu_layer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "acl_handlers/cells.hpp"
#include "acl_handlers/editor_inputs.hpp"
#include "actions/menu_actions.hpp"
#include "client/actions/server.hpp"
#include "client/chat/checks.hpp"
#include "client/client/status.hpp"
#include "client/native/delivery.hpp"
#include "compose/submit.hpp"
#include "core/acl.hpp"
#include "handlers/dialog_openers.hpp"
#include "handlers/menus.hpp"
#include "panels/images.hpp"
#include "rail/rail.hpp"
#include "selection/selection.hpp"
#include "session/config/managed.hpp"
#include "state/action_scopes.hpp"
#include "view/frame/frame.hpp"
#include "view/layers/layers.hpp"
#include "view/menus/channel_menu.hpp"
#include "view/menus/server_menu.hpp"
#include "view/menus/user_menu.hpp"

namespace marvek::desktop::menus {
namespace {

using namespace ui;

std::atomic<std::uint64_t> g_request_counter{0};

// The picture the image menu is about: the panels' subject (with its data) when it is the one
// the menu was opened on, else the message's picture alone.
panels::ImageSubject image_subject(const state::Desktop& d) {
  const std::shared_ptr<const Image>& image = d.messages.image_menu_subject;
  if (!image || d.panels.context_menu_subject.image == image) return d.panels.context_menu_subject;
  return panels::ImageSubject{image, image->width, image->height, nullptr};
}

std::vector<MenuItem> image_items(const state::Desktop& d) {
  std::vector<MenuItem> items;
  const panels::ImageSubject subject = image_subject(d);
  if (!subject.image) return items;
  for (const panels::ImageMenuItem& i : panels::image_menu_items(d, subject))
    items.emplace_back(item::action(i.id, i.label, i.icon));
  return items;
}

// The text a message-menu row copies, when the row is still offered.
std::optional<std::string> message_copy_text(const view::MessageMenuContext& c,
                                             std::string_view id) {
  if (id == "copy-link" && c.hovered_link) return *c.hovered_link;
  if (id == "copy-selection" && c.selection_text && !c.selection_text->empty())
    return *c.selection_text;
  if (id == "copy-message" && !c.message_text.empty()) return c.message_text;
  return std::nullopt;
}

std::optional<std::size_t> server_index(const state::Desktop& d, std::string_view key) {
  const auto& servers = d.client.servers;
  const auto it = std::ranges::find_if(servers, [&](const auto& e) { return e.id == key; });
  if (it == servers.end()) return std::nullopt;
  return static_cast<std::size_t>(it - servers.begin());
}

// The selected conversation's row the message menu was opened on, with its server and
// conversation; none once it is gone.
struct MessageAt {
  const client::client::ServerEntry* server;
  const client::client::ConversationRecord* conversation;
  const client::timeline::MessageRow* row;
};
std::optional<MessageAt> message_at(const state::Desktop& d, std::uint64_t local_id) {
  const auto at = state::locate_selected_conversation(d);
  if (!at) return std::nullopt;
  const auto& server = d.client.servers[at->first];
  const auto& conversation = server.conversations[at->second];
  for (const client::timeline::MessageRow& row : conversation.rows) {
    if (row.local_id == local_id) return MessageAt{&server, &conversation, &row};
  }
  return std::nullopt;
}

// Runs a row of a server (kind 4) or channel (kind 3) menu on the server found by its key.
void run_target_item(state::Desktop& s, std::uint8_t kind, std::string_view key,
                     std::int64_t conversation, const ChannelMenuTexts& texts,
                     std::string_view item, Window& w, Context<state::Desktop>& cx) {
  const std::optional<std::size_t> at = server_index(s, key);
  if (!at) return;
  if (kind == 4) {
    run_server_item(s, *at, item, w, cx);
  } else if (kind == 3) {
    run_channel_item(s, *at, conversation, texts, item, w, cx);
  }
  cx.notify();
}

// A note or a separator alone, once the rows that act went with their target, is no menu.
std::vector<MenuItem> unless_only_notes(std::vector<MenuItem> items) {
  const bool acts = std::ranges::any_of(items, [](const MenuItem& row) {
    return std::holds_alternative<item::Action>(row) || std::holds_alternative<item::Volume>(row);
  });
  if (!acts) items.clear();
  return items;
}

// The rows of a server, channel or user menu once the origin is no longer current lose every
// action that needs the live connection (`item::Action::scope`); local rows, notes, sliders and
// separators stay, as long as a row that acts does.
std::vector<MenuItem> without_stale_rows(const state::Desktop& d, const state::ActionOrigin& origin,
                                         std::vector<MenuItem> items) {
  if (state::origin_is_current(d, origin)) return unless_only_notes(std::move(items));
  std::erase_if(items, [](const MenuItem& row) {
    const auto* a = std::get_if<item::Action>(&row);
    return a != nullptr && a->scope;
  });
  // A separator whose rows went with the connection separates nothing: none leads, ends or
  // follows another.
  std::vector<MenuItem> kept;
  kept.reserve(items.size());
  for (MenuItem& row : items) {
    const bool separator = std::holds_alternative<item::Separator>(row);
    if (separator && (kept.empty() || std::holds_alternative<item::Separator>(kept.back())))
      continue;
    kept.push_back(std::move(row));
  }
  if (!kept.empty() && std::holds_alternative<item::Separator>(kept.back())) kept.pop_back();
  return unless_only_notes(std::move(kept));
}

// What tells one opener's record from another: a record with the open menu's key is the open
// menu, and only a new key builds a new request.
struct RequestKey {
  std::uint8_t kind = 0;
  std::string target;
  MenuPlacement placement;
};

std::optional<RequestKey> message_key(const state::Desktop& d) {
  const std::optional<view::MessageMenu>& m = d.messages.menu;
  if (!m) return std::nullopt;
  const std::optional<view::MessageMenuContext>& context = d.messages.menu_context;
  return RequestKey{m->kind,
                    m->kind == 5 ? std::string("image")
                                 : fmt::format("message:{}", context ? context->message_id : 0),
                    placement::AtPoint{m->position.x, m->position.y}};
}

std::optional<RequestKey> target_key(const state::Desktop& d) {
  const std::optional<view::TargetMenuRequest>& t = d.shell.target_menu;
  if (!t) return std::nullopt;
  return RequestKey{t->kind, fmt::format("{}:{}:{}", t->kind, t->server_key, t->id),
                    placement::AtPoint{t->position.x, t->position.y}};
}

void apply_key(handlers::MenuRequest& r, RequestKey key) {
  r.kind = key.kind;
  r.target = std::move(key.target);
  r.placement = key.placement;
}

// What the opener recorded, as a request without its number; none when nothing is recorded.
std::optional<handlers::MenuRequest> message_request(const state::Desktop& d) {
  handlers::MenuRequest r;
  if (const std::optional<view::MessageMenu>& m = d.messages.menu) {
    apply_key(r, *message_key(d));
    if (m->kind == 5) {
      r.items = [](const state::Desktop& s) { return image_items(s); };
      r.run_item = [](state::Desktop& s, std::string_view id, Window&,
                      Context<state::Desktop>& cx) {
        // The subject is copied: opening the image replaces the Desktop's.
        const panels::ImageSubject subject = image_subject(s);
        panels::run_image_menu_item(s, id, subject, cx);
      };
    } else {
      r.items = [](const state::Desktop& s) {
        const std::optional<view::MessageMenuContext>& c = s.messages.menu_context;
        return c ? message_menu_items(s, *c) : std::vector<MenuItem>{};
      };
      r.run_item = [](state::Desktop& s, std::string_view id, Window& w,
                      Context<state::Desktop>& cx) {
        const std::optional<view::MessageMenuContext>& c = s.messages.menu_context;
        if (!c) return;
        if (id == "edit-message") {
          state::begin_editing(s, c->message_id, w, cx);
        } else if (id == "delete-message") {
          state::confirm_delete_message(s, c->message_id, w, cx);
        } else if (std::optional<std::string> text = message_copy_text(*c, id)) {
          cx.app().write_to_clipboard(ClipboardItem::plain(std::move(*text)));
        }
      };
    }
    return r;
  }
  return std::nullopt;
}

std::string destination_id(std::size_t index, const PermissionSourceRow& row) {
  return fmt::format("show-in:{}:{}", index, row.target.conversation);
}

// The permission-source menu of an access-table cell: the "Show in {}" places the cell's
// right-click kept, as they were when the menu opened. A row leaves the editor for its place
// (asking first about a dirty draft); the places need no live row, only the editor does.
void destinations_request(state::Desktop& d, handlers::MenuRequest& r, App* app) {
  std::vector<PermissionSourceRow> rows;
  if (app != nullptr) rows = permission_source_rows(d, *acl_editor::editor_record(*app));
  auto kept = std::make_shared<const std::vector<PermissionSourceRow>>(std::move(rows));
  r.items = [kept](const state::Desktop&) {
    std::vector<MenuItem> items;
    items.reserve(kept->size());
    for (std::size_t i = 0; i < kept->size(); ++i) {
      const PermissionSourceRow& row = (*kept)[i];
      items.emplace_back(item::action(destination_id(i, row), row.label, row.icon));
    }
    return items;
  };
  r.run_item = [kept](state::Desktop& s, std::string_view item, Window&,
                      Context<state::Desktop>& cx) {
    for (std::size_t i = 0; i < kept->size(); ++i) {
      if (destination_id(i, (*kept)[i]) != item) continue;
      go_to_permission_source(s, (*kept)[i].target, cx);
      return;
    }
  };
}

// What a server-tree menu is about: a user by session, a channel by its conversation's channel.
// The channel of the channel conversation a channel menu was opened on, if it is still there.
std::optional<std::uint32_t> menu_channel(const client::client::ServerEntry& entry,
                                          std::int64_t conversation) {
  const auto record = std::ranges::find_if(entry.conversations, [&](const auto& c) {
    return static_cast<std::int64_t>(c.id) == conversation &&
           c.target.kind == client::client::ConversationTarget::Kind::Channel;
  });
  if (record == entry.conversations.end()) return std::nullopt;
  return record->target.id;
}

state::OriginTarget menu_target(const client::client::ServerEntry& entry,
                                const view::TargetMenuRequest& request) {
  if (request.kind == 2) return state::OriginTarget::user(static_cast<std::uint32_t>(request.id));
  if (request.kind == 3) {
    if (const auto channel = menu_channel(entry, request.id)) {
      return state::OriginTarget::channel(*channel);
    }
  }
  return {};
}

std::optional<handlers::MenuRequest> target_request(state::Desktop& d, App* app) {
  handlers::MenuRequest r;
  if (const std::optional<view::TargetMenuRequest>& t = d.shell.target_menu) {
    apply_key(r, *target_key(d));
    const std::string key = t->server_key;
    const std::int64_t id = t->id;
    // The connection the menu was opened on: its rows that act on the server are offered only
    // while that connection is the live one.
    if (const std::optional<std::size_t> at = server_index(d, key)) {
      r.origin =
          state::capture_origin(d.client.servers[*at], menu_target(d.client.servers[*at], *t));
    }
    if (t->kind == acl_editor::kAccessCellMenu) {
      destinations_request(d, r, app);
      return r;
    }
    const state::ActionOrigin origin = r.origin;
    if (t->kind == 2) {
      const UserMenuTarget user{key, static_cast<std::uint32_t>(id), t->user, origin};
      r.items = [user](const state::Desktop& s) {
        return without_stale_rows(s, user.origin, user_menu_items(s, user));
      };
      r.run_item = [user](state::Desktop& s, std::string_view item, Window& w,
                          Context<state::Desktop>& cx) {
        run_user_menu_item(s, user, item, w, cx);
        cx.notify();
      };
      return r;
    }
    // What a channel menu copies is made as it opens.
    const std::uint8_t kind = t->kind;
    const ChannelMenuTexts texts = kind == 3 ? channel_menu_texts(d, key, id) : ChannelMenuTexts{};
    if (t->kind == 4) {
      r.items = [key, origin](const state::Desktop& s) {
        return without_stale_rows(s, origin, server_menu_items(s, key, origin));
      };
    } else if (t->kind == 3) {
      r.items = [key, id, origin, texts](const state::Desktop& s) {
        return without_stale_rows(s, origin, channel_menu_items(s, key, id, origin, texts));
      };
    }
    r.run_item = [kind, key, id, texts](state::Desktop& s, std::string_view item, Window& w,
                                        Context<state::Desktop>& cx) {
      run_target_item(s, kind, key, id, texts, item, w, cx);
    };
    return r;
  }
  return std::nullopt;
}

void drop_request(state::Desktop& d, handlers::Surfaces& surfaces) {
  surfaces.menu.reset();
  surfaces.menu_bounds.reset();
  d.messages.menu.reset();
  d.shell.target_menu.reset();
}

struct MenuLook {
  std::string_view title;
  float width;
  bool flat;
};

MenuLook look_of(std::uint8_t kind) {
  if (kind == 0 || kind == 1) return {"Video quality", 224, true};
  if (kind == 10) return {"Video sources", 224, false};
  return {"Context menu", 320, false};
}

// The shadow margin the window draws around itself with its own decorations.
float client_inset(const state::Desktop& d) {
  const view::DecorationState decoration = view::decoration_state(d);
  if (!decoration.client_side || decoration.maximized || decoration.fullscreen) return 0;
  return view::kShadowMargin;
}

template <class Handler>
auto layer_listener(const WeakEntity<state::Desktop>& weak, Handler handler) {
  return [weak, handler](const auto& event, Window& w, App& app) {
    bool stop = false;
    (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
      handlers::Surfaces& surfaces = open_surfaces(app);
      if (surfaces.menu) surfaces.menu_bounds = *surfaces.menu->laid_out;
      if (handler(d, surfaces, event, w)) {
        stop = true;
        cx.notify();
      }
    });
    return stop;
  };
}

// The command of one permission query, bound to the channel as it is now; a refusal becomes the
// server's status.
void send_permission_query(state::Desktop& d, std::size_t row, std::uint32_t channel) {
  client::client::ServerEntry& entry = d.client.servers[row];
  const state::ActionOrigin origin =
      state::capture_origin(entry, state::OriginTarget::channel(channel));
  if (!state::origin_is_current(d, origin)) return;
  Result<void, client::native::DeliveryError> sent =
      fail(client::native::DeliveryError::not_connected());
  if (d.client_handle && d.client_handle->runtime()) {
    const state::OriginScope scope(d, origin);
    sent = client::native::send_server_command(
        *d.client_handle->runtime(), entry.id,
        session::connection::command::QueryPermissions{channel});
  }
  if (!sent) client::client::set_server_status(entry, sent.error().message());
}

}  // namespace

void query_menu_permissions(state::Desktop& d, std::size_t row, std::uint8_t kind, std::uint32_t id,
                            Instant now) {
  if (row >= d.client.servers.size()) return;
  client::client::ServerEntry& entry = d.client.servers[row];
  if (entry.connection != client::client::ServerEntry::Connection::Connected) return;
  std::set<std::uint32_t> channels{0};
  if (kind == 2) {
    if (const client::client::UserRecord* user = find_user(entry.users, id)) {
      channels.insert(user->channel);
    }
  } else if (kind == 3) {
    if (const auto channel = menu_channel(entry, static_cast<std::int64_t>(id))) {
      channels.insert(*channel);
    }
  }
  // The clock the other permission queries count on, so that their spacing holds across them.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::uint64_t now_ms = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
  for (const std::uint32_t channel : channels) {
    // The answers fill the permission map the rows read; the menu does not wait for them.
    if (client::chat::should_query_channel_permissions(entry, channel, now_ms)) {
      send_permission_query(d, row, channel);
    }
  }
}

std::uint64_t next_menu_request_id() { return g_request_counter.fetch_add(1); }

bool menu_surface_open(const state::Desktop& d, const App& app, std::uint64_t id) {
  if (!d.root_view.layers.menu_request) return false;
  const handlers::Surfaces* surfaces = app.try_global<handlers::Surfaces>();
  return surfaces != nullptr && surfaces->menu && surfaces->menu->id == id;
}

void install_menu_surface_check(state::DesktopCalls& calls, App& app) {
  // The Desktop is one of the app's entities, so the app outlives every call of the hook.
  calls.level_hold_current = [app = &app, settings = std::move(calls.level_hold_current)](
                                 const state::Desktop& d, const settings::HoldOrigin& origin) {
    if (origin.kind == 0) return menu_surface_open(d, *app, origin.id);
    return !settings || settings(d, origin);
  };
}

handlers::Surfaces& open_surfaces(App& app) { return app.global_or_default<handlers::Surfaces>(); }

bool sync_menu_request(state::Desktop& d, handlers::Surfaces& surfaces, App* app) {
  if (!d.root_view.layers.menu_request) {
    drop_request(d, surfaces);
    return false;
  }
  std::optional<handlers::MenuRequest>& open = surfaces.menu;
  const auto is_open = [&](const std::optional<RequestKey>& k) {
    return open && k && open->target == k->target && open->placement == k->placement &&
           open->kind == k->kind;
  };
  // Only the keys are compared on every frame; a request (with what a channel menu copies) is
  // built once, when its record is new.
  const std::optional<RequestKey> message = message_key(d);
  const std::optional<RequestKey> target = target_key(d);
  bool from_message = message.has_value();
  if (is_open(message) || is_open(target)) {
    // Still the open menu, unless the other opener recorded a target since: that one is newer.
    const bool message_open = is_open(message);
    if (!(message_open ? target : message)) return false;
    (message_open ? d.messages.menu.reset() : d.shell.target_menu.reset());
    from_message = !message_open;
  }
  std::optional<handlers::MenuRequest> recorded =
      from_message ? message_request(d) : target_request(d, app);
  if (!recorded) {
    // The call window's dropdowns record their request themselves (view/call/dropdowns).
    if (open && open->target.starts_with("call-")) return false;
    // Asked for without a target this layer knows: nothing to draw.
    open.reset();
    surfaces.menu_bounds.reset();
    return false;
  }
  recorded->id = next_menu_request_id();
  open = std::move(*recorded);
  surfaces.menu_bounds.reset();
  return true;
}

std::vector<MenuItem> message_menu_items(const state::Desktop& d,
                                         const view::MessageMenuContext& c) {
  std::vector<MenuItem> items;
  if (message_copy_text(c, "copy-link"))
    items.emplace_back(item::action("copy-link", "Copy link", "link"));
  if (message_copy_text(c, "copy-selection"))
    items.emplace_back(item::action("copy-selection", "Copy", "copy"));
  if (message_copy_text(c, "copy-message"))
    items.emplace_back(item::action("copy-message", "Copy message", "copy"));
  if (const std::optional<MessageAt> at = message_at(d, c.message_id)) {
    const bool edit = client::chat::can_edit_message(*at->server, *at->conversation, *at->row);
    const bool remove = client::chat::can_delete_message(*at->server, *at->conversation, *at->row);
    if (edit || remove) items.emplace_back(item::Separator{});
    if (edit) items.emplace_back(item::action("edit-message", "Edit message", "pencil"));
    if (remove) {
      item::Action a = item::action("delete-message", "Delete message", "trash");
      a.destructive = true;
      items.emplace_back(std::move(a));
    }
  }
  return items;
}

void open_target_menu(state::Desktop& d, std::size_t row, std::uint8_t kind, std::uint32_t id,
                      Point position, Context<state::Desktop>& cx) {
  if (row >= d.client.servers.size()) return;
  query_menu_permissions(d, row, kind, id, cx.app().now());
  d.messages.menu.reset();
  const client::client::ServerEntry& entry = d.client.servers[row];
  view::TargetMenuRequest request{kind, entry.id, id, position};
  if (const client::client::UserRecord* user = find_user(entry.users, id); user && kind == 2)
    request.user = std::make_shared<const client::client::UserRecord>(*user);
  d.shell.target_menu = std::move(request);
  d.root_view.layers.menu_request = true;
  cx.notify();
}

std::optional<AnyElement> render_menu_layer(state::Desktop& d, Window& window, App& app,
                                            const WeakEntity<state::Desktop>& weak) {
  handlers::Surfaces& surfaces = open_surfaces(app);
  // A new menu keeps the focus it opens from, for its closing.
  if (sync_menu_request(d, surfaces, &app)) surfaces.menu->return_focus = window.focused();
  if (!surfaces.menu) return std::nullopt;
  const handlers::MenuRequest& request = *surfaces.menu;
  std::vector<MenuItem> items = request.items ? request.items(d) : std::vector<MenuItem>{};
  if (items.empty()) {
    // No rows: no layer, and no menu left open either, so that presses and keys (Escape for
    // the dialog beneath) go on as if none had been asked for. A menu that was on screen held
    // the keyboard focus: it goes back to the main window, as when a menu closes.
    const bool shown = request.laid_out && request.laid_out->has_value();
    if (shown) {
      handlers::close_menu(d, surfaces, window);
    } else {
      drop_request(d, surfaces);
      d.root_view.layers.menu_request = false;
    }
    window.refresh();
    return std::nullopt;
  }
  const MenuLook look = look_of(request.kind);
  MenuRowContext context;
  context.request = MenuRequest{request.id, request.kind};
  context.video_quality = look.flat;
  context.desktop = weak;
  context.is_managed_key = [&d](std::string_view key) {
    return session::config::is_managed_key(d.config, key);
  };
  context.activate = [weak](std::uint64_t id, std::string_view item, Window& w, App& a) {
    (void)weak.update(a, [&](state::Desktop& s, Context<state::Desktop>& cx) {
      handlers::activate_menu_item(s, open_surfaces(a), item, id, w, cx);
      cx.notify();
    });
  };

  std::vector<AnyElement> rows;
  rows.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    rows.push_back(menu_row(window, context, i, items[i]));
  MenuSurface surface{std::move(rows), fmt::format("context-menu:{}", request.id),
                      look.title,      request.placement,
                      look.width,      look.flat,
                      client_inset(d), request.laid_out};

  auto press = layer_listener(
      weak, [](state::Desktop& s, handlers::Surfaces& open, const MouseDownEvent& e, Window& w) {
        return handlers::menu_layer_mouse_down(s, open, e, w);
      });
  auto escape =
      layer_listener(weak, [](state::Desktop& s, handlers::Surfaces& open, const KeyDownEvent& e,
                              Window& w) { return handlers::menu_layer_key(s, open, e, w); });
  // Presses outside the surface close the menu and still reach what lies beneath.
  return AnyElement(
      div("menu-layer")
          .absolute()
          .inset(px(0))
          .on_mouse_down(MouseButton::Left, [press](const MouseDownEvent& e, Window& w,
                                                    App& a) { (void)press(e, w, a); })
          .on_mouse_down(MouseButton::Right, [press](const MouseDownEvent& e, Window& w,
                                                     App& a) { (void)press(e, w, a); })
          .on_key_down([escape](const KeyDownEvent& e, Window& w, App& a) {
            if (escape(e, w, a)) w.stop_propagation();
          })
          .child(std::move(surface).render(window, app)));
}

}  // namespace marvek::desktop::menus
