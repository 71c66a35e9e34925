#include <boost/asio/experimental/awaitable_operators.hpp>
#include <utility>

#include "math/formulas.hpp"
#include "sandbox/sandbox.hpp"

namespace marvek::desktop::math {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using ipc::host::WorkerError;
using session::workers::MathSuccess;

class SessionBackend final : public MathBackend {
 public:
  explicit SessionBackend(std::filesystem::path path) : path_(std::move(path)) {}
  asio::awaitable<Result<MathSuccess, WorkerError>> run(const std::string& latex, bool display,
                                                        float size) override {
    return session::workers::run_math_session(session_, path_, latex, display, size);
  }
  asio::awaitable<void> stop() override {
    return session::workers::wait_math_worker(session_.worker);
  }
  bool alive() const override { return session_.worker.has_value(); }
  std::uint64_t answered() const override {
    return session_.worker ? session_.worker->answered : 0;
  }

 private:
  std::filesystem::path path_;
  // Outlives the workers it holds: request ids keep growing across them.
  session::workers::MathSessionState session_;
};

// The I/O, frame and invalid-response failures of a worker that had served before may be its
// own end (an exhausted CPU budget); a fresh worker gets the job once more.
bool worth_a_retry(const WorkerError& error) {
  using Kind = WorkerError::Kind;
  return error.kind() == Kind::Io || error.kind() == Kind::Frame ||
         error.kind() == Kind::InvalidResponse;
}

asio::awaitable<MathOutcome> serve(MathBackend& backend, const FormulaJob& job) {
  if (job.latex.size() > kMaxLatex) co_return fail(std::string("too long"));
  const bool reused = backend.alive() && backend.answered() > 0;
  auto result = co_await backend.run(job.latex, job.display, job.size);
  if (!result && reused && worth_a_retry(result.error())) {
    result = co_await backend.run(job.latex, job.display, job.size);
  }
  if (!result) co_return fail(failure_text(result.error()));
  co_return std::move(*result);
}

}  // namespace

std::unique_ptr<MathBackend> session_backend(std::filesystem::path path) {
  return std::make_unique<SessionBackend>(std::move(path));
}

asio::awaitable<void> run_request(sync::Receiver<FormulaJob> jobs, Dispatcher dispatcher) {
  runtime::Clock& clock = dispatcher.clock != nullptr ? *dispatcher.clock : runtime::steady_clock();
  std::unique_ptr<MathBackend> backend;
  if (dispatcher.backend) {
    backend = dispatcher.backend();
  } else {
    auto path = sandbox::worker_path(sandbox::workers::kMath);
    backend =
        session_backend(path ? std::move(*path) : std::filesystem::path(sandbox::workers::kMath));
  }
  for (;;) {
    if (backend->alive()) {
      // Waiting on readiness only: a job that arrives as the idle timer fires stays queued for
      // the next round (a fresh worker), where a losing receive would have taken it along.
      auto idle = clock.sleep_for(kIdleStop);
      auto next = co_await (runtime::ready(jobs.readable()) || std::move(idle));
      if (next.index() == 1) {
        co_await backend->stop();
        continue;
      }
    }
    std::optional<FormulaJob> job = co_await runtime::recv(jobs);
    if (!job) break;
    MathOutcome outcome = co_await serve(*backend, *job);
    // A receiver that is gone drops the outcome.
    (void)std::move(job->reply).send(std::move(outcome));
  }
  co_await backend->stop();
}

}  // namespace marvek::desktop::math
