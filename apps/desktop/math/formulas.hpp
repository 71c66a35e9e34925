#pragma once

// The desktop's formula cache: rendered formulas by text, style and size, looked up while the
// views lay out and paint. A miss queues a job for the one long-lived math worker, driven by
// the dispatcher task on the runtime; each reply comes back to the UI thread through a one-shot
// channel of its own, lands in the cache and makes the main window render again.

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/runtime.hpp"
#include "base/sync/channel.hpp"
#include "base/sync/oneshot.hpp"
#include "ipc/host/worker_error.hpp"
#include "math/flat_table.hpp"
#include "session/workers/math.hpp"
#include "ui/app.hpp"
#include "ui/color.hpp"
#include "ui/display_list.hpp"
#include "ui/task.hpp"

namespace marvek::desktop::state {
class Desktop;
}

namespace marvek::desktop::math {

inline constexpr float kMinSize = 4.0F;
inline constexpr float kMaxSize = 128.0F;
inline constexpr std::size_t kQueueCapacity = 64;
inline constexpr std::size_t kMaxLatex = 4096;
inline constexpr std::size_t kEvictAbove = 512;
inline constexpr std::size_t kKeepFinished = 256;
// The rendered pictures' pixels kept at most: a formula may hold 2 MiB, and senders choose them.
inline constexpr std::size_t kKeepFormulaBytes = 128u << 20;
inline constexpr std::chrono::seconds kIdleStop{60};

struct FormulaKey {
  std::string latex;
  bool display = false;
  std::uint32_t size_key = 0;  // the rendering size in quarter pixels
  friend bool operator==(const FormulaKey&, const FormulaKey&) = default;
};
// A key to look up with, without copying the text.
struct FormulaKeyView {
  std::string_view latex;
  bool display = false;
  std::uint32_t size_key = 0;
};
// Seeded once per process, so that no text can aim at the table's slots. Transparent: a hit
// on the paint path allocates nothing.
struct FormulaKeyHash {
  using is_transparent = void;
  std::size_t operator()(const FormulaKeyView& key) const noexcept;
  std::size_t operator()(const FormulaKey& key) const noexcept {
    return (*this)(FormulaKeyView{key.latex, key.display, key.size_key});
  }
};
struct FormulaKeyEqual {
  using is_transparent = void;
  static FormulaKeyView view(const FormulaKey& k) noexcept {
    return {k.latex, k.display, k.size_key};
  }
  static FormulaKeyView view(const FormulaKeyView& k) noexcept { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    const FormulaKeyView x = view(a), y = view(b);
    return x.size_key == y.size_key && x.display == y.display && x.latex == y.latex;
  }
};

// Four times the size, rounded half away from zero, saturated (negative and NaN give 0).
// Both are inline: they run on every lookup of the paint path.
inline std::uint32_t size_key(float size) noexcept {
  // A float's quadruple has at most 24 significant bits, so adding one half is exact wherever
  // the sum can reach 1, and truncating it rounds half away from zero without a call into libm.
  const double quarter = double{size} * 4.0 + 0.5;
  if (!(quarter >= 1.0)) return 0;
  if (quarter >= double{std::numeric_limits<std::uint32_t>::max()}) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(quarter);
}
// base × scale within 4 … 128.
inline float rendering_size(float base_size, float scale) noexcept {
  const float size = base_size * scale;
  return std::min(std::max(size, kMinSize), kMaxSize);
}

// The tinted images live in a list of the latest ones, at most kTintBytes of pixels together,
// and a formula only points at its own: the tints of formulas painted long ago go, and are made
// again if they are painted again. A message can hold hundreds of formulas of 8 MB of pixels.
inline constexpr std::size_t kTintBytes = std::size_t{64} << 20;
struct Tint {
  std::uint32_t key = 0;  // red in the top byte, then green, blue, alpha
  std::weak_ptr<const ui::Image> image;
};

struct RenderedFormula {
  std::vector<std::uint8_t> coverage;  // width × height, rows from the top
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t baseline = 0;
  float size = 0;  // the clamped rendering size it was asked for
  // The image for the last colour used; UI thread only.
  mutable std::optional<Tint> tint;
};
using FormulaRef = std::shared_ptr<const RenderedFormula>;

namespace states {
struct Pending {};
struct Ready {
  FormulaRef formula;
};
struct Failed {
  std::string text;
};
}  // namespace states
using FormulaState = std::variant<states::Pending, states::Ready, states::Failed>;

namespace lookup {
struct Ready {
  FormulaRef formula;
};
struct Pending {};
struct Failed {
  std::string text;
};
struct Disabled {};
}  // namespace lookup
using FormulaLookup =
    std::variant<lookup::Ready, lookup::Pending, lookup::Failed, lookup::Disabled>;

// The reply fields, or the text the views show instead.
using MathOutcome = Result<session::workers::MathSuccess, std::string>;

struct FormulaJob {
  std::string latex;
  float size = 0;
  bool display = false;
  sync::OneshotSender<MathOutcome> reply;
};

// What the dispatcher drives: the math session on a real worker, or a stand-in in tests.
class MathBackend {
 public:
  virtual ~MathBackend() = default;
  virtual boost::asio::awaitable<Result<session::workers::MathSuccess, ipc::host::WorkerError>> run(
      const std::string& latex, bool display, float size) = 0;
  // Ends the live worker, if any.
  virtual boost::asio::awaitable<void> stop() = 0;
  virtual bool alive() const = 0;
  virtual std::uint64_t answered() const = 0;
};

// The math session with one worker slot, on the worker at `path`.
std::unique_ptr<MathBackend> session_backend(std::filesystem::path path);

// Where the dispatcher runs and what it drives.
struct Dispatcher {
  runtime::Runtime* runtime = nullptr;  // none: no formula is ever requested
  runtime::Clock* clock = nullptr;      // the idle timer's; none: the steady clock
  // Made once when the dispatcher starts; none: the math session on the worker beside the
  // program.
  std::function<std::unique_ptr<MathBackend>()> backend;
};

struct Entry {
  FormulaState state;
  std::uint64_t stamp = 0;
};

// Flat, so that an eviction drops its 257 entries without freeing a node for each.
using FormulaTable = FlatTable<FormulaKey, Entry, FormulaKeyHash, FormulaKeyEqual>;
// An empty table (at most half full, so that a hit on the paint path seldom probes twice).
FormulaTable formula_table();

// A global of the UI application, touched on the UI thread only.
struct Cache {
  Dispatcher dispatcher;
  FormulaTable entries = formula_table();
  ui::WeakEntity<desktop::state::Desktop> desktop;
  std::uint64_t clock = 0;  // use counter, one step per lookup
  std::optional<sync::Sender<FormulaJob>> queue;
  float scale = 1.0F;   // the window's, as the message texts last laid out found it
  bool enabled = true;  // the appearance setting render_math
};

// Takes the window's scale (pixels per point) into the cache when one is installed and its scale
// differs (a NaN on either side counts as different), and notifies the Desktop then, so that
// what read the old scale this frame is drawn again at the new one.
void sync_formula_scale(ui::App& app, float scale);

// The lookup of the views: Ready (possibly at another size while the asked one renders),
// Pending, Failed or Disabled. A miss queues a request.
FormulaLookup formula_for_span(std::string_view latex, bool display, float base_size, float scale,
                               ui::App& app);

// The dispatcher task: serves the queue with one worker until every sender is gone.
boost::asio::awaitable<void> run_request(sync::Receiver<FormulaJob> jobs, Dispatcher dispatcher);

// The text for a failed worker call.
std::string failure_text(const ipc::host::WorkerError& error);

// A reply turned into the state the cache keeps: Ready only for an image within the limits
// whose coverage decodes to exactly width × height bytes.
FormulaState state_of(MathOutcome outcome, float size);

// Keeps every pending entry and the 256 most recently used others, once there are over 512.
void evict(Cache& cache);

// The UI task for one job: waits for its reply, applies it and notifies the Desktop.
ui::Task<void> await_formula(const FormulaKey& key, float size,
                             sync::OneshotReceiver<MathOutcome>& reply, ui::AsyncApp app);

// The formula in a text colour: straight RGBA pixels whose alpha is coverage × colour alpha /
// 255. The image is kept for the last colour; none when the coverage is short.
std::shared_ptr<const ui::Image> tinted_image(const RenderedFormula& formula, ui::Hsla colour);

}  // namespace marvek::desktop::math
