// Feeds arbitrary bytes to the call-audio mode's command reader as its standard input. Every
// command it passes on must keep to its limits, and the input must end with InputClosed.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "media-worker/call_audio/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::media_worker;
  const int fd = ::memfd_create("commands", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::lseek(fd, 0, SEEK_SET);
  // Room for every frame the input could hold (a frame takes at least its 4-byte prefix), so the
  // reader never waits.
  auto [sender, receiver] = channel::bounded<call_audio::InboxMessage>(size / 4 + 2);
  call_audio::read_commands(fd, std::move(sender));
  ::close(fd);
  bool closed = false;
  while (auto message = receiver.receive()) {
    if (closed) std::abort();  // nothing after the end
    if (std::holds_alternative<call_audio::inbox::InputClosed>(*message)) {
      closed = true;
      continue;
    }
    const auto* command = std::get_if<call_audio::inbox::Command>(&*message);
    if (command == nullptr || !marvek::ipc::media::accepted(command->command)) std::abort();
  }
  if (!closed) std::abort();
  return 0;
}
