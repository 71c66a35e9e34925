// Our codecs against libprotobuf on seeded random records: the same bytes when both encode, and
// equal records (presence included) when each decodes what the other wrote. The converter
// between our records and libprotobuf's walks our field tables and finds each field by number
// through libprotobuf's reflection, checking that the names agree.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include "build_paths.hpp"
#include "fixtures/control.pb.h"
#include "fixtures/extension.pb.h"
#include "fixtures/plugin_data.pb.h"
#include "session/proto/control.hpp"
#include "session/proto/extension.hpp"
#include "session/proto/extension_messages.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"

namespace marvek::session::proto {
namespace {

namespace pb = google::protobuf;
using wire::MemberTraits;
using wire::Presence;
using wire::Schema;

// ---- random records ---------------------------------------------------------------------

class Random {
 public:
  // The engine's sequence is fixed by the C++ standard but the distributions' results are not, so
  // one seed repeats the same records with one standard library and may give others elsewhere.
  explicit Random(std::uint64_t seed) : engine_(seed) {}

  // Draws from 0 to n - 1, since the distribution includes both bounds: below(4) gives 0, 1, 2 or
  // 3. n must be at least 1, as 0 would wrap to the largest 64-bit value.
  std::uint64_t below(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(engine_);
  }
  bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }

  // Picks a generator by type at compile time. A type that matches none of the scalar, string or
  // Bytes branches is taken for a nested record and goes to fill, which comes back here for each
  // member it sets.
  template <class S>
  S value() {
    if constexpr (std::is_same_v<S, bool>) {
      return chance(50);
    } else if constexpr (std::is_integral_v<S>) {
      using L = std::numeric_limits<S>;
      // 127 is the largest varint of one byte and 128 the first of two. For an unsigned S, min()
      // is 0 again, so zero has two chances in seven here.
      const S edges[] = {
          S{0}, S{1}, S{127}, S{L::max()}, S{L::min()}, static_cast<S>(128), static_cast<S>(300)};
      if (chance(40)) return edges[below(std::size(edges))];
      if constexpr (std::is_signed_v<S>) {
        // Small negatives from -1 (a draw of 0) to -1000 (a draw of 999). Signed integers thus
        // come out about 40% edges, 18% small negatives and 42% raw engine bits.
        if (chance(30)) return static_cast<S>(-static_cast<S>(below(1000)) - 1);
      }
      return static_cast<S>(engine_());
    } else if constexpr (std::is_same_v<S, float>) {
      // -0.0f equals 0.0f under ==, so a lost sign shows in the byte comparison. No branch yields
      // NaN, which is unequal to itself and would make a correct round trip look like a failure.
      const float edges[] = {0.0f, -0.0f, 1.5f, -2.25f, 1e-30f, 3.4e38f};
      if (chance(50)) return edges[below(std::size(edges))];
      return std::uniform_real_distribution<float>(-1e6f, 1e6f)(engine_);
    } else if constexpr (std::is_same_v<S, std::string>) {
      // Whole characters of one to four bytes, so a string joined from them stays valid UTF-8, as
      // protobuf string fields require. Single random bytes would not keep that.
      static constexpr std::string_view kPieces[] = {"a", "Z", " ", "é", "€", "😀", "<b>", "\x01"};
      std::string s;
      // Counts pieces, not bytes: up to 11 as a rule, which is at most 44 bytes, and up to 199 one
      // time in ten. The long ones pass 127 bytes, where the length prefix grows to a second byte.
      const auto n = below(chance(10) ? 200 : 12);
      for (std::uint64_t i = 0; i < n; ++i) s += kPieces[below(std::size(kPieces))];
      return s;
    } else if constexpr (std::is_same_v<S, Bytes>) {
      Bytes b(below(chance(10) ? 300 : 20));
      for (auto& x : b) x = static_cast<std::uint8_t>(engine_());
      return b;
    } else {
      S record{};
      fill(record);
      return record;
    }
  }

