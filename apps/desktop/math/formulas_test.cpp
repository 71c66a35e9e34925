/*
 * Drives the formula cache through a headless app, with a scripted session in the worker's place
 * and a hand-moved clock for the idle timer. A lookup made on the test's thread queues a job, the
 * dispatcher passes it to FakeBackend on the runtime's single thread, and the reply comes back
 * once the UI executor runs, which is why the tests wait with settle. FakeSession is the state
 * both threads share: tests read the requests from it and steer the answers through its script and
 * its gate. The remaining tests call size_key, state_of, failure_text, evict and tinted_image
 * directly.
 */
#include "math/formulas.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "ipc/base64.hpp"
#include "state/desktop.hpp"
#include "ui/headless.hpp"
#include "ui/kit/kit.hpp"
#include "view/message/content_block.hpp"
#include "view/message/test_documents.hpp"

namespace marvek::desktop::math {
namespace {

using namespace std::chrono_literals;
using ipc::host::WorkerError;
using session::workers::MathSuccess;

// Fills the coverage with exactly w × h bytes of v, so the result is consistent by itself; a case
// that needs a wrong reply passes sides beyond the limits or overwrites alpha afterwards.
MathSuccess image(std::uint32_t w, std::uint32_t h, std::uint32_t baseline, std::uint8_t v = 200) {
  return MathSuccess{ipc::base64::encode(Bytes(std::size_t{w} * h, v)), w, h, baseline};
}

// The math session stand-in: answers every request with a w × h image of its size (rounded),
// or what `script` says; a closed gate holds every request until it is opened.
struct FakeSession {
  // Guards the calls and the counters, which the runtime's thread writes while the test's thread
  // reads them.
  std::mutex mutex;
  std::vector<std::pair<std::string, float>> calls;
  int stops = 0;
  bool alive = false;
  std::uint64_t answered = 0;
  std::function<std::optional<Result<MathSuccess, WorkerError>>(const std::string&, int call)>
      script;
  // One value lets one request through, so a test has to send as many as there are requests
  // waiting.
  std::optional<sync::Receiver<int>> gate;

  std::size_t call_count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

class FakeBackend final : public MathBackend {
 public:
  // The session is shared, not owned: the dispatcher makes its own backend, and the test goes on
  // reading and steering the same session from outside.
  explicit FakeBackend(std::shared_ptr<FakeSession> s) : s_(std::move(s)) {}
  boost::asio::awaitable<Result<MathSuccess, WorkerError>> run(const std::string& latex, bool,
                                                               float size) override {
    int call = 0;
    {
      // The lock ends with this block. Held across the wait at the gate below, it would block
      // call_count on the test's thread, which is what tests poll to learn that a request has
      // arrived.
      std::lock_guard lock(s_->mutex);
      s_->calls.emplace_back(latex, size);
      // Counts from 1 over all requests of the session, retries included, so a script can single
      // out one attempt.
      call = static_cast<int>(s_->calls.size());
      s_->alive = true;
    }
    if (s_->gate) (void)co_await runtime::recv(*s_->gate);
    std::optional<Result<MathSuccess, WorkerError>> scripted;
    if (s_->script) scripted = s_->script(latex, call);
    Result<MathSuccess, WorkerError> r =
        scripted ? std::move(*scripted) : Result<MathSuccess, WorkerError>(image(2, 2, 1));
    std::lock_guard lock(s_->mutex);
    // A success raises the count of the live worker. A rejection is still an answer and leaves the
    // worker alive with its count unchanged; any other error counts as its death and sets the
    // count back to 0.
    if (r) {
      ++s_->answered;
    } else if (r.error().kind() != WorkerError::Kind::Rejected) {
      s_->alive = false;
      s_->answered = 0;
    }
    co_return r;
  }
  boost::asio::awaitable<void> stop() override {
    std::lock_guard lock(s_->mutex);
    // Counts just the stops that end a live worker, so a repeated stop does not show in the tests.
    if (s_->alive) ++s_->stops;
    s_->alive = false;
    s_->answered = 0;
    co_return;
  }
  bool alive() const override {
    std::lock_guard lock(s_->mutex);
    return s_->alive;
  }
  std::uint64_t answered() const override {
    std::lock_guard lock(s_->mutex);
    return s_->answered;
  }

