// The wipe hook itself: this test program's own explicit_bzero, which takes the place of the C
// library's for every caller linked into it.
#include "identity/testing/wipe_log.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include "base/secret.hpp"

namespace marvek::identity::testing {
namespace {

// A function-local static is built on first use, so a wipe that runs while another source file's
// globals are still being constructed finds a working mutex and list.
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}
// Read and written only under log_mutex, like the list.
bool g_recording = false;
std::vector<Bytes>& log_entries() {
  static std::vector<Bytes> entries;
  return entries;
}

}  // namespace

// The flag and the list are shared by the whole program, so only one log may live at a time: a
// second would empty the first one's entries, and whichever died first would stop recording for
// both.
WipeLog::WipeLog() {
  std::lock_guard lock(log_mutex());
  log_entries().clear();
  g_recording = true;
}

WipeLog::~WipeLog() {
  std::lock_guard lock(log_mutex());
  g_recording = false;
  log_entries().clear();
}

std::size_t WipeLog::count() const {
  std::lock_guard lock(log_mutex());
  return log_entries().size();
}

bool WipeLog::saw(ByteView secret) const {
  std::lock_guard lock(log_mutex());
  // An empty secret matches as soon as anything was recorded, because recorded entries are never
  // empty.
  return std::any_of(log_entries().begin(), log_entries().end(), [&](const Bytes& e) {
    return std::search(e.begin(), e.end(), secret.begin(), secret.end()) != e.end();
  });
}

bool WipeLog::saw_whole(ByteView secret) const {
  std::lock_guard lock(log_mutex());
  return std::any_of(log_entries().begin(), log_entries().end(), [&](const Bytes& e) {
    return std::equal(e.begin(), e.end(), secret.begin(), secret.end());
  });
}

namespace {

TEST(WipeLog, SeesSecretsAsTheyAreDropped) {
  const Bytes secret(32, 0xC3);
  WipeLog log;
  EXPECT_FALSE(log.saw(secret));
  { SecretArray<32> held{std::span<const std::uint8_t, 32>(secret.data(), 32)}; }
  EXPECT_TRUE(log.saw(secret));
  EXPECT_TRUE(log.saw_whole(secret));
  // The first 31 bytes lie inside the 32-byte entry, but the lengths differ, so no whole match is
  // found.
  EXPECT_FALSE(log.saw_whole(ByteView(secret).first(31)));
  EXPECT_GE(log.count(), 1u);
}

}  // namespace
}  // namespace marvek::identity::testing

extern "C" void explicit_bzero(void* data, size_t size) noexcept {
  using namespace marvek::identity::testing;
  {
    // The copy has to be taken before the memset below, which destroys the contents.
    std::lock_guard lock(log_mutex());
    if (g_recording && size != 0) {
      const auto* p = static_cast<const std::uint8_t*>(data);
      log_entries().emplace_back(p, p + size);
    }
  }
  memset(data, 0, size);
  // Keeps the stores above from being removed as dead.
  asm volatile("" : : "r"(data) : "memory");
}