  // Visits the members in the order of the field table, so the draws follow that order too, and
  // reordering a table changes the records a seed gives. Pass a fresh record: members that lose
  // their draw are left as they are, and repeated ones are appended to.
  template <class T>
  void fill(T& record) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (fill_member(record.*(std::get<I>(Schema<T>::kFields).member)), ...);
    }
    (std::make_index_sequence<wire::field_count_v<T>>{});
  }

 private:
  template <class M>
  void fill_member(M& m) {
    using Traits = MemberTraits<M>;
    using S = typename Traits::Value;
    if constexpr (Traits::kPresence == Presence::Optional) {
      // Presence and value are drawn apart, so an optional member can be present and hold 0 or an
      // empty string, which must stay distinct from an absent one.
      if (chance(60)) m = value<S>();
    } else if constexpr (Traits::kPresence == Presence::Repeated) {
      // Zero to three elements, so empty lists are covered as well.
      const auto n = below(4);
      for (std::uint64_t i = 0; i < n; ++i) m.push_back(value<S>());
    } else if (chance(75)) {
      m = value<S>();
    }
  }

  std::mt19937_64 engine_;
};

// ---- records <-> libprotobuf messages ------------------------------------------------------

template <class S>
struct Refl;

// Makes one accessor set for a scalar type; MARVEK_REFL(bool, Bool) calls SetBool, AddBool,
// GetBool and GetRepeatedBool. Refl has no general definition, so a member type without a
// specialization does not compile. Reflection aborts the program when the accessor does not fit
// the field's declared type, which makes each call a type check as well.
#define MARVEK_REFL(TYPE, NAME)                                                 \
  template <>                                                                   \
  struct Refl<TYPE> {                                                           \
    static void set(pb::Message& m, const pb::FieldDescriptor* f, TYPE v) {     \
      m.GetReflection()->Set##NAME(&m, f, v);                                   \
    }                                                                           \
    static void add(pb::Message& m, const pb::FieldDescriptor* f, TYPE v) {     \
      m.GetReflection()->Add##NAME(&m, f, v);                                   \
    }                                                                           \
    static TYPE get(const pb::Message& m, const pb::FieldDescriptor* f) {       \
      return m.GetReflection()->Get##NAME(m, f);                                \
    }                                                                           \
    static TYPE at(const pb::Message& m, const pb::FieldDescriptor* f, int i) { \
      return m.GetReflection()->GetRepeated##NAME(m, f, i);                     \
    }                                                                           \
  };
MARVEK_REFL(std::uint32_t, UInt32)
MARVEK_REFL(std::int32_t, Int32)
MARVEK_REFL(std::uint64_t, UInt64)
MARVEK_REFL(std::int64_t, Int64)
MARVEK_REFL(bool, Bool)
MARVEK_REFL(float, Float)
#undef MARVEK_REFL

template <>
struct Refl<std::string> {
  static void set(pb::Message& m, const pb::FieldDescriptor* f, const std::string& v) {
    m.GetReflection()->SetString(&m, f, v);
  }
  static void add(pb::Message& m, const pb::FieldDescriptor* f, const std::string& v) {
    m.GetReflection()->AddString(&m, f, v);
  }
  static std::string get(const pb::Message& m, const pb::FieldDescriptor* f) {
    return m.GetReflection()->GetString(m, f);
  }
  static std::string at(const pb::Message& m, const pb::FieldDescriptor* f, int i) {
    return m.GetReflection()->GetRepeatedString(m, f, i);
  }
};

// Reflection has one string accessor for both string and bytes fields, so Bytes goes through
// std::string. The iterator copies keep every byte, zeros included.
template <>
struct Refl<Bytes> {
  static std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
  static Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
  static void set(pb::Message& m, const pb::FieldDescriptor* f, const Bytes& v) {
    m.GetReflection()->SetString(&m, f, text(v));
  }
  static void add(pb::Message& m, const pb::FieldDescriptor* f, const Bytes& v) {
    m.GetReflection()->AddString(&m, f, text(v));
  }
  static Bytes get(const pb::Message& m, const pb::FieldDescriptor* f) {
    return bytes(m.GetReflection()->GetString(m, f));
  }
  static Bytes at(const pb::Message& m, const pb::FieldDescriptor* f, int i) {
    return bytes(m.GetReflection()->GetRepeatedString(m, f, i));
  }
};

// Declared ahead because the four value helpers below call the two record converters, which call
// the helpers back for each member.
template <class T>
void to_proto(const T& record, pb::Message& m);
template <class T>
T from_proto(const pb::Message& m);