 private:
  std::shared_ptr<FakeSession> s_;
};

// Keeps the runtime's thread until `release` holds.
boost::asio::awaitable<void> hold_thread(std::promise<void>* entered,
                                         std::shared_future<void> release) {
  entered->set_value();
  // A blocking wait and not a co_await: the point is to occupy the thread, where a suspended
  // coroutine would free it for other work.
  release.wait();
  co_return;
}

class FormulaCache : public ::testing::Test {
 protected:
  // The Desktop comes before install, which takes a weak handle to it. The subscription does
  // nothing but count, so tests can tell how often the Desktop was told to render again.
  void SetUp() override {
    desktop_ = h_.app().new_entity<state::Desktop>([](auto&) { return state::Desktop{}; });
    notified_ = h_.app().observe(desktop_, [this](auto, ui::App&) { ++notifications_; });
    install();
  }
  void TearDown() override {
    h_.app().remove_global<Cache>();  // closes the queue: the dispatcher ends
    // The dispatcher's idle timer sleeps on the test's clock: let it end first.
    EXPECT_TRUE(settle([&] { return clock_.sleepers() == 0; }));
  }

  // The new cache has no queue yet, so its dispatcher starts at the first lookup that misses. The
  // backend factory captures the session by value and hands the same one to each backend it makes.
  void install(bool enabled = true) {
    Cache cache;
    cache.dispatcher.runtime = &rt_;
    cache.dispatcher.clock = &clock_;
    cache.dispatcher.backend = [s = session_] { return std::make_unique<FakeBackend>(s); };
    cache.desktop = desktop_.downgrade();
    cache.enabled = enabled;
    h_.app().set_global<Cache>(std::move(cache));
  }
  Cache& cache() { return h_.app().global<Cache>(); }

  // The defaults give a rendering size of 20 and so a size key of 80, the number in the keys the
  // tests below build by hand.
  FormulaLookup lookup(std::string_view latex, float base = 20, float scale = 1,
                       bool display = false) {
    return formula_for_span(latex, display, base, scale, h_.app());
  }

