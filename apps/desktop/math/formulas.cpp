/*
 * Answers formula lookups from a cache held as a UI global and fills it in the background. On a
 * miss formula_for_span inserts an entry and send_job queues a job and starts a UI task; there
 * await_formula turns the reply into a state with state_of, stores it, trims the table with evict
 * and notifies the Desktop. A finished formula is coloured by tinted_image, whose images are kept
 * alive by a separate list with a byte budget of its own.
 */
#include "math/formulas.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <random>

#include "ipc/base64.hpp"
#include "state/desktop.hpp"
#include "ui/async/wait.hpp"

namespace marvek::desktop::math {
namespace {

std::size_t process_seed() {
  // Fixed for the life of the process: if the seed changed, keys already in the table would no
  // longer be found. Two 32-bit draws fill the 64 bits.
  static const std::size_t seed = [] {
    std::random_device device;
    return (std::size_t{device()} << 32) ^ device();
  }();
  return seed;
}

std::uint8_t channel(float v) {
  // Written as a negation so that NaN gives 0 too. Otherwise 0.5 becomes 127.5 and rounds to 128,
  // and values over 1 stop at 255.
  if (!(v > 0)) return 0;
  return static_cast<std::uint8_t>(std::min(255.0F, std::round(v * 255.0F)));
}

// Expects the key's Pending entry to be in the table already. Where no job can be queued it erases
// that entry, since a Pending entry left behind would make later lookups wait for a reply that
// cannot come.
void send_job(Cache& cache, const FormulaKey& key, float size, ui::App& app) {
  if (cache.dispatcher.runtime == nullptr) {
    cache.entries.erase(key);
    return;
  }
  auto [reply_tx, reply_rx] = sync::oneshot<MathOutcome>();
  FormulaJob job{key.latex, size, key.display, std::move(reply_tx)};
  // The dispatcher starts with the first job. The cache holds the sender, so removing the cache
  // closes the queue.
  if (!cache.queue) {
    auto [tx, rx] = sync::channel<FormulaJob>(kQueueCapacity);
    cache.queue = std::move(tx);
    cache.dispatcher.runtime->spawn(run_request(std::move(rx), cache.dispatcher)).detach();
  }
  if (!cache.queue->try_send(std::move(job))) {
    // Full or closed: the next lookup asks again.
    cache.entries.erase(key);
    return;
  }
  app.spawn([key, size, reply = std::move(reply_rx)](ui::AsyncApp cx) mutable -> ui::Task<void> {
       co_await await_formula(key, size, reply, cx);
     })
      .detach();
}

}  // namespace

FormulaTable formula_table() { return FormulaTable{}; }

std::size_t FormulaKeyHash::operator()(const FormulaKeyView& key) const noexcept {
  std::size_t h = std::hash<std::string_view>{}(key.latex) ^ process_seed();
  h ^= std::hash<std::uint64_t>{}((std::uint64_t{key.size_key} << 1) | key.display) +
       0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

void sync_formula_scale(ui::App& app, float scale) {
  Cache* cache = app.try_global<Cache>();
  if (cache == nullptr || cache->scale == scale) return;  // a NaN equals nothing
  cache->scale = scale;
  // Globals have no observers of their own: the Desktop's are the cache's. Notified without an
  // update, as this runs while a frame is laid out.
  if (auto entity = cache->desktop.upgrade()) app.notify(entity->id());
}

FormulaLookup formula_for_span(std::string_view latex, bool display, float base_size, float scale,
                               ui::App& app) {
  Cache* cache = app.try_global<Cache>();
  if (cache == nullptr || !cache->enabled) return lookup::Disabled{};
  const float size = rendering_size(base_size, scale);
  const FormulaKeyView view{latex, display, size_key(size)};
  // Counts lookups, so that the stamps order the entries by their last use, which evict relies on.
  const std::uint64_t stamp = ++cache->clock;

  bool inserted = false;
  std::optional<FormulaKey> key;
  if (auto it = cache->entries.find(view); it != cache->entries.end()) {
    it->second.stamp = stamp;
    if (auto* ready = std::get_if<states::Ready>(&it->second.state)) {
      return lookup::Ready{ready->formula};
    }
    if (auto* failed = std::get_if<states::Failed>(&it->second.state)) {
      return lookup::Failed{failed->text};
    }
  } else {
    key = FormulaKey{std::string(latex), display, view.size_key};
    cache->entries.emplace(*key, Entry{states::Pending{}, stamp});
    inserted = true;
  }

  // While the asked size renders, the same formula at any other size stands in.
  FormulaLookup result = lookup::Pending{};
  // Takes the first ready match in table order, not the nearest size. An entry inserted above is
  // Pending and so cannot match itself.
  for (const auto& [other, entry] : cache->entries) {
    if (other.display != display || other.latex != latex) continue;
    if (const auto* ready = std::get_if<states::Ready>(&entry.state)) {
      result = lookup::Ready{ready->formula};
      break;
    }
  }
  if (inserted) send_job(*cache, *key, size, app);
  return result;
}

std::string failure_text(const ipc::host::WorkerError& error) {
  using Kind = ipc::host::WorkerError::Kind;
  switch (error.kind()) {
    case Kind::Timeout:
      return "it took too long";
    case Kind::Rejected:
      return error.reason();
    case Kind::Sandbox:
      if (error.sandbox_error().kind() == sandbox::SandboxError::Kind::MissingSandboxHelper) {
        return std::string(error.sandbox_error().tool()) + " is missing";
      }
      break;
    default:
      break;
  }
  return "the math worker failed";
}

FormulaState state_of(MathOutcome outcome, float size) {
  if (!outcome) return states::Failed{std::move(outcome).error()};
  const session::workers::MathSuccess& ok = *outcome;
  const std::uint64_t pixels = std::uint64_t{ok.width} * ok.height;
  const bool fits = pixels <= std::numeric_limits<std::uint32_t>::max() && ok.width >= 1 &&
                    ok.width <= 4096 && ok.height >= 1 && ok.height <= 1024 &&
                    pixels <= 2'097'152 && ok.baseline <= ok.height;
  // The length is compared before decoding, so a text of the wrong length is not decoded at all.
  if (fits && ipc::base64::decoded_length(ok.alpha) == pixels) {
    if (auto coverage = ipc::base64::decode(ok.alpha); coverage && coverage->size() == pixels) {
      auto formula = std::make_shared<RenderedFormula>();
      formula->coverage = std::move(*coverage);
      formula->width = ok.width;
      formula->height = ok.height;
      formula->baseline = ok.baseline;
      formula->size = size;
      return states::Ready{std::move(formula)};
    }
  }
  return states::Failed{"the math worker answered wrongly"};
}

void evict(Cache& cache) {
  struct Finished {
    std::uint64_t stamp = 0;
    std::size_t bytes = 0;
  };
  std::vector<Finished> finished;
  finished.reserve(cache.entries.size());
  std::size_t held = 0;
  for (const auto& [key, entry] : cache.entries) {
    if (std::holds_alternative<states::Pending>(entry.state)) continue;
    const auto* ready = std::get_if<states::Ready>(&entry.state);
    const std::size_t bytes =
        ready != nullptr && ready->formula ? ready->formula->coverage.size() : 0;
    held += bytes;
    finished.push_back({entry.stamp, bytes});
  }
  // For example, 503 finished and 10 pending entries make 513, which is over 512, and 256 finished
  // ones stay. With 256 or fewer finished there is nothing to cut by count, however many are
  // pending.
  const bool too_many = cache.entries.size() > kEvictAbove && finished.size() > kKeepFinished;
  if (!too_many && held <= kKeepFormulaBytes) return;
  // The most recently used first: as many as the count and the pixel budget keep (one at least).
  std::ranges::sort(finished, std::ranges::greater{}, &Finished::stamp);
  const std::size_t most = too_many ? kKeepFinished : finished.size();
  std::size_t kept = 0;
  std::size_t bytes = 0;
  // Stops at the first picture that does not fit, even if a smaller, older one would. Either
  // trigger implies a finished entry, so kept ends at 1 or more and kept - 1 below is a valid
  // index.
  while (kept < most && (kept == 0 || bytes + finished[kept].bytes <= kKeepFormulaBytes)) {
    bytes += finished[kept].bytes;
    ++kept;
  }
  if (kept == finished.size()) return;
  const std::uint64_t cut = finished[kept - 1].stamp;
  // A finished entry below the cut goes; one that shares the cut's stamp stays.
  cache.entries.retain([cut](const FormulaTable::value_type& item) {
    return std::holds_alternative<states::Pending>(item.second.state) || item.second.stamp >= cut;
  });
}

ui::Task<void> await_formula(const FormulaKey& key, float size,
                             sync::OneshotReceiver<MathOutcome>& reply, ui::AsyncApp app) {
  std::optional<MathOutcome> outcome = co_await ui::recv(reply);
  FormulaState next = outcome ? state_of(std::move(*outcome), size)
                              : FormulaState(states::Failed{"the math worker stopped"});
  // The app or the cache may have gone during the wait, so both are looked up afresh here.
  ui::App* a = app.app();
  if (a == nullptr) co_return;
  Cache* cache = a->try_global<Cache>();
  if (cache == nullptr) co_return;
  if (auto it = cache->entries.find(key); it != cache->entries.end()) {
    // The stamp stays that of the last lookup; the arrival of a reply does not count as a use.
    it->second.state = std::move(next);
  }
  evict(*cache);
  (void)cache->desktop.update(
      *a, [](desktop::state::Desktop&, ui::Context<desktop::state::Desktop>& cx) { cx.notify(); });
}

namespace {

// The latest tinted images, oldest first, and their pixel bytes. UI thread only.
struct KeptTints {
  std::deque<std::shared_ptr<const ui::Image>> images;
  std::size_t bytes = 0;
};

void keep_tint(std::shared_ptr<const ui::Image> image) {
  static KeptTints kept;
  kept.bytes += image->rgba.size();
  kept.images.push_back(std::move(image));
  // The newest image stays even if it exceeds the budget alone.
  while (kept.bytes > kTintBytes && kept.images.size() > 1) {
    kept.bytes -= kept.images.front()->rgba.size();
    kept.images.pop_front();
  }
}

}  // namespace

std::shared_ptr<const ui::Image> tinted_image(const RenderedFormula& formula, ui::Hsla colour) {
  const ui::Rgba8 rgb = ui::to_rgba8(colour.with_alpha(1));
  const std::uint8_t alpha = channel(colour.a);
  const std::uint32_t key = (std::uint32_t{rgb.r} << 24) | (std::uint32_t{rgb.g} << 16) |
                            (std::uint32_t{rgb.b} << 8) | alpha;
  // A matching key is not enough: the image may have left the kept list, and then it is made
  // again.
  if (formula.tint && formula.tint->key == key) {
    if (auto kept = formula.tint->image.lock()) return kept;
  }
  const std::size_t pixels = std::size_t{formula.width} * formula.height;
  if (formula.coverage.size() < pixels) return nullptr;
  std::vector<std::uint8_t> rgba(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    rgba[i * 4] = rgb.r;
    rgba[i * 4 + 1] = rgb.g;
    rgba[i * 4 + 2] = rgb.b;
    rgba[i * 4 + 3] = static_cast<std::uint8_t>(unsigned{formula.coverage[i]} * alpha / 255);
  }
  auto image = ui::Image::from_rgba(formula.width, formula.height, std::move(rgba));
  if (!image) return nullptr;
  formula.tint = Tint{key, *image};
  // The formula's own pointer is weak, so this list is what keeps the image alive once the caller
  // lets go.
  keep_tint(*image);
  return *image;
}

}  // namespace marvek::desktop::math
