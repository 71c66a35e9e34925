// Decoding and encoding of the common control messages, ours against libprotobuf on the same
// bytes (the ...LibprotobufBaseline benchmarks take the same argument), and decoding of bodies
// up to the 8 MiB frame limit to show linear time.
#include <benchmark/benchmark.h>

#include <string>

#include "fixtures/control.pb.h"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"

namespace {

using namespace marvek::session::proto;

// The bodies of five common server messages, built once through libprotobuf.
std::string body_of(int kind) {
  // The numbers pair each body with the type that MARVEK_BY_KIND and MARVEK_BY_KIND_THEIRS decode
  // it as, so the three switches must change together. A kind without its own case gets the Acl
  // body.
  switch (kind) {
    case 0: {
      oracle::Ping m;
      // This value does not fit in 32 bits, unlike the counters after it.
      m.set_timestamp(123456789012);
      m.set_good(1000);
      m.set_late(3);
      m.set_lost(1);
      m.set_resync(0);
      m.set_udp_packets(2000);
      m.set_tcp_packets(20);
      m.set_udp_ping_avg(12.5f);
      m.set_udp_ping_var(1.25f);
      m.set_tcp_ping_avg(20.f);
      m.set_tcp_ping_var(2.f);
      return m.SerializeAsString();
    }
    case 1: {
      oracle::UserState m;
      m.set_session(42);
      m.set_actor(42);
      m.set_name("a user with a name");
      m.set_user_id(7);
      m.set_channel_id(3);
      m.set_self_mute(true);
      m.set_self_deaf(false);
      m.set_comment_hash(std::string(20, 'h'));
      m.set_texture_hash(std::string(20, 't'));
      m.set_hash(std::string(40, 'f'));
      m.add_listening_channel_add(5);
      m.add_listening_channel_add(6);
      return m.SerializeAsString();
    }
    case 2: {
      oracle::ChannelState m;
      m.set_channel_id(12);
      m.set_parent(0);
      m.set_name("General chat");
      // Adds eight links with the values 0, 3, 6 and so on up to 21.
      for (int i = 0; i < 8; ++i) m.add_links(static_cast<std::uint32_t>(i * 3));
      m.set_description("<p>The channel for <b>everything</b></p>");
      m.set_temporary(false);
      m.set_position(-2);
      m.set_max_users(50);
      return m.SerializeAsString();
    }
    case 3: {
      oracle::TextMessage m;
      m.set_actor(42);
      m.add_channel_id(12);
      // The dash, the accented letter and the emoji take several bytes each in UTF-8, so the field
      // holds more bytes than characters.
      m.set_message("Hello everyone, this is a message of ordinary length — with é and 😀.");
      return m.SerializeAsString();
    }
    default: {
      oracle::Acl m;
      m.set_channel_id(0);
      m.set_inherit_acls(true);
      // The heaviest nesting of the five bodies: four groups with the ids 1 to 5 in each, so 20
      // ids, and then six rules.
      for (const char* name : {"admin", "auth", "all", "moderators"}) {
        auto* g = m.add_groups();
        g->set_name(name);
        g->set_inherited(false);
        g->set_inherit(true);
        g->set_inheritable(true);
        for (std::uint32_t id = 1; id < 6; ++id) g->add_add(id);
      }
      for (int i = 0; i < 6; ++i) {
        auto* a = m.add_acls();
        a->set_apply_here(true);
        a->set_apply_subs(true);
        a->set_inherited(false);
        a->set_group("admin");
        a->set_grant(0x7FFFF);
        a->set_deny(0);
      }
      return m.SerializeAsString();
    }
  }
}

// Times one full decode per iteration. The view points into `body`, so the string has to stay
// alive and unchanged until the loop ends.
template <class T>
void decode_ours(benchmark::State& state, const std::string& body) {
  // Made before the loop so that only decoding is timed. The cast is needed because std::string
  // stores char while the view takes std::uint8_t.
  const marvek::ByteView view(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  for (auto _ : state) {
    auto decoded = wire::decode<T>(view);
    // Without this the optimizer could drop a decode whose result is not read.
    benchmark::DoNotOptimize(decoded);
  }
  // Counts the real length of the body, not the benchmark's argument, so the byte rate holds even
  // where the argument is only an approximate size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The counterpart of decode_ours, with the same byte count so that the two rates compare directly.
template <class P>
void decode_theirs(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    // Declared inside the loop so that each parse starts from a new message. One kept across
    // iterations could reuse the memory of the parse before, while decode_ours returns a new
    // result each time.
    P message;
    benchmark::DoNotOptimize(message.ParseFromString(body));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// Decodes the body once, outside the timing, and then encodes that same value in every iteration.
// Both encoders thus start from the same bytes. No byte count is set here, so the result is a time
// per message.
template <class T>
void encode_ours(benchmark::State& state, const std::string& body) {
  const marvek::ByteView view(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  const T message = wire::decode<T>(view).value();
  for (auto _ : state) {
    auto bytes = wire::encode(message);
    benchmark::DoNotOptimize(bytes);
  }
}

template <class P>
void encode_theirs(benchmark::State& state, const std::string& body) {
  // Filled once before the loop and only read afterwards; the output string is new in each
  // iteration, as it is in encode_ours.
  P message;
  message.ParseFromString(body);
  for (auto _ : state) {
    std::string bytes = message.SerializeAsString();
    benchmark::DoNotOptimize(bytes);
  }
}

// A macro because a function template cannot be passed as an argument before its type is chosen.
// It expects `state` and `body` in the calling function. For argument 2, body_of builds a
// ChannelState and the case here calls FN_OURS<ChannelState> on it.
#define MARVEK_BY_KIND(FN_OURS, FN_THEIRS) \
  switch (state.range(0)) {                \
    case 0:                                \
      FN_OURS<Ping>(state, body);          \
      break;                               \
    case 1:                                \
      FN_OURS<UserState>(state, body);     \
      break;                               \
    case 2:                                \
      FN_OURS<ChannelState>(state, body);  \
      break;                               \
    case 3:                                \
      FN_OURS<TextMessage>(state, body);   \
      break;                               \
    default:                               \
      FN_OURS<Acl>(state, body);           \
      break;                               \
  }
// The same choice over the libprotobuf types. Its cases must follow the order in body_of, or a
// body would be parsed as another message type.
#define MARVEK_BY_KIND_THEIRS(FN)            \
  switch (state.range(0)) {                  \
    case 0:                                  \
      FN<oracle::Ping>(state, body);         \
      break;                                 \
    case 1:                                  \
      FN<oracle::UserState>(state, body);    \
      break;                                 \
    case 2:                                  \
      FN<oracle::ChannelState>(state, body); \
      break;                                 \
    case 3:                                  \
      FN<oracle::TextMessage>(state, body);  \
      break;                                 \
    default:                                 \
      FN<oracle::Acl>(state, body);          \
      break;                                 \
  }

// Argument: 0 Ping, 1 UserState, 2 ChannelState, 3 TextMessage, 4 Acl.
void BM_Decode(benchmark::State& state) {
  // Built before the helper enters its timing loop, so the cost of libprotobuf's serialization is
  // not measured.
  const std::string body = body_of(static_cast<int>(state.range(0)));
  MARVEK_BY_KIND(decode_ours, decode_ours)
}
void BM_Decode_LibprotobufBaseline(benchmark::State& state) {
  const std::string body = body_of(static_cast<int>(state.range(0)));
  MARVEK_BY_KIND_THEIRS(decode_theirs)
}
void BM_Encode(benchmark::State& state) {
  const std::string body = body_of(static_cast<int>(state.range(0)));
  MARVEK_BY_KIND(encode_ours, encode_ours)
}
void BM_Encode_LibprotobufBaseline(benchmark::State& state) {
  const std::string body = body_of(static_cast<int>(state.range(0)));
  MARVEK_BY_KIND_THEIRS(encode_theirs)
}
// Both ends are included, giving the arguments 0 to 4; 4 reaches the default cases, which stand
// for Acl.
BENCHMARK(BM_Decode)->DenseRange(0, 4);
BENCHMARK(BM_Decode_LibprotobufBaseline)->DenseRange(0, 4);
BENCHMARK(BM_Encode)->DenseRange(0, 4);
BENCHMARK(BM_Encode_LibprotobufBaseline)->DenseRange(0, 4);

// A UserState whose texture fills a body of about the argument's size.
std::string texture_body(std::int64_t size) {
  // The 16 bytes taken off make room for the eight-byte comment, the session and the field
  // headers, so 4096 gives 4080 bytes of texture. The size must be at least 16, since a negative
  // difference would turn into a huge length in the cast.
  oracle::UserState m;
  m.set_session(1);
  m.set_texture(std::string(static_cast<std::size_t>(size - 16), 'x'));
  m.set_comment(std::string(8, 'c'));
  return m.SerializeAsString();
}

// Many small links in one ChannelState of about the argument's size.
std::string links_body(std::int64_t size) {
  oracle::ChannelState m;
  // Adds a third as many links as the size asked for: 4096 gives 1365 links, with the values 0 to
  // 1364. Beyond 100,000 links the values start again from 0.
  for (std::int64_t i = 0; i < size / 3; ++i) m.add_links(static_cast<std::uint32_t>(i % 100000));
  return m.SerializeAsString();
}

void BM_DecodeTexture(benchmark::State& state) {
  // The temporary string lives until the call returns, so the view that decode_ours takes of it
  // stays valid throughout the loop.
  decode_ours<UserState>(state, texture_body(state.range(0)));
}
void BM_DecodeTexture_LibprotobufBaseline(benchmark::State& state) {
  decode_theirs<oracle::UserState>(state, texture_body(state.range(0)));
}
void BM_DecodeLinks(benchmark::State& state) {
  decode_ours<ChannelState>(state, links_body(state.range(0)));
}
void BM_DecodeLinks_LibprotobufBaseline(benchmark::State& state) {
  decode_theirs<oracle::ChannelState>(state, links_body(state.range(0)));
}
// Runs at 4096, 32768, 262144, 2097152 and 8388000. The last step is about fourfold, not
// eightfold, which matters when comparing times for linear growth. The top value is 608 bytes
// under 8 MiB, leaving room for the approximate body size.
BENCHMARK(BM_DecodeTexture)->RangeMultiplier(8)->Range(1 << 12, 8'388'000);
BENCHMARK(BM_DecodeTexture_LibprotobufBaseline)->RangeMultiplier(8)->Range(1 << 12, 8'388'000);
BENCHMARK(BM_DecodeLinks)->RangeMultiplier(8)->Range(1 << 12, 8'388'000);
BENCHMARK(BM_DecodeLinks_LibprotobufBaseline)->RangeMultiplier(8)->Range(1 << 12, 8'388'000);

}  // namespace

BENCHMARK_MAIN();
