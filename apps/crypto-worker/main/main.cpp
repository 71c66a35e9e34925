/*
 * Runs the worker process: it opens the store, loads the state and answers framed requests until
 * its input ends. Standard input decides the transport: a socket goes to socket_loop, which can
 * also receive descriptors, and anything else to pipe_loop. Either way a frame is a four-byte
 * length and a payload, and replies go to descriptor 1. Payloads, requests and most replies are
 * wiped when their scope ends. A failure in a loop travels up as Fatal and ends the process with
 * one line on descriptor 2 and status 1.
 */
#include "crypto-worker/main/main.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <new>

#include "base/fd.hpp"
#include "base/secret.hpp"
#include "base/utf8.hpp"
#include "crypto-worker/calls/calls.hpp"
#include "crypto-worker/errors/texts.hpp"
#include "crypto-worker/ipc/ipc.hpp"
#include "crypto-worker/main/scrub.hpp"
#include "crypto-worker/state/state.hpp"
#include "crypto-worker/store/store.hpp"
#include "crypto-worker/worker/handle.hpp"
#include "sandbox/worker_start.hpp"

namespace marvek::crypto_worker::main {
namespace {

using marvek::ipc::WorkerFrameError;
namespace rec = marvek::ipc::records::crypto;

// A fatal error: its text, and in the socket transport whatever it still holds is closed by
// the caller's scope before the process ends.
struct Fatal {
  std::string text;
};

WorkerFrameError short_frame() {
  return WorkerFrameError::io(IoError(IoErrorKind::UnexpectedEnd, std::string(kShortFrame)));
}

// Reads without a buffer and never asks for more than out still needs. Reading ahead could take
// the first byte of the next frame, and with it the descriptor sent along with that byte.
Result<void, WorkerFrameError> read_exact_socket(int fd, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    auto n = read_some(fd, out.subspan(got));
    if (!n) return fail(WorkerFrameError::io(std::move(n).error()));
    if (*n == 0) return fail(short_frame());
    got += *n;
  }
  return {};
}

// Most significant byte first: 00 00 01 02 gives 258. Each byte is widened before the shift so
// that a large first byte cannot overflow an int.
std::size_t frame_length(const std::uint8_t (&prefix)[4]) {
  return (std::size_t{prefix[0]} << 24) | (std::size_t{prefix[1]} << 16) |
         (std::size_t{prefix[2]} << 8) | std::size_t{prefix[3]};
}

// The request's secrets are scrubbed by the caller, which holds what is left of it after the
// move; the reply's go here, once they are written.
Result<void, Fatal> answer(state::CryptoWorker& worker, Request& request) {
  auto reply = worker::handle_request(worker, std::move(request.message));
  // Declared after the reply it wipes, so it runs while the reply still exists, also when writing
  // fails.
  const ScrubOnExit<rec::CryptoReply> scrub_reply(reply);
  if (auto w = write_reply_frame(1, reply, request.request_id); !w) {
    return fail(Fatal{frame_text(w.error())});
  }
  return {};
}

Result<void, Fatal> pipe_loop(state::CryptoWorker& worker) {
  auto input = std::make_unique<PipeInput>(0);
  for (;;) {
    std::uint8_t prefix[4];
    auto first = input->read_exact(std::span<std::uint8_t>(prefix, 1), true);
    if (!first) return fail(Fatal{frame_text(first.error())});
    // An end before the first byte of a frame is the normal finish. Later reads pass false, so an
    // end inside a frame is an error.
    if (!*first) return {};
    if (auto rest = input->read_exact(std::span<std::uint8_t>(prefix + 1, 3), false); !rest) {
      return fail(Fatal{frame_text(rest.error())});
    }
    // The length comes from the sender, so it is held against kFrameLimit before the body is read.
    auto payload = ipc::alloc_frame_payload(frame_length(prefix), kFrameLimit);
    if (!payload) return fail(Fatal{frame_text(payload.error())});
    // A payload may hold a link code; it is wiped on every way out of this iteration.
    const ScrubOnExit<Bytes> wipe_payload(*payload);
    if (auto body = input->read_exact(*payload, false); !body) {
      return fail(Fatal{frame_text(body.error())});
    }
    auto request = decode_request_frame(*payload);
    if (!request) return fail(Fatal{frame_text(request.error())});
    // Destroyed before the request and the payload, since locals go in reverse order of
    // declaration.
    const ScrubOnExit<rec::CryptoRequest> scrub_request(request->message);
    MARVEK_TRY_VOID(answer(worker, *request));
  }
}

bool is_attach(const rec::CryptoRequest& request) {
  const auto* call = std::get_if<rec::request::Call>(&request);
  return call != nullptr && std::holds_alternative<rec::call_action::AttachEndpoint>(call->action);
}

// Like pipe_loop, but the first byte of each frame is received together with an optional
// descriptor. UniqueFd owns that descriptor from the start, so every early return closes it.
Result<void, Fatal> socket_loop(state::CryptoWorker& worker, UniqueFd socket) {
  for (;;) {
    auto received = ipc::recv_byte_with_descriptor(socket.get());
    if (!received) return fail(Fatal{io_text(received.error())});
    if (!*received) return {};
    UniqueFd descriptor = std::move((*received)->descriptor);
    std::uint8_t prefix[4] = {(*received)->byte, 0, 0, 0};
    if (auto rest = read_exact_socket(socket.get(), std::span<std::uint8_t>(prefix + 1, 3));
        !rest) {
      return fail(Fatal{frame_text(rest.error())});
    }
    auto payload = ipc::alloc_frame_payload(frame_length(prefix), kFrameLimit);
    if (!payload) return fail(Fatal{frame_text(payload.error())});
    const ScrubOnExit<Bytes> wipe_payload(*payload);
    if (auto body = read_exact_socket(socket.get(), *payload); !body) {
      return fail(Fatal{frame_text(body.error())});
    }
    auto request = decode_request_frame(*payload);
    if (!request) return fail(Fatal{frame_text(request.error())});
    const ScrubOnExit<rec::CryptoRequest> scrub_request(request->message);
    if (descriptor) {
      // A descriptor may come only with an attach request. With any other request the stream is no
      // longer what both sides expect, and the worker ends.
      if (!is_attach(request->message)) return fail(Fatal{std::string(kUnexpectedDescriptor)});
      const std::uint64_t generation = std::get<rec::request::Call>(request->message).generation;
      const auto reply = calls::attach_media_endpoint(worker, generation, std::move(descriptor));
      if (auto w = write_reply_frame(1, reply, request->request_id); !w) {
        return fail(Fatal{frame_text(w.error())});
      }
      continue;
    }
    MARVEK_TRY_VOID(answer(worker, *request));
  }
}

int fatal(std::string_view text) {
  const std::string line = fmt::format("{}{}\n", kPrefix, text);
  (void)write_all(2, as_bytes(line));
  return 1;
}

// The fatal line put together on the stack: memory may just have run out.
int fatal_without_allocating(int err, std::string_view text) {
  // At most 256 bytes of text are used, so a 300-byte message is cut. Text and newline take up to
  // 257 bytes, which leaves 255 for kPrefix.
  char line[512];
  std::size_t n = 0;
  for (const std::string_view part : {kPrefix, text.substr(0, 256), std::string_view("\n")}) {
    std::memcpy(line + n, part.data(), part.size());
    n += part.size();
  }
  (void)write_all(err, std::span<const std::uint8_t>(reinterpret_cast<std::uint8_t*>(line), n));
  return 1;
}

}  // namespace