// For a nested record, MutableMessage creates the submessage inside m, which owns it, and marks
// the field present. An optional record with no member set is therefore still written, with length
// zero.
template <class S>
void set_value(pb::Message& m, const pb::FieldDescriptor* f, const S& v) {
  if constexpr (wire::is_record_v<S>)
    to_proto(v, *m.GetReflection()->MutableMessage(&m, f));
  else
    Refl<S>::set(m, f, v);
}
template <class S>
void add_value(pb::Message& m, const pb::FieldDescriptor* f, const S& v) {
  if constexpr (wire::is_record_v<S>)
    to_proto(v, *m.GetReflection()->AddMessage(&m, f));
  else
    Refl<S>::add(m, f, v);
}
// For an unset field libprotobuf hands back a default value, not an error, so a caller that cares
// about presence must ask HasField first.
template <class S>
S get_value(const pb::Message& m, const pb::FieldDescriptor* f) {
  if constexpr (wire::is_record_v<S>)
    return from_proto<S>(m.GetReflection()->GetMessage(m, f));
  else
    return Refl<S>::get(m, f);
}
template <class S>
S value_at(const pb::Message& m, const pb::FieldDescriptor* f, int i) {
  if constexpr (wire::is_record_v<S>) {
    return from_proto<S>(m.GetReflection()->GetRepeatedMessage(m, f, i));
  } else {
    return Refl<S>::at(m, f, i);
  }
}

template <class T, std::size_t I>
const pb::FieldDescriptor* descriptor_of(const pb::Message& m) {
  constexpr auto kField = std::get<I>(Schema<T>::kFields);
  const pb::FieldDescriptor* f =
      m.GetDescriptor()->FindFieldByNumber(static_cast<int>(kField.number));
  EXPECT_NE(f, nullptr) << Schema<T>::kName << "." << kField.name;
  if (f) {
    EXPECT_EQ(f->name(), kField.name) << Schema<T>::kName;
  }
  return f;
}

// m must be a new message of the type that matches T: absent optionals are skipped, not cleared,
// and repeated values are appended to what is there.
template <class T>
void to_proto(const T& record, pb::Message& m) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          const auto* f = descriptor_of<T, I>(m);
          // Leaves the lambda for this one field; the fold goes on with the next, so one run
          // reports every field that is missing.
          if (!f) return;
          const auto& member = record.*(std::get<I>(Schema<T>::kFields).member);
          using Traits = MemberTraits<std::remove_cvref_t<decltype(member)>>;
          if constexpr (Traits::kPresence == Presence::Optional) {
            // Tests whether a value is held, not the value itself, so an optional false or 0 is
            // still set and counts as present.
            if (member) set_value(m, f, *member);
          } else if constexpr (Traits::kPresence == Presence::Repeated) {
            for (const auto& x : member) add_value(m, f, x);
          } else {
            // Set even when it holds its default; whether a default reaches the wire is then
            // decided by libprotobuf's rules for that field.
            set_value(m, f, member);
          }
        }(),
        ...);
  }
  (std::make_index_sequence<wire::field_count_v<T>>{});
}

template <class T>
T from_proto(const pb::Message& m) {
  T record{};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          const auto* f = descriptor_of<T, I>(m);
          if (!f) return;
          auto& member = record.*(std::get<I>(Schema<T>::kFields).member);
          using Traits = MemberTraits<std::remove_cvref_t<decltype(member)>>;
          using S = typename Traits::Value;
          if constexpr (Traits::kPresence == Presence::Optional) {
            // Without this check an absent field would come back as a present default, and the
            // presence part of the record comparison would fail.
            if (m.GetReflection()->HasField(m, f)) member = get_value<S>(m, f);
          } else if constexpr (Traits::kPresence == Presence::Repeated) {
            for (int i = 0; i < m.GetReflection()->FieldSize(m, f); ++i) {
              member.push_back(value_at<S>(m, f, i));
            }
          } else {
            member = get_value<S>(m, f);
          }
        }(),
        ...);
  }
  (std::make_index_sequence<wire::field_count_v<T>>{});
  return record;
}

// ---- the comparison ---------------------------------------------------------------------