  // Runs the UI executor until `done` holds, for at most 5 s of real time.
  template <class F>
  bool settle(F done) {
    // Replies are produced on the runtime's own thread, so running the UI executor once may find
    // nothing yet. The short sleeps give that thread real time and leave the manual clock where it
    // is.
    for (int i = 0; i < 5000; ++i) {
      h_.run_until_parked();
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // Looks into the table directly: a lookup would raise the use counter and could queue a request
  // of its own. A key that is missing counts as not settled, the same as one still pending. The
  // scale is taken as 1.
  bool settled_on(std::string_view latex, float base = 20, bool display = false) {
    const FormulaKey key{std::string(latex), display, size_key(rendering_size(base, 1))};
    return settle([&] {
      auto it = cache().entries.find(key);
      return it != cache().entries.end() &&
             !std::holds_alternative<states::Pending>(it->second.state);
    });
  }
  std::string failed_text(std::string_view latex, float base = 20) {
    auto r = lookup(latex, base);
    auto* failed = std::get_if<lookup::Failed>(&r);
    return failed ? failed->text : "(not failed)";
  }

  // Members are destroyed in reverse order, so the clock goes before the runtime whose dispatcher
  // may be sleeping on it. TearDown therefore waits until no sleeper is left.
  runtime::Runtime rt_{1};
  runtime::ManualClock clock_;
  ui::HeadlessApp h_;
  ui::Entity<state::Desktop> desktop_;
  ui::Subscription notified_;
  int notifications_ = 0;
  std::shared_ptr<FakeSession> session_ = std::make_shared<FakeSession>();
};

TEST_F(FormulaCache, DisabledWithoutCacheOrWhileRenderMathIsOff) {
  h_.app().remove_global<Cache>();
  EXPECT_TRUE(std::holds_alternative<lookup::Disabled>(lookup("x")));
  install(false);
  EXPECT_TRUE(std::holds_alternative<lookup::Disabled>(lookup("x")));
  EXPECT_TRUE(cache().entries.empty());
  // A disabled lookup returns before the use counter and the table are touched.
  EXPECT_EQ(cache().clock, 0u);

  cache().enabled = true;
  EXPECT_TRUE(std::holds_alternative<lookup::Pending>(lookup("x")));
  ASSERT_TRUE(settled_on("x"));
  // Entries outlive a switch off and on.
  cache().enabled = false;
  EXPECT_TRUE(std::holds_alternative<lookup::Disabled>(lookup("x")));
  cache().enabled = true;
  EXPECT_TRUE(std::holds_alternative<lookup::Ready>(lookup("x")));
  // One request in all: the lookup after the switch is answered by the entry that was kept.
  EXPECT_EQ(session_->call_count(), 1u);
}

TEST_F(FormulaCache, SizesClampAndShareQuarterPixels) {
  lookup("a", 100, 2);  // 200 → 128
  lookup("b", 1, 1);    // 1 → 4
  lookup("c", 20.0F, 1);
  lookup("c", 20.1F, 1);  // 80.4 quarter pixels: the same entry
  lookup("c", 20.2F, 1);  // 80.8: a new one
  // Five lookups make four requests, because 20.0 and 20.1 both have the key 80. The one request
  // for that key carries the size of the lookup that came first, 20.0, as checked below.
  ASSERT_TRUE(settle([&] { return session_->call_count() == 4; }));
  std::lock_guard lock(session_->mutex);
  EXPECT_EQ(session_->calls[0], std::pair(std::string("a"), 128.0F));
  EXPECT_EQ(session_->calls[1], std::pair(std::string("b"), 4.0F));
  EXPECT_EQ(session_->calls[2], std::pair(std::string("c"), 20.0F));
  EXPECT_EQ(session_->calls[3], std::pair(std::string("c"), 20.2F));
  EXPECT_EQ(size_key(128), 512u);
  EXPECT_EQ(size_key(4), 16u);
  EXPECT_EQ(size_key(-1), 0u);
  EXPECT_EQ(size_key(std::nanf("")), 0u);
}

// The key is computed without libm; it must round exactly as std::round does, halves, the
// smallest and largest floats and infinities included.
TEST(SizeKey, RoundsHalfAwayFromZeroLikeStdRound) {
  // Computes the key the plain way, through std::round, with the same treatment of negative
  // values, NaN and values too large for 32 bits.
  const auto reference = [](float size) -> std::uint32_t {
    const double quarter = std::round(double{size} * 4.0);
    if (!(quarter > 0)) return 0;
    if (quarter >= double{std::numeric_limits<std::uint32_t>::max()}) {
      return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(quarter);
  };
  // The first edge is 0.125, whose quadruple 0.5 is the smallest value that rounds up to 1; its
  // two neighbours fall on either side. 20.125 gives 80.5 and so 81. The last value, 2^30, gives
  // 2^32, one more than 32 bits hold, and has to saturate.
  std::vector<float> sizes = {0.0F,
                              -0.0F,
                              0.125F,
                              std::nextafter(0.125F, 0.0F),
                              std::nextafter(0.125F, 1.0F),
                              0.375F,
                              20.125F,
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::min(),
                              std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1073741823.75F,
                              1073741824.0F};
  // Steps of an eighth up to 512: four times k / 8 is k / 2, so each odd k lands exactly on a
  // half.
  for (int k = 0; k <= 4096; ++k) sizes.push_back(static_cast<float>(k) / 8.0F);
  std::mt19937 random(7);
  // Random bit patterns reach exponents that a list of round numbers would miss, along with
  // negative values, subnormals and NaNs.
  for (int i = 0; i < 200000; ++i) {
    const std::uint32_t bits = static_cast<std::uint32_t>(random());
    float f;
    std::memcpy(&f, &bits, sizeof f);
    sizes.push_back(f);
  }
  for (const float f : sizes) ASSERT_EQ(size_key(f), reference(f)) << f;
}

TEST_F(FormulaCache, AnOldSizeStandsInWhileTheNewOneRenders) {
  lookup("x^2", 20);
  ASSERT_TRUE(settled_on("x^2", 20));
  auto old = std::get<lookup::Ready>(lookup("x^2", 20)).formula;
  EXPECT_EQ(old->size, 20.0F);
  EXPECT_EQ(notifications_, 1);

  auto [open, gate] = sync::channel<int>(4);
  // Put in place while no request is under way, so the next ones are held and the cache can be
  // observed with an entry still pending.
  session_->gate = std::move(gate);
  auto meanwhile = lookup("x^2", 24);
  ASSERT_TRUE(std::holds_alternative<lookup::Ready>(meanwhile));
  // The very same picture, not a copy, stands in for the missing size.
  EXPECT_EQ(std::get<lookup::Ready>(meanwhile).formula, old);
  EXPECT_TRUE(std::holds_alternative<lookup::Pending>(lookup("x^2", 24, 1, true)));  // display
  // Two requests are waiting, the inline formula at 24 and the display one, and each takes one
  // value from the gate.
  ASSERT_TRUE(open.try_send(1));
  ASSERT_TRUE(open.try_send(1));
  ASSERT_TRUE(settled_on("x^2", 24));
  EXPECT_EQ(std::get<lookup::Ready>(lookup("x^2", 24)).formula->size, 24.0F);
}

TEST_F(FormulaCache, SyncingTheScaleTakesOnlyAChangeAndNotifiesTheDesktop) {
  struct Step {
    float scale;
    bool changes;
  };
  const float not_a_number = std::nanf("");
  // The first step matches a new cache's scale of 1 and so changes nothing. NaN counts as a change
  // both times, as it does not compare equal even to itself.
  const Step steps[] = {{1.0F, false},        {1.5F, true},         {1.5F, false},
                        {not_a_number, true}, {not_a_number, true}, {2.0F, true}};
  int expected = 0;
  for (const Step& step : steps) {
    sync_formula_scale(h_.app(), step.scale);
    if (step.changes) ++expected;
    EXPECT_EQ(notifications_, expected) << step.scale;
    if (std::isnan(step.scale)) {
      EXPECT_TRUE(std::isnan(cache().scale));
    } else {
      EXPECT_EQ(cache().scale, step.scale);
    }
  }
  // Without a cache there is nothing to set.
  h_.app().remove_global<Cache>();
  sync_formula_scale(h_.app(), 3.0F);
  EXPECT_EQ(notifications_, expected);
}

// A message text with the inline formula "x", drawn by the message view.
struct FormulaText {
  // The range 4 to 7 covers "$x$" in the text, end excluded, delimiters included, while the
  // formula itself is the bare "x".
  ui::Entity<state::Desktop> desktop;
  std::shared_ptr<const view::PreparedDocument> document = [] {
    view::prepared::Text t;
    t.text = view::testing::shared("see $x$ now");
    t.formulas = std::make_shared<const std::vector<view::InlineFormula>>(
        std::vector{view::InlineFormula{{4, 7}, "x"}});
    return view::testing::document({t});
  }();
  ui::AnyElement render(ui::Window& window, ui::Context<FormulaText>& cx) {
    std::vector<ui::AnyElement> out;
    std::vector<view::TextLayoutEntry> registry;
    view::rich_content_element(out, registry, desktop.read(cx.app()), desktop.downgrade(),
                               *document, nullptr, nullptr, cx.app(), nullptr, &window, 1);
    return ui::div("host").size_full().child(ui::div("blocks").w(ui::px(300)).children(out));
  }
};

// The width of the first image in the display list, in points and not in pixels; -1 when no image
// is drawn, which no expected width can match.
float drawn_width(ui::HeadlessWindow& w) {
  for (const ui::Primitive& p : w.display_list().primitives) {
    if (const auto* image = std::get_if<ui::ImagePrim>(&p)) return image->bounds.size.width;
  }
  return -1;
}

TEST_F(FormulaCache, AZoomedWindowAsksForItsFormulasAtItsScale) {
  ui::kit::init(h_.app());
  ui::HeadlessWindow w = h_.open_window<FormulaText>({400, 200}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<FormulaText>(
        [&](ui::Context<FormulaText>&) { return FormulaText{desktop_}; });
  });
  ASSERT_TRUE(settle([&] { return session_->call_count() == 1; }));
  float base = 0;
  {
    std::lock_guard lock(session_->mutex);
    base = session_->calls[0].second;
  }
  ASSERT_TRUE(settled_on("x", base));
  EXPECT_EQ(drawn_width(w), 2.0F);  // the stand-in's 2 px picture at its own size
  EXPECT_EQ(cache().scale, 1.0F);

  // Twice the scale: the cache takes it, the Desktop hears of it, and the formula is asked for
  // again at twice the size, the old picture standing in meanwhile.
  auto [open, gate] = sync::channel<int>(4);
  session_->gate = std::move(gate);
  const int before = notifications_;
  w.window().set_zoom(2);
  w.draw();
  EXPECT_EQ(cache().scale, 2.0F);
  EXPECT_EQ(notifications_, before + 1);
  ASSERT_TRUE(settle([&] { return session_->call_count() == 2; }));
  {
    std::lock_guard lock(session_->mutex);
    EXPECT_EQ(session_->calls[1], std::pair(std::string("x"), 2 * base));
  }
  // The old picture keeps its 2 points, which now cover 4 pixels, so the layout does not jump
  // while the sharper one renders.
  EXPECT_EQ(drawn_width(w), 2.0F);
  ASSERT_TRUE(open.try_send(1));
  // Built without the clamp of rendering_size, which makes no difference as long as twice the base
  // size is at most 128.
  const FormulaKey doubled{"x", false, size_key(2 * base)};
  ASSERT_TRUE(settle([&] {
    auto it = cache().entries.find(doubled);
    return it != cache().entries.end() && std::holds_alternative<states::Ready>(it->second.state);
  }));
  // Rendered at twice the size, its pixels take half as many points.
  EXPECT_EQ(drawn_width(w), 1.0F);
  // Frames at an unchanged scale notify nothing.
  const int settled = notifications_;
  // The scale is already in the cache, so sync_formula_scale returns before it notifies. Otherwise
  // each frame would ask for the next one.
  w.draw();
  EXPECT_EQ(notifications_, settled);
  EXPECT_EQ(session_->call_count(), 2u);
}

TEST_F(FormulaCache, TooLongTextsNeverReachTheWorker) {
  const std::string limit(4096, 'x');
  const std::string over(4097, 'x');
  // The lookup itself does not check the length: the text gets an entry and a job like any other,
  // and the refusal comes back as the reply, before the backend is called.
  lookup(over);
  ASSERT_TRUE(settled_on(over));
  EXPECT_EQ(failed_text(over), "too long");
  EXPECT_EQ(session_->call_count(), 0u);
  lookup(limit);
  ASSERT_TRUE(settled_on(limit));
  EXPECT_TRUE(std::holds_alternative<lookup::Ready>(lookup(limit)));
  EXPECT_EQ(session_->call_count(), 1u);
}

TEST(FormulaState, ReplyBounds) {
  struct Case {
    const char* name;
    MathOutcome outcome;
    bool ready;
  };
  // Three bytes where 2 × 2 needs four: well-formed base64, but of the wrong length.
  MathSuccess short_text = image(2, 2, 1);
  short_text.alpha = ipc::base64::encode(Bytes(3, 1));
  MathSuccess not_base64 = image(1, 1, 1);
  not_base64.alpha = "AA=A";
  // The first case sits on three limits at once: 4096 wide, 4096 × 512 = 2,097,152 pixels, and a
  // baseline equal to the height. 2049 × 1024 keeps within both sides but has 1,024 pixels too
  // many, so it fails on the product alone.
  const Case cases[] = {
      {"4096 x 512", image(4096, 512, 512), true}, {"4097 wide", image(4097, 1, 1), false},
      {"1025 high", image(1, 1025, 1), false},     {"2049 x 1024", image(2049, 1024, 1), false},
      {"baseline below", image(2, 2, 3), false},   {"empty", image(0, 1, 0), false},
      {"short coverage", short_text, false},       {"not base64", not_base64, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FormulaState s = state_of(c.outcome, 20);
    if (c.ready) {
      ASSERT_TRUE(std::holds_alternative<states::Ready>(s));
      const auto& f = *std::get<states::Ready>(s).formula;
      EXPECT_EQ(f.coverage.size(), std::size_t{f.width} * f.height);
      EXPECT_EQ(f.size, 20.0F);
    } else {
      ASSERT_TRUE(std::holds_alternative<states::Failed>(s));
      EXPECT_EQ(std::get<states::Failed>(s).text, "the math worker answered wrongly");
    }
  }
  // An error's text passes through unchanged, as it was already worded for the views.
  EXPECT_EQ(std::get<states::Failed>(state_of(fail(std::string("x")), 20)).text, "x");
}

// A rejection shows the worker's own reason and a missing helper is named; the I/O error and the
// invalid response share one general text.
TEST(FormulaState, FailureTexts) {
  EXPECT_EQ(failure_text(WorkerError::timeout()), "it took too long");
  EXPECT_EQ(failure_text(WorkerError::rejected("unknown command")), "unknown command");
  EXPECT_EQ(
      failure_text(WorkerError::sandbox(sandbox::SandboxError::missing_sandbox_helper("bwrap"))),
      "bwrap is missing");
  EXPECT_EQ(failure_text(WorkerError::io(IoError(IoErrorKind::UnexpectedEnd, "early eof"))),
            "the math worker failed");
  EXPECT_EQ(failure_text(WorkerError::invalid_response()), "the math worker failed");
}

TEST_F(FormulaCache, AWrongReplyAndAStoppedWorkerReachTheViewsAsTexts) {
  session_->script = [](const std::string& latex,
                        int) -> std::optional<Result<MathSuccess, WorkerError>> {
    // A success as far as the backend is concerned; state_of is what turns it down, for being one
    // pixel too wide.
    if (latex == "wide") return image(4097, 1, 1);
    if (latex == "slow") return fail(WorkerError::timeout());
    return std::nullopt;
  };
  lookup("wide");
  lookup("slow");
  ASSERT_TRUE(settled_on("wide"));
  ASSERT_TRUE(settled_on("slow"));
  EXPECT_EQ(failed_text("wide"), "the math worker answered wrongly");
  EXPECT_EQ(failed_text("slow"), "it took too long");
  // A failed formula is not asked for again while it stays.
  EXPECT_EQ(session_->call_count(), 2u);

  // A job whose reply channel closes without a value.
  cache().entries.emplace(FormulaKey{"gone", false, 80}, Entry{states::Pending{}, 1});
  // Dropping the sender below ends the wait with no value, which await_formula stores as a failure
  // instead of leaving the entry pending. The key's 80 matches the default size, so failed_text
  // finds this entry.
  auto [tx, rx] = sync::oneshot<MathOutcome>();
  const FormulaKey key{"gone", false, 80};
  auto task = h_.app().spawn([&](ui::AsyncApp cx) { return await_formula(key, 20, rx, cx); });
  { auto drop = std::move(tx); }
  h_.run_until_parked();
  EXPECT_EQ(failed_text("gone"), "the math worker stopped");
}

TEST_F(FormulaCache, AReusedWorkerGetsOneRetryAFreshOneNone) {
  // The calls count as follows: a is 1, b fails as 2 and succeeds as 3, and c fails as both 4 and
  // 5. The condition on the second call lets b's retry fall through to the default picture.
  session_->script = [](const std::string& latex,
                        int call) -> std::optional<Result<MathSuccess, WorkerError>> {
    // The worker dies on its second request, as on an exhausted CPU budget.
    if (latex == "b" && call == 2)
      return fail(WorkerError::io(IoError(IoErrorKind::UnexpectedEnd, "early eof")));
    if (latex == "c")
      return fail(WorkerError::io(IoError(IoErrorKind::UnexpectedEnd, "early eof")));
    return std::nullopt;
  };
  lookup("a");
  ASSERT_TRUE(settled_on("a"));
  lookup("b");
  ASSERT_TRUE(settled_on("b"));
  EXPECT_TRUE(std::holds_alternative<lookup::Ready>(lookup("b")));
  EXPECT_EQ(session_->call_count(), 3u);  // a, b, b again on a fresh worker

  // "c" fails on the worker that just served "b" (reused): one retry, which starts fresh and
  // fails too: final.
  lookup("c");
  ASSERT_TRUE(settled_on("c"));
  EXPECT_EQ(failed_text("c"), "the math worker failed");
  EXPECT_EQ(session_->call_count(), 5u);
  // Now no worker is alive, so the next failure is a fresh worker's: no retry.
  session_->script = [](const std::string&,
                        int) -> std::optional<Result<MathSuccess, WorkerError>> {
    return fail(WorkerError::io(IoError(IoErrorKind::UnexpectedEnd, "early eof")));
  };
  lookup("d");
  ASSERT_TRUE(settled_on("d"));
  // One more than before; a retry would have made it 7.
  EXPECT_EQ(session_->call_count(), 6u);
}

TEST_F(FormulaCache, EvictionKeepsPendingAndTheMostRecentlyUsed) {
  Cache& c = cache();
  // 503 finished and 10 pending entries make 513, the smallest total that starts an eviction by
  // count. The pending ones get the lowest stamps, so they would be the first to go if age applied
  // to them. What stays is 256 + 10 = 266, and the oldest finished entry kept is 503 - 256 = 247.
  for (std::uint64_t i = 0; i < 503; ++i) {
    c.entries.emplace(FormulaKey{std::to_string(i), false, 80},
                      Entry{states::Failed{"x"}, 1000 + i});
  }
  for (std::uint64_t i = 0; i < 10; ++i) {
    c.entries.emplace(FormulaKey{"p" + std::to_string(i), false, 80}, Entry{states::Pending{}, i});
  }
  ASSERT_EQ(c.entries.size(), 513u);
  evict(c);
  EXPECT_EQ(c.entries.size(), 266u);
  for (std::uint64_t i = 0; i < 10; ++i) {
    EXPECT_TRUE(c.entries.contains(FormulaKey{"p" + std::to_string(i), false, 80}));
  }
  for (std::uint64_t i = 503 - 256; i < 503; ++i) {
    EXPECT_TRUE(c.entries.contains(FormulaKey{std::to_string(i), false, 80})) << i;
  }
  EXPECT_FALSE(c.entries.contains(FormulaKey{std::to_string(503 - 257), false, 80}));
  evict(c);  // at or under 512: nothing to do
  EXPECT_EQ(c.entries.size(), 266u);
}

TEST_F(FormulaCache, EvictionKeepsTheNewestPicturesWithinTheirPixelBudget) {
  Cache& c = cache();
  auto big = std::make_shared<RenderedFormula>();  // one picture shared, counted per entry
  big->coverage.assign(std::size_t{2} << 20, 255);
  big->width = 2048;
  big->height = 1024;
  // The stamps run from 0 to 99 along with the names. 101 entries are far below the count limit,
  // so the byte budget alone decides: with 64 kept, 100 - 64 = 36 is the oldest that stays.
  for (std::uint64_t i = 0; i < 100; ++i) {
    c.entries.emplace(FormulaKey{std::to_string(i), true, 80}, Entry{states::Ready{big}, i});
  }
  c.entries.emplace(FormulaKey{"p", true, 80}, Entry{states::Pending{}, 0});
  evict(c);
  // 64 pictures of 2 MiB fill the 128 MiB: the newest 64 stay, and the pending one.
  EXPECT_EQ(c.entries.size(), 65u);
  EXPECT_TRUE(c.entries.contains(FormulaKey{"99", true, 80}));
  EXPECT_TRUE(c.entries.contains(FormulaKey{"36", true, 80}));
  EXPECT_FALSE(c.entries.contains(FormulaKey{"35", true, 80}));
  EXPECT_TRUE(c.entries.contains(FormulaKey{"p", true, 80}));
}

TEST_F(FormulaCache, AReplyForAnEvictedKeyIsDroppedButStillNotifies) {
  auto [tx, rx] = sync::oneshot<MathOutcome>();
  // This key is not put into the table at all, which to await_formula looks the same as an entry
  // that went while its reply was under way. It must not insert one for it.
  const FormulaKey key{"evicted", false, 80};
  auto task = h_.app().spawn([&](ui::AsyncApp cx) { return await_formula(key, 20, rx, cx); });
  h_.run_until_parked();
  ASSERT_TRUE(std::move(tx).send(image(2, 2, 1)));
  h_.run_until_parked();
  EXPECT_FALSE(cache().entries.contains(key));
  EXPECT_EQ(notifications_, 1);
}

TEST_F(FormulaCache, AResultFillingThe513thEntryLeavesThe256MostRecent) {
  Cache& c = cache();
  for (std::uint64_t stamp = 1; stamp <= 512; ++stamp) {
    c.entries.emplace(FormulaKey{std::to_string(stamp), false, 80},
                      Entry{states::Failed{"x"}, stamp});
  }
  const FormulaKey key{"filled", false, 80};
  // Pending, so it does not count as finished until its reply is stored. The eviction that follows
  // then sees 513 finished entries and keeps the stamps 513 down to 258, this entry among them.
  c.entries.emplace(key, Entry{states::Pending{}, 513});
  auto [tx, rx] = sync::oneshot<MathOutcome>();
  auto task = h_.app().spawn([&](ui::AsyncApp cx) { return await_formula(key, 20, rx, cx); });
  h_.run_until_parked();
  ASSERT_TRUE(std::move(tx).send(image(2, 2, 1)));
  h_.run_until_parked();
  EXPECT_EQ(cache().entries.size(), 256u);
  EXPECT_TRUE(std::holds_alternative<states::Ready>(cache().entries.at(key).state));
  EXPECT_FALSE(cache().entries.contains(FormulaKey{"257", false, 80}));
  EXPECT_TRUE(cache().entries.contains(FormulaKey{"258", false, 80}));
  EXPECT_EQ(notifications_, 1);
}

TEST_F(FormulaCache, TheSixtyFifthQueuedJobIsDroppedAndAskedForAgainLater) {
  auto [open, gate] = sync::channel<int>(128);
  session_->gate = std::move(gate);
  lookup("held");  // taken by the dispatcher, waiting at the gate
  // Waiting here matters: until the dispatcher has taken the first job out of the queue, that job
  // fills one of the 64 places and the last of the loop's jobs would be refused.
  ASSERT_TRUE(settle([&] { return session_->call_count() == 1; }));
  for (int i = 0; i < 64; ++i) lookup("q" + std::to_string(i));
  EXPECT_EQ(cache().entries.size(), 65u);
  // The caller is told Pending although the queue refused the job and the entry is gone again;
  // that absence is what makes a later lookup ask anew.
  EXPECT_TRUE(std::holds_alternative<lookup::Pending>(lookup("late")));
  EXPECT_FALSE(cache().entries.contains(FormulaKey{"late", false, 80}));
  // One value for each request of the test: the held one, the 64 queued ones and the late one make
  // 66.
  for (int i = 0; i < 66; ++i) ASSERT_TRUE(open.try_send(1));
  // The last job queued has been answered, so the queue has room when the late formula is asked
  // for again.
  ASSERT_TRUE(settled_on("q63"));
  lookup("late");
  ASSERT_TRUE(settled_on("late"));
  EXPECT_TRUE(std::holds_alternative<lookup::Ready>(lookup("late")));
}

TEST_F(FormulaCache, TheWorkerStopsAfterSixtyIdleSeconds) {
  lookup("x");
  ASSERT_TRUE(settled_on("x"));
  // The timer has to be running before the clock moves; an advance made earlier would not count
  // towards its 60 seconds.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(59s);
  // Real time for the runtime's thread, so that a worker stopped too early would show in the check
  // that follows.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(session_->stops, 0);
  clock_.advance(1s);
  ASSERT_TRUE(settle([&] {
    std::lock_guard lock(session_->mutex);
    return session_->stops == 1;
  }));
  // Waiting without a worker runs no timer; the next job starts one again.
  lookup("y");
  ASSERT_TRUE(settled_on("y"));
  EXPECT_TRUE(session_->alive);
}

TEST_F(FormulaCache, AJobThatComesAsTheIdleTimerFiresIsServed) {
  lookup("x");
  ASSERT_TRUE(settled_on("x"));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  // The runtime's one thread is held, so that the timer's end and the job's arrival both wait
  // for it, the timer's first.
  std::promise<void> entered;
  std::promise<void> release;
  rt_.spawn(hold_thread(&entered, release.get_future().share())).detach();
  // The clock must not move before the thread is really held, or the timer could be handled before
  // the job is queued.
  entered.get_future().wait();
  clock_.advance(60s);
  lookup("y");
  release.set_value();
  ASSERT_TRUE(settled_on("y"));
  EXPECT_TRUE(std::holds_alternative<lookup::Ready>(lookup("y")));
}

TEST(TintedImage, AlphaScalesTheCoverageAndTheImageIsKeptPerColour) {
  RenderedFormula f;
  f.width = 2;
  f.height = 1;
  f.coverage = {255, 101};
  auto half = tinted_image(f, ui::rgba(255, 0, 0, 0.5F));
  ASSERT_NE(half, nullptr);
  // Alpha 0.5 is the byte 128: 255 × 128 / 255 and 101 × 128 / 255, rounded down.
  EXPECT_EQ(half->rgba, (std::vector<std::uint8_t>{255, 0, 0, 128, 255, 0, 0, 50}));
  // The colour bytes are packed with red on top and alpha, here 0x80 or 128, at the bottom, so the
  // same colour at another alpha gets an image of its own.
  EXPECT_EQ(f.tint->key, 0xFF000080u);
  EXPECT_EQ(tinted_image(f, ui::rgba(255, 0, 0, 0.5F)), half);  // the same image again
  auto opaque = tinted_image(f, ui::rgba(0, 0, 255, 1.0F));
  EXPECT_NE(opaque, half);
  EXPECT_EQ(opaque->rgba[3], 255);
  f.coverage.pop_back();
  // Without this the kept image for the same colour would be returned before the length of the
  // coverage is looked at.
  f.tint.reset();
  EXPECT_EQ(tinted_image(f, ui::rgba(0, 0, 255, 1.0F)), nullptr);
}

// The largest formulas' tints are 8 MiB each: only the latest ones, within the budget, stay
// made; an older formula that is painted again gets a new image.
TEST(TintedImage, OnlyTheLatestTintsStayMade) {
  // 64 MiB hold eight images of 8 MiB, and two more make ten, so exactly the first two are pushed
  // out.
  constexpr std::size_t kCount = kTintBytes / (std::size_t{2048} * 1024 * 4) + 2;
  std::vector<RenderedFormula> formulas(kCount);
  std::vector<std::weak_ptr<const ui::Image>> images;
  for (RenderedFormula& f : formulas) {
    f.width = 2048;
    f.height = 1024;
    f.coverage.assign(std::size_t{f.width} * f.height, 200);
    // Held weakly here, so that the list of kept images alone decides which of them live on.
    images.push_back(tinted_image(f, ui::rgba(0, 0, 0, 1.0F)));
  }
  EXPECT_TRUE(images[0].expired());
  EXPECT_TRUE(images[1].expired());
  EXPECT_FALSE(images[2].expired());
  EXPECT_FALSE(images.back().expired());
  // The formula still carries its tint with the matching key, but the image behind it has expired,
  // so a new one is made. It pushes out the oldest kept image and leaves the latest formula's in
  // place.
  const auto again = tinted_image(formulas[0], ui::rgba(0, 0, 0, 1.0F));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->rgba[3], 200);
  // The latest formula's image is still the one it was given.
  EXPECT_EQ(tinted_image(formulas.back(), ui::rgba(0, 0, 0, 1.0F)), images.back().lock());
}

}  // namespace
}  // namespace marvek::desktop::math