// Covers bytes that were read ahead but never handed out, for instance after a failed frame.
PipeInput::~PipeInput() { secure_wipe(buffer_, sizeof buffer_); }

// Fills out completely or fails. It returns false only when the input ends before the first byte
// and allow_end is set; an empty out returns true without reading.
Result<bool, WorkerFrameError> PipeInput::read_exact(std::span<std::uint8_t> out, bool allow_end) {
  const auto end = [&](std::size_t got) -> Result<bool, WorkerFrameError> {
    if (got == 0 && allow_end) return false;
    return fail(short_frame());
  };
  std::size_t got = 0;
  while (got < out.size()) {
    if (pos_ == len_) {
      // A large remainder goes straight to its destination.
      if (out.size() - got >= sizeof buffer_) {
        // Bypasses the buffer only while it is empty, so bytes keep their order.
        auto n = read_some(fd_, out.subspan(got));
        if (!n) return fail(WorkerFrameError::io(std::move(n).error()));
        if (*n == 0) return end(got);
        got += *n;
        continue;
      }
      auto n = read_some(fd_, std::span<std::uint8_t>(buffer_, sizeof buffer_));
      if (!n) return fail(WorkerFrameError::io(std::move(n).error()));
      if (*n == 0) return end(got);
      pos_ = 0;
      len_ = *n;
    }
    // With 3 bytes buffered and 10 wanted this takes 3, and the next round reads more.
    const std::size_t take = std::min(len_ - pos_, out.size() - got);
    std::memcpy(out.data() + got, buffer_ + pos_, take);
    pos_ += take;
    got += take;
    // Wiped as soon as it is used up. Clearing len_ bytes is enough, since each earlier fill was
    // wiped the same way.
    if (pos_ == len_) secure_wipe(buffer_, len_);
  }
  return true;
}