Bytes as_bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Each call seeds its own generator, so a type's records do not depend on which types ran before
// it. An ASSERT failure ends this function alone: the remaining rounds for T are dropped, while
// compare_all goes on to the next pair.
template <class T, class P>
void compare_with_reference(std::uint64_t seed, int rounds) {
  Random random(seed);
  for (int round = 0; round < rounds; ++round) {
    T record{};
    random.fill(record);
    const Bytes ours = wire::encode(record);

    P reference;
    to_proto(record, reference);
    std::string theirs;
    ASSERT_TRUE(reference.SerializeToString(&theirs));
    // libprotobuf writes known fields in order of field number, so equality here also requires our
    // encoder to keep that order and the same form for repeated fields.
    ASSERT_EQ(ours, as_bytes_of(theirs)) << Schema<T>::kName << " round " << round;
    // The bytes already match at this point, so this checks the separate length calculation
    // against the real size.
    ASSERT_EQ(wire::encoded_len(record), reference.ByteSizeLong());

    // Each side decodes the other's bytes back into the same record.
    auto decoded = wire::decode<T>(as_bytes_of(theirs));
    // The streamed part runs only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(decoded) << decoded.error().message();
    ASSERT_TRUE(*decoded == record) << Schema<T>::kName << " round " << round;
    P parsed;
    ASSERT_TRUE(parsed.ParseFromArray(ours.data(), static_cast<int>(ours.size())));
    ASSERT_TRUE(from_proto<T>(parsed) == record) << Schema<T>::kName << " round " << round;
  }
}

// An empty tag: it carries the pairs in its type, so that compare_all can deduce the records and
// their libprotobuf counterparts as two packs of equal length.
template <class... Pairs>
struct PairList {};
template <class T, class P>
struct Pair {};

// The comma fold runs the pairs one after another from left to right, 300 rounds each, all from
// the same seed.
template <class... T, class... P>
void compare_all(PairList<Pair<T, P>...>, std::uint64_t seed) {
  (compare_with_reference<T, P>(seed, 300), ...);
}

// A new message needs its own Pair here to be compared. Pairing a record with the wrong
// libprotobuf type shows up as failed number or name lookups in descriptor_of.
TEST(ReferenceCodec, ControlMessagesMatchLibprotobuf) {
  compare_all(
      PairList<Pair<Version, oracle::Version>, Pair<Ping, oracle::Ping>,
               Pair<Reject, oracle::Reject>, Pair<ServerSync, oracle::ServerSync>,
               Pair<ChannelRemove, oracle::ChannelRemove>, Pair<ChannelState, oracle::ChannelState>,
               Pair<UserRemove, oracle::UserRemove>, Pair<UserState, oracle::UserState>,
               Pair<BanList, oracle::BanList>, Pair<TextMessage, oracle::TextMessage>,
               Pair<PermissionDenied, oracle::PermissionDenied>, Pair<Acl, oracle::Acl>,
               Pair<QueryUsers, oracle::QueryUsers>, Pair<CryptSetup, oracle::CryptSetup>,
               Pair<ContextActionModify, oracle::ContextActionModify>,
               Pair<UserList, oracle::UserList>, Pair<PermissionQuery, oracle::PermissionQuery>,
               Pair<CodecVersion, oracle::CodecVersion>, Pair<UserStats, oracle::UserStats>,
               Pair<ServerConfig, oracle::ServerConfig>, Pair<SuggestConfig, oracle::SuggestConfig>,
               Pair<Authenticate, oracle::Authenticate>, Pair<ContextAction, oracle::ContextAction>,
               Pair<VoiceTarget, oracle::VoiceTarget>, Pair<RequestBlob, oracle::RequestBlob>>{},
      0x6d61727665);
}

TEST(ReferenceCodec, ExtensionMessagesMatchLibprotobuf) {
  compare_all(
      PairList<Pair<Hello, oracle::Hello>, Pair<VersionExtension, oracle::VersionExtension>,
               Pair<ChannelInfo, oracle::ChannelInfo>,
               Pair<ChannelStateExtension, oracle::ChannelStateExtension>,
               Pair<PluginDataTransmission, oracle::PluginDataTransmission>,
               Pair<RelayOnlyRequest, oracle::RelayOnlyRequest>, Pair<Error, oracle::Error>,
               Pair<ChatEvent, oracle::ChatEvent>, Pair<HistoryPage, oracle::HistoryPage>,
               Pair<DirectOpened, oracle::DirectOpened>, Pair<DirectList, oracle::DirectList>,
               Pair<Done, oracle::Done>, Pair<KtPublished, oracle::KtPublished>,
               Pair<KtLookupReply, oracle::KtLookupReply>, Pair<MlsAck, oracle::MlsAck>,
               Pair<MlsWelcome, oracle::MlsWelcome>>{},
      0x6b);
}

