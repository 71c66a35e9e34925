/*
 * Runs one table of commands through command_names and permitted_by_cache and compares the results
 * with hand-written expectations. Each row holds a factory for a command, the ids it must name,
 * the channels where its permission is looked up and the bit needed there. The single test walks
 * the rows and rebuilds a small state of three channels and one user for each check, so that only
 * the cached permissions differ between the checks of a row. A new command kind is covered by
 * adding a row; the loop needs no change.
 */
#include "session/connection/scope_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace marvek::session::connection {
namespace {

// The protocol's permission bits, written out here rather than taken from the code under test,
// so that a swapped constant fails.
constexpr std::uint32_t kWrite = 0x1;
constexpr std::uint32_t kEnter = 0x4;
constexpr std::uint32_t kMuteDeafen = 0x10;
constexpr std::uint32_t kMove = 0x20;
constexpr std::uint32_t kMakeChannel = 0x40;
constexpr std::uint32_t kLinkChannel = 0x80;
constexpr std::uint32_t kWhisper = 0x100;
constexpr std::uint32_t kTextMessage = 0x200;
constexpr std::uint32_t kMakeTempChannel = 0x400;
constexpr std::uint32_t kListen = 0x800;
constexpr std::uint32_t kKick = 0x10000;
constexpr std::uint32_t kBan = 0x20000;
constexpr std::uint32_t kRegister = 0x40000;
constexpr std::uint32_t kSelfRegister = 0x80000;
constexpr std::uint32_t kResetUserContent = 0x100000;
// The low 21 bits, up to kResetUserContent. This also sets bits that have no constant here, such
// as 0x2 and 0x8, so a refusal has to hold with those granted too.
constexpr std::uint32_t kAllBits = 0x1FFFFF;

// Rows for server-wide actions such as kick, ban and registration look up their bit here, although
// their commands name no channel.
constexpr std::uint32_t kRoot = 0;
constexpr std::uint32_t kLobby = 5;
constexpr std::uint32_t kAttic = 6;
constexpr std::uint32_t kPeer = 2;  // in the lobby

// The command is a factory because one row needs it up to four times, and each check then gets a
// freshly built value. Names and channels are separate since they often differ: a kick names
// session 2 and no channel, yet its bit is looked up in channel 0.
struct Case {
  std::string name;
  std::function<SessionCommand()> command;
  CommandNames names;                   // what a scope must cover
  std::vector<std::uint32_t> channels;  // where the permission is looked up
  std::uint32_t bit = 0;                // none: the cache never refuses it
};

// Aims the action at the peer, so every row built through it expects session 2 among its names.
SessionCommand action(UserActionKind kind) {
  command::UserAction a;
  a.kind = std::move(kind);
  a.session = kPeer;
  return {std::move(a)};
}

// The local whisper and preview objects are captured by copy, so the factories stay valid after
// this function returns.
std::vector<Case> cases() {
  VoiceTargetEntry whisper;
  // The entry sets a channel and no session, so both whisper rows expect the attic as the only
  // name.
  whisper.channel = kAttic;
  command::SendPreviewMessage preview;
  preview.target = ChannelTarget{kAttic};
  return {
      {"join",
       [] { return SessionCommand{command::JoinChannel{kAttic}}; },
       {{}, {kAttic}},
       {kAttic},
       kEnter},
      {"create",
       [] {
         return SessionCommand{command::CreateChannel{"c", {}, kLobby, false}};
       },
       {{}, {kLobby}},
       {kLobby},
       kMakeChannel},
      {"create temporary",
       [] {
         // Differs from the row above only in the last flag, which moves the needed bit from 0x40
         // to 0x400.
         return SessionCommand{command::CreateChannel{"c", {}, kLobby, true}};
       },
       {{}, {kLobby}},
       {kLobby},
       kMakeTempChannel},
      {"edit",
       [] {
         command::EditChannel e;
         e.channel = kAttic;
         // The new parent counts as a name that a scope must cover, but the row lists only the
         // edited channel for the permission lookup.
         e.new_parent = kLobby;
         return SessionCommand{std::move(e)};
       },
       {{}, {kLobby, kAttic}},
       {kAttic},
       kWrite},
      {"remove",
       [] { return SessionCommand{command::RemoveChannel{kAttic}}; },
       {{}, {kAttic}},
       {kAttic},
       kWrite},
      {"link",
       [] {
         // Both the linked channel and the channel being changed are named, and both get the same
         // cached bits in the checks below.
         return SessionCommand{command::LinkChannels{{kAttic}, {}, kLobby}};
       },
       {{}, {kLobby, kAttic}},
       {kLobby, kAttic},
       kLinkChannel},
      {"listen",
       [] {
         return SessionCommand{command::ListenToChannel{kAttic, true}};
       },
       {{}, {kAttic}},
       {kAttic},
       kListen},
      {"preview message",
       [preview] { return SessionCommand{preview}; },
       {{}, {kAttic}},
       {kAttic},
       kTextMessage},
      {"register self",
       [] { return SessionCommand{command::RegisterSelf{}}; },
       {},
       {kRoot},
       kSelfRegister},
      {"kick", [] { return action(user_action::Kick{}); }, {{kPeer}, {}}, {kRoot}, kKick},
      {"ban", [] { return action(user_action::Ban{}); }, {{kPeer}, {}}, {kRoot}, kBan},
      {"mute",
       [] { return action(user_action::Mute{true}); },
       {{kPeer}, {}},
       {kLobby},
       kMuteDeafen},
      {"deafen",
       [] { return action(user_action::Deafen{true}); },
       {{kPeer}, {}},
       {kLobby},
       kMuteDeafen},
      {"priority speaker",
       [] { return action(user_action::PrioritySpeaker{true}); },
       {{kPeer}, {}},
       {kLobby},
       kMuteDeafen},
      {"move",
       [] { return action(user_action::Move{kAttic}); },
       {{kPeer}, {kAttic}},
       {kLobby, kAttic},
       kMove},
      {"register",
       [] { return action(user_action::Register{}); },
       {{kPeer}, {}},
       {kRoot},
       kRegister},
      {"reset comment",
       [] { return action(user_action::ResetComment{}); },
       {{kPeer}, {}},
       {kRoot},
       kResetUserContent},
      {"reset avatar",
       [] { return action(user_action::ResetAvatar{}); },
       {{kPeer}, {}},
       {kRoot},
       kResetUserContent},
      {"whisper registration",
       [whisper] {
         return SessionCommand{command::RegisterVoiceTarget{{whisper}, 3}};
       },
       {{}, {kAttic}},
       {kAttic},
       kWhisper},
      {"whisper submission",
       [whisper] {
         return SessionCommand{command::SubmitVoiceTarget{{whisper}, 0, 3}};
       },
       {{}, {kAttic}},
       {kAttic},
       kWhisper},
      {"registered users",
       [] { return SessionCommand{command::QueryRegisteredUsers{}}; },
       {},
       {kRoot},
       kRegister},
      {"edit registered users",
       [] { return SessionCommand{command::UpdateRegisteredUsers{}}; },
       {},
       {kRoot},
       kRegister},
      {"ban list", [] { return SessionCommand{command::QueryBanList{}}; }, {}, {kRoot}, kBan},
      {"edit ban list", [] { return SessionCommand{command::UpdateBanList{}}; }, {}, {kRoot}, kBan},
      {"ACL query",
       [] { return SessionCommand{command::QueryAcl{kAttic}}; },
       {{}, {kAttic}},
       {kAttic},
       kWrite},
      {"tracked ACL query",
       [] {
         // The 9 matches no session or channel in this table, so it would show up as an extra name
         // if it were taken for one. The account lookup row uses it in the same way.
         return SessionCommand{command::QueryAclTracked{9, kAttic}};
       },
       {{}, {kAttic}},
       {kAttic},
       kWrite},
      {"ACL save",
       [] {
         command::SaveAcl s;
         s.channel = kAttic;
         return SessionCommand{std::move(s)};
       },
       {{}, {kAttic}},
       {kAttic},
       kWrite},
      {"account lookup",
       [] {
         return SessionCommand{command::LookupAccount{"x", 9, kAttic}};
       },
       {{}, {kAttic}},
       {kAttic},
       kWrite},
      // Named, but left to the server.
      {"permissions query",
       [] { return SessionCommand{command::QueryPermissions{kAttic}}; },
       {{}, {kAttic}},
       {},
       0},
      {"blobs",
       [] {
         // Sessions and channels have to land in their own sets: 2 among the sessions, 6 among the
         // channels.
         return SessionCommand{command::RequestBlobs{{kPeer}, {}, {kAttic}}};
       },
       {{kPeer}, {kAttic}},
       {},
       0},
      {"user statistics",
       [] { return SessionCommand{command::RequestUserStats{kPeer}}; },
       {{kPeer}, {}},
       {},
       0},
      {"mark read",
       [] {
         // The 4 must not appear among the names; only the channel does.
         return SessionCommand{command::MarkChannelRead{4, kAttic}};
       },
       {{}, {kAttic}},
       {},
       0},
      {"plug-in data",
       [] {
         // Of the pair, only the session is expected as a name; the 1 beside it is not.
         return SessionCommand{command::SendPluginData{{{kPeer, 1}}, "x", {}, 1}};
       },
       {{kPeer}, {}},
       {},
       0},
      {"own mute",
       [] {
         return SessionCommand{command::SetSelfMuteDeaf{true, false}};
       },
       {},
       {},
       0},
      {"comment", [] { return SessionCommand{command::SetComment{"hi"}}; }, {}, {}, 0},
  };
}

// The channels and the peer exist in every state, so an unknown id cannot be the cause of a
// result. Stamps are nonzero and distinct: 100, 105 and 106 for the channels, 7 for the peer.
ConnectionState state_with(const std::map<std::uint32_t, std::uint32_t>& permissions) {
  ConnectionState state;
  for (const std::uint32_t id : {kRoot, kLobby, kAttic}) {
    ChannelRecord channel;
    channel.id = id;
    channel.stamp = 100 + id;
    state.channels[id] = channel;
  }
  UserRecord peer;
  peer.session = kPeer;
  // This is why the mute and deafen rows look in the lobby without naming it: the channel comes
  // from the user's record. The move row needs it as well as the destination it names.
  peer.channel = kLobby;
  peer.stamp = 7;
  state.users[kPeer] = peer;
  state.permissions = permissions;
  return state;
}

TEST(ScopeRules, EachCommandKindNamesItsIdsAndNeedsItsOwnPermission) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Comparing with a filled optional also fails when command_names returns nothing, its answer
    // for too many ids.
    EXPECT_EQ(command_names(c.command()), std::optional(c.names));
    // Nothing cached: the server decides.
    EXPECT_TRUE(permitted_by_cache(state_with({}), c.command()));
    // Rows without a bit must pass even when all three channels are cached with no rights at all.
    // The checks below need a real bit, so they are skipped.
    if (c.bit == 0) {
      EXPECT_TRUE(
          permitted_by_cache(state_with({{kRoot, 0}, {kLobby, 0}, {kAttic, 0}}), c.command()));
      continue;
    }
    // Every other bit but Write, everywhere: refused.
    const std::uint32_t others = kAllBits & ~c.bit & ~kWrite;
    // For a kick the others are 0x1EFFFE, everything but 0x10000 and 0x1. Write has to be left out
    // because it would allow the command by itself.
    std::map<std::uint32_t, std::uint32_t> refused{{kRoot, others}};
    for (const auto id : c.channels) refused[id] = others;
    EXPECT_FALSE(permitted_by_cache(state_with(refused), c.command()));
    // The one bit where it is looked up: allowed.
    std::map<std::uint32_t, std::uint32_t> granted{{kRoot, others}};
    // The root keeps the other bits unless it is a lookup channel itself, so looking there by
    // mistake is refused. A move gets 0x1FFFDE in channel 0 and 0x20 in channels 5 and 6.
    for (const auto id : c.channels) granted[id] = c.bit;
    EXPECT_TRUE(permitted_by_cache(state_with(granted), c.command()));
    // Write stands in for every bit.
    std::map<std::uint32_t, std::uint32_t> writer{{kRoot, others}};
    // For rows that need Write itself this repeats the previous map; for the others the channel
    // holds 0x1 and not the row's own bit.
    for (const auto id : c.channels) writer[id] = kWrite;
    EXPECT_TRUE(permitted_by_cache(state_with(writer), c.command()));
  }
}

}  // namespace
}  // namespace marvek::session::connection