// Accepts only --data with a value; the last one wins. A --data at the very end clears an earlier
// value, so "--data a --data" gives nothing, just as no arguments do.
std::optional<std::string> parse_command_line(std::span<const char* const> argv) {
  std::optional<std::string> dir;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view arg(argv[i]);
    if (!is_valid_utf8(arg) || arg != "--data") return std::nullopt;
    if (i + 1 < argv.size()) {
      dir = argv[++i];
    } else {
      dir.reset();
    }
  }
  return dir;
}

Result<Request, WorkerFrameError> decode_request_frame(ByteView payload) {
  return marvek::ipc::framing::decode_frame<rec::CryptoRequest>(payload);
}

Result<void, WorkerFrameError> write_reply_frame(int out, const rec::CryptoReply& reply,
                                                 std::uint64_t request_id) {
  auto frame = marvek::ipc::framing::encode_frame(request_id, reply,
                                                  marvek::ipc::framing::limits::kCryptoReply);
  if (!frame) return fail(std::move(frame).error());
  return write_and_wipe_frame(*frame, [out](ByteView bytes) { return write_all(out, bytes); });
}

Result<void, WorkerFrameError> write_and_wipe_frame(Bytes& frame, const FrameWriter& write) {
  // The result is kept until the frame is wiped, so a failed write clears it too. Growing to the
  // capacity does not reallocate and also reaches spare bytes past the old size.
  auto written = write(frame);
  // Zeros over the whole buffer, its size kept: the frame may carry a recovery key.
  frame.resize(frame.capacity());
  secure_wipe(frame.data(), frame.size());
  if (!written) return fail(WorkerFrameError::io(std::move(written).error()));
  return {};
}

std::string io_text(const IoError& error) { return errors::io_error_text(error); }

std::string frame_text(const WorkerFrameError& error) {
  if (error.kind() == WorkerFrameError::Kind::Io) return io_text(error.io_error());
  return error.message();
}

namespace {

int run_program(std::span<const char* const> argv) {
  // Before anything can open a file onto a closed standard descriptor.
  if (!sandbox::reopen_standard_descriptors()) return 1;
  // A reader that went away must be a failed write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);

  const auto dir = parse_command_line(argv);
  if (!dir) return fatal(kUsage);
  // No parallel pool to configure: the MLS implementation in use runs on the request thread.
  const std::filesystem::path data(*dir);
  auto store = store::open_store(data, data / store::kKeyFile);
  if (!store) return fatal(io_text(store.error()));
  auto worker = state::load_worker_state(std::move(*store));
  if (!worker) return fatal(io_text(worker.error()));

  struct stat st {};
  // Looks at what descriptor 0 refers to, to choose the transport.
  if (::stat("/proc/self/fd/0", &st) != 0) return fatal(io_text(IoError::last_os_error()));
  Result<void, Fatal> ended;
  if (S_ISSOCK(st.st_mode)) {
    // Duplicates the socket to a descriptor of 3 or above, closed on exec, so that the UniqueFd
    // does not own standard input itself.
    UniqueFd socket(::fcntl(0, F_DUPFD_CLOEXEC, 3));
    if (!socket) return fatal(io_text(IoError::last_os_error()));
    auto checked = ipc::check_socket_descriptor(std::move(socket));
    if (!checked) return fatal(io_text(checked.error()));
    ended = socket_loop(*worker, std::move(*checked));
  } else {
    ended = pipe_loop(*worker);
  }
  if (!ended) return fatal(ended.error().text);
  return 0;
}

}  // namespace

// bad_alloc has to be caught first because it is itself a std::exception. Both handlers print
// without allocating.
int run_guarded(int err, const std::function<int()>& body) {
  // The scopes unwound on the way here have released (and wiped) what they held.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return fatal_without_allocating(err, kOutOfMemory);
  } catch (const std::exception& e) {
    return fatal_without_allocating(err, e.what());
  }
}

int run(std::span<const char* const> argv) {
  return run_guarded(2, [argv] { return run_program(argv); });
}

}  // namespace marvek::crypto_worker::main
