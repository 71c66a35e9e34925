/*
 * Starts the typesetting process and exchanges framed JSON messages with it over two pipes. A
 * frame is a four-byte big-endian length followed by that many bytes, in both directions. Calls
 * are strictly one request and then one reply, so the pipes never hold two answers to tell apart.
 * When the exchange itself breaks, the process is killed and later calls fail at once; an error in
 * the source is an ordinary reply and leaves it running.
 */
#include "math/render/engine.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace marvek::math::render {
namespace {

// Far above any reply within the image limits; a longer announcement means a confused engine.
constexpr std::uint32_t kMaxReply = 64u << 20;

EngineFailure failure(std::string what) { return EngineFailure{std::move(what)}; }

}  // namespace

Result<Engine, EngineFailure> Engine::start(const EngineLocation& location) {
  auto to_engine = make_pipe();
  auto from_engine = make_pipe();
  if (!to_engine || !from_engine) return fail(failure("no pipe for the engine"));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads requests on descriptor 0 and writes replies on descriptor 1.
  posix_spawn_file_actions_adddup2(&actions, to_engine->read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, from_engine->write.get(), 1);
  // The engine's own notices must not reach the worker's error stream.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // Blocked and ignored signals are inherited across exec, so the child gets an empty mask and
  // default actions whatever the parent has set.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string script = location.package + "/engine.js";
  // V8 with its JIT does not fit the sandbox's address space, and neither does a thread pool as
  // wide as the machine: every busy thread may reserve its own 64 MiB malloc arena, so on a loaded
  // machine the typesetter's pool failed to start and the engine aborted on its first request.
  std::vector<std::string> args = {location.node, "--jitless", "--v8-pool-size=2", script};
  // The pointers refer to the strings in args, which must not change or go away before the spawn.
  // The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string arenas = "MALLOC_ARENA_MAX=2";
  std::string pool = "RAYON_NUM_THREADS=2";
  // This replaces the environment rather than adding to it: the child sees these two variables and
  // none of the parent's.
  char* envp[] = {arenas.data(), pool.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error number itself and does not search PATH, so node must be a usable
  // path.
  const int rc = posix_spawn(&pid, location.node.c_str(), &actions, &attr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(failure("the engine did not start"));
  return Engine(pid, std::move(to_engine->write), std::move(from_engine->read));
}

// The source is left with -1, so its destructor cannot kill the process that now belongs to the
// new object.
Engine::Engine(Engine&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), in_(std::move(other.in_)), out_(std::move(other.out_)) {}

Engine& Engine::operator=(Engine&& other) noexcept {
  if (this != &other) {
    // The process held so far is ended first; otherwise its pid would be overwritten and nobody
    // would reap it.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
  }
  return *this;
}

Engine::~Engine() { stop(); }

void Engine::stop() noexcept {
  in_.reset();
  out_.reset();
  // The guard matters because kill with -1 would signal every process it may reach. It also makes
  // a second stop harmless.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Waiting reaps the child so that no zombie stays behind, and a signal that interrupts the
    // wait only repeats it.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

Result<EngineOutput, EngineFailure> Engine::compile(std::string_view source,
                                                    std::string_view probe) {
  if (pid_ < 0) return fail(failure("the engine has stopped"));
  const nlohmann::json request = {{"source", source}, {"probe", probe}};
  // With the default handler dump throws on invalid UTF-8; replace substitutes U+FFFD instead.
  const std::string body = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::vector<std::uint8_t> frame(4 + body.size());
  const auto n = static_cast<std::uint32_t>(body.size());
  // The highest byte goes first: a body of 300 bytes gets the prefix 0, 0, 1, 44.
  frame[0] = static_cast<std::uint8_t>(n >> 24);
  frame[1] = static_cast<std::uint8_t>(n >> 16);
  frame[2] = static_cast<std::uint8_t>(n >> 8);
  frame[3] = static_cast<std::uint8_t>(n);
  std::copy(body.begin(), body.end(), frame.begin() + 4);
  if (!write_all(in_.get(), frame)) {
    stop();
    return fail(failure("the engine stopped reading"));
  }

  // A pipe may deliver fewer bytes than asked for, so this loops until the buffer is full. A read
  // of 0 means the other end was closed and counts as failure.
  auto read_exactly = [&](std::span<std::uint8_t> buffer) {
    for (std::size_t got = 0; got < buffer.size();) {
      auto r = read_some(out_.get(), buffer.subspan(got));
      if (!r || *r == 0) return false;
      got += *r;
    }
    return true;
  };
  std::uint8_t prefix[4];
  if (!read_exactly(prefix)) {
    stop();
    return fail(failure("the engine stopped"));
  }
  const std::uint32_t length = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                               (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
  // Checked before the buffer is allocated, because a garbled prefix could ask for almost 4 GiB.
  if (length > kMaxReply) {
    stop();
    return fail(failure("the engine's reply is too long"));
  }
  std::vector<std::uint8_t> reply(length);
  if (!read_exactly(reply)) {
    stop();
    return fail(failure("the engine stopped"));
  }

  // The final false makes a parse error yield a discarded value instead of an exception. That
  // value is not an object, so the next check catches it, as it does an empty reply. The key must
  // be tested before it is indexed, since a const object may not be indexed with a missing key.
  const auto json = nlohmann::json::parse(reply.begin(), reply.end(), nullptr, false);
  if (!json.is_object() || !json.contains("ok") || !json["ok"].is_boolean()) {
    stop();
    return fail(failure("the engine answered wrongly"));
  }
  EngineOutput out;
  out.ok = json["ok"].get<bool>();
  auto number = [&](const char* key) -> std::optional<double> {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  // A rejected source still counts as a successful exchange: the sizes stay 0, the message is
  // optional and the engine can take the next request.
  if (!out.ok) {
    if (const auto it = json.find("error"); it != json.end() && it->is_string()) {
      out.error = it->get<std::string>();
    }
    return out;
  }
  // A missing or non-numeric size (the engine writes NaN as null) fails the size check later.
  out.width = number("width").value_or(std::nan(""));
  out.height = number("height").value_or(std::nan(""));
  // Stays empty when the engine gave no number, so callers can tell an unknown baseline from one
  // at 0.
  out.baseline = number("baseline");
  if (const auto it = json.find("svg"); it != json.end() && it->is_string()) {
    out.svg = it->get<std::string>();
  }
  return out;
}

}  // namespace marvek::math::render
