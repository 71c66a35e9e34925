/*
 * Turns the parts of a message into elements by calling a builder once for each part.
 * rich_content_element first makes sure of the formula cache, then records the configured code
 * font, resolves it to a family and passes the result to the builder in a shared context. The font
 * state is kept per thread, so the two query functions can answer later without the settings or
 * the app.
 */
#include "view/elements/rich_content.hpp"

#include <cmath>
#include <functional>
#include <utility>

#include "ui/div.hpp"
#include "ui/elements.hpp"

namespace marvek::desktop::math {

Cache& ensure_cache(ui::App& app, const state::Desktop& desktop,
                    const ui::WeakEntity<state::Desktop>& handle) {
  const bool render = desktop.settings.appearance.render_math;
  if (Cache* cache = app.try_global<Cache>()) {
    // On an existing cache only the flag is updated; the runtime and the desktop handle stay those
    // of the call that created it.
    if (cache->enabled != render) cache->enabled = render;
    return *cache;
  }
  Cache cache;
  if (desktop.client_handle)
    cache.dispatcher.runtime = desktop.client_handle->runtime()->runtime_handle;
  // Covers both a desktop without a client and a client whose runtime handle is null.
  if (cache.dispatcher.runtime == nullptr) cache.dispatcher.runtime = desktop.runtime;
  cache.desktop = handle;
  cache.enabled = render;
  app.set_global<Cache>(std::move(cache));
  // The local cache has been moved from, so the reference must come from the app's stored copy.
  return app.global<Cache>();
}

}  // namespace marvek::desktop::math

namespace marvek::desktop::view {
namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, 'A' (65) to 'a' (97) for example; bytes of non-ASCII letters must
    // match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct ResolvedFont {
  std::string requested;
  std::string family;
};
thread_local std::optional<ResolvedFont> t_resolved_font;
thread_local std::string t_configured_font = "monospace";

}  // namespace

std::string resolve_code_font(std::string_view requested,
                              const std::function<std::vector<std::string>()>& installed) {
  if (t_resolved_font && t_resolved_font->requested == requested) return t_resolved_font->family;
  std::string family = "monospace";
  bool found = false;
  for (std::string_view alias : {"ui-monospace", "monospace", "mono"}) {
    if (equal_ignoring_ascii_case(requested, alias)) {
      family = alias;
      found = true;
    }
  }
  if (!found && installed) {
    const std::vector<std::string> families = installed();
    // Both pointers refer into the local list, so the name is copied out before that list goes
    // away. An exact match wins even when a differently cased one comes first: with "Fira Code"
    // before "fira code", asking for "fira code" returns the second.
    const std::string* exact = nullptr;
    const std::string* folded = nullptr;
    for (const std::string& f : families) {
      if (exact == nullptr && f == requested) exact = &f;
      if (folded == nullptr && equal_ignoring_ascii_case(f, requested)) folded = &f;
    }
    if (exact != nullptr) {
      family = *exact;
    } else if (folded != nullptr) {
      family = *folded;
    }
  }
  // The fallback is stored too, so a font that is not installed is not searched for again on every
  // call.
  t_resolved_font = ResolvedFont{std::string(requested), family};
  return family;
}

std::string_view configured_code_font() { return t_configured_font; }

std::optional<std::string_view> resolved_code_font_of(std::string_view requested) {
  if (t_resolved_font && t_resolved_font->requested == requested) return t_resolved_font->family;
  return std::nullopt;
}

float derived_text_size(float text_size) {
  // 15 gives 24.27 and so 24; 14.5 gives 23.46 and so 23.
  return static_cast<float>(std::round(static_cast<double>(text_size) * 1.618034));
}

ui::AnyElement document_part_element(const RichContentContext& context, std::size_t index,
                                     const ipc::records::Block& part) {
  namespace block = ipc::records::block;
  const ui::ElementId id("message-part", index);
  if (const auto* t = std::get_if<block::Text>(&part))
    return ui::div(id).min_w(ui::px(0)).child(ui::text(t->text));
  if (const auto* c = std::get_if<block::Code>(&part)) {
    std::string code;
    // The runs are joined into one string, which drops their division; pre-wrap then keeps the
    // code's own spaces and line breaks.
    for (const auto& run : c->runs) code += run.text;
    return ui::div(id).font_family(context.code_font).whitespace_pre_wrap().child(ui::text(code));
  }
  if (const auto* m = std::get_if<block::Math>(&part))
    return ui::div(id).font_family(context.code_font).child(ui::text(m->source));
  if (const auto* img = std::get_if<block::Image>(&part))
    return ui::div(id)
        .w(ui::px(static_cast<float>(img->width)))
        .h(ui::px(static_cast<float>(img->height)));
  // Any other kind still yields an empty element, so that the count and the indices match the
  // parts.
  return ui::div(id);
}

void rich_content_element(std::vector<ui::AnyElement>& out, const state::Desktop& desktop,
                          const ui::WeakEntity<state::Desktop>& handle,
                          std::span<const ipc::records::Block> parts, ui::App& app,
                          const PartBuilder& build, std::shared_ptr<const void> held) {
  math::ensure_cache(app, desktop, handle);
  const std::string configured = desktop.settings.appearance.mono_font.value_or("monospace");
  t_configured_font = configured;
  const std::string family =
      resolve_code_font(configured, [&app] { return app.text_system().font_families(); });
  // The context only views the local family string, so a builder must not keep it beyond its call.
  // The test for no parts stops the unsigned size from wrapping below zero; four parts give 3.
  const RichContentContext context{desktop, app, family,
                                   derived_text_size(desktop.settings.appearance.text_size),
                                   parts.empty() ? 0 : parts.size() - 1};
  out.reserve(out.size() + parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) out.push_back(build(context, i, parts[i]));
  // Released only after the last builder has run, because the span of parts owns nothing itself.
  held.reset();
}

}  // namespace marvek::desktop::view