// Checks decoding alone. A packed run is one tag, a byte length and then the bare varints: links 1
// and 300 become the payload 01 AC 02 with length 3. A list that draws no elements writes nothing
// and must decode as empty. The other members stay at their defaults on both sides, so == also
// catches a run put in the wrong list.
TEST(ReferenceCodec, PackedRunsFromLibprotobufDecode) {
  Random random(7);
  for (int round = 0; round < 200; ++round) {
    ChannelState state;
    UserStats stats;
    oracle::PackedChannelState packed_state;
    oracle::PackedUserStats packed_stats;
    for (auto* links : {&state.links, &state.links_add, &state.links_remove}) {
      const auto n = random.below(5);
      for (std::uint64_t i = 0; i < n; ++i) links->push_back(random.value<std::uint32_t>());
    }
    for (auto v : state.links) packed_state.add_links(v);
    for (auto v : state.links_add) packed_state.add_links_add(v);
    for (auto v : state.links_remove) packed_state.add_links_remove(v);
    const auto n = random.below(5);
    for (std::uint64_t i = 0; i < n; ++i) {
      stats.celt_versions.push_back(random.value<std::int32_t>());
      packed_stats.add_celt_versions(stats.celt_versions.back());
    }
    EXPECT_EQ(wire::decode<ChannelState>(as_bytes_of(packed_state.SerializeAsString())).value(),
              state);
    EXPECT_EQ(wire::decode<UserStats>(as_bytes_of(packed_stats.SerializeAsString())).value(),
              stats);
  }
}

// history_page_encoded_len is a length function apart from wire::encoded_len, so it gets its own
// comparison with the size libprotobuf computes.
TEST(ReferenceCodec, HistoryPageLengthEqualsLibprotobufSize) {
  Random random(11);
  for (int round = 0; round < 200; ++round) {
    HistoryPage page;
    random.fill(page);
    oracle::HistoryPage reference;
    to_proto(page, reference);
    EXPECT_EQ(history_page_encoded_len(page), reference.ByteSizeLong());
  }
}

// Frames recorded from a real mumble-server (2-byte type, then the body): each decodes, and both
// codecs write the decoded message back as the server sent it.
TEST(ReferenceCodec, RecordedServerFramesDecodeAndReencode) {
  const std::filesystem::path dir =
      std::filesystem::path(MARVEK_SOURCE_DIR) / "tests/proto/fixtures/recorded";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Guards the reads of raw[0] and raw[1]. Exactly two bytes is a valid frame whose body is
    // empty.
    ASSERT_GE(raw.size(), 2u) << entry.path();
    // The type is big-endian: bytes 00 0B give 11.
    const std::uint16_t type = static_cast<std::uint16_t>((raw[0] << 8) | raw[1]);
    // A view into raw, not a copy, so raw has to live until the end of the iteration.
    const ByteView body = ByteView(raw).subspan(2);
    auto decoded = decode_server_message(type, body);
    // There are two layers to pass: decoding can fail, or succeed without holding a message. Both
    // must be ruled out before **decoded below.
    ASSERT_TRUE(decoded && *decoded) << entry.path();
    std::visit(
        [&](const auto& message) {
          using T = std::decay_t<decltype(message)>;
          EXPECT_EQ(wire::encode(message), Bytes(body.begin(), body.end())) << entry.path();
          // The lookup is by full name, so Schema<T>::kName must match the message name in the
          // oracle package exactly.
          const auto* descriptor = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(
              "oracle." + std::string(Schema<T>::kName));
          // Inside the lambda this returns from the lambda alone; the loop still counts the frame
          // and goes on to the next one.
          ASSERT_NE(descriptor, nullptr);
          // The factory keeps ownership of the prototype, while New() gives a separate message
          // that the caller must free, hence the unique_ptr.
          std::unique_ptr<pb::Message> reference(
              pb::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
          ASSERT_TRUE(reference->ParseFromArray(body.data(), static_cast<int>(body.size())));
          EXPECT_EQ(as_bytes_of(reference->SerializeAsString()), Bytes(body.begin(), body.end()));
          EXPECT_TRUE(from_proto<T>(*reference) == message) << entry.path();
        },
        **decoded);
    ++files;
  }
  // An empty directory would run the loop zero times and pass; this floor makes the test fail when
  // the recordings are not there.
  EXPECT_GE(files, 10);
}

}  // namespace
}  // namespace marvek::session::proto
