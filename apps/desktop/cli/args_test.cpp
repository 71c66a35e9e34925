#include "cli/args.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace marvek::desktop {
namespace {

struct Parsed {
  std::variant<DesktopArgs, ExitNow> result;
  std::string out;
  std::string err;
};

std::string read_all(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
  std::fclose(f);
  return text;
}

Parsed parse(std::vector<std::string> words) {
  std::vector<const char*> argv = {"marvek"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Parsed p{parse_desktop_args(argv, "0.3.0 (dev)", out, err), "", ""};
  p.out = read_all(out);
  p.err = read_all(err);
  return p;
}

DesktopArgs args_of(const Parsed& p) {
  EXPECT_TRUE(std::holds_alternative<DesktopArgs>(p.result)) << p.err;
  return std::holds_alternative<DesktopArgs>(p.result) ? std::get<DesktopArgs>(p.result)
                                                       : DesktopArgs{};
}

int status_of(const Parsed& p) {
  EXPECT_TRUE(std::holds_alternative<ExitNow>(p.result));
  return std::holds_alternative<ExitNow>(p.result) ? std::get<ExitNow>(p.result).status : -1;
}

TEST(DesktopArgs, AGraphicalStartTakesEveryOption) {
  const DesktopArgs a =
      args_of(parse({"--profile-dir", "p", "--autostart", "--offer", "a", "--offer", "b",
                     "mumble://host/x", "--window-decorations", "server"}));
  EXPECT_EQ(a.profile_dir, std::filesystem::path("p"));
  EXPECT_EQ(a.url, "mumble://host/x");  // not swallowed by --offer
  EXPECT_TRUE(a.autostart);
  EXPECT_EQ(a.offers, (std::vector<std::filesystem::path>{"a", "b"}));
  EXPECT_EQ(a.window_decorations, WindowDecorations::Server);
  EXPECT_FALSE(a.command);

  const DesktopArgs none = args_of(parse({}));
  EXPECT_FALSE(none.profile_dir);
  EXPECT_FALSE(none.url);
  EXPECT_FALSE(none.autostart);
  EXPECT_TRUE(none.offers.empty());
  EXPECT_FALSE(none.window_decorations);
}

TEST(DesktopArgs, Subcommands) {
  const DesktopArgs probe = args_of(parse({"sandbox-probe", "./probe", "one", "-x", "--two"}));
  ASSERT_TRUE(probe.command);
  const auto* p = std::get_if<SandboxProbeCommand>(&*probe.command);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->executable, std::filesystem::path("./probe"));
  EXPECT_EQ(p->arguments, (std::vector<std::string>{"one", "-x", "--two"}));

  const DesktopArgs plain = args_of(parse({"sandbox-probe", "./probe", "one", "two"}));
  EXPECT_EQ(std::get<SandboxProbeCommand>(*plain.command).arguments,
            (std::vector<std::string>{"one", "two"}));

  const DesktopArgs render = args_of(parse({"render", "hello", "--profile-dir", "q"}));
  EXPECT_EQ(std::get<RenderCommand>(*render.command).text, "hello");
  EXPECT_EQ(render.profile_dir, std::filesystem::path("q"));

  // The main command's own options before the subcommand name.
  const DesktopArgs before =
      args_of(parse({"--autostart", "--offer", "f", "--profile-dir", "p", "render", "t"}));
  EXPECT_TRUE(before.autostart);
  EXPECT_EQ(before.offers, (std::vector<std::filesystem::path>{"f"}));
  EXPECT_EQ(before.profile_dir, std::filesystem::path("p"));
  EXPECT_EQ(std::get<RenderCommand>(*before.command).text, "t");
  for (const char* sub : {"media-sandbox", "transfer-sandbox", "sandbox-probe"}) {
    std::vector<std::string> words = {sub, "--profile-dir", "d"};
    if (std::string_view(sub) == "sandbox-probe") words.emplace_back("./probe");
    EXPECT_EQ(args_of(parse(words)).profile_dir, std::filesystem::path("d")) << sub;
  }

  // The end-of-options marker lets the first argument begin with a hyphen; after the first
  // argument every word is kept, the marker and subcommand names included.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> probes = {
      {{"sandbox-probe", "/bin/echo", "--", "-x", "two"}, {"-x", "two"}},
      {{"sandbox-probe", "/bin/echo", "--", "two"}, {"two"}},
      {{"sandbox-probe", "/bin/echo", "--", "--profile-dir", "d"}, {"--profile-dir", "d"}},
      {{"sandbox-probe", "/bin/echo", "one", "--", "two"}, {"one", "--", "two"}},
      {{"sandbox-probe", "/bin/echo", "one", "render", "x"}, {"one", "render", "x"}},
      {{"sandbox-probe", "--profile-dir", "d", "/bin/echo", "--", "-x"}, {"-x"}},
      {{"sandbox-probe", "--", "-exe", "one"}, {"one"}},
      {{"sandbox-probe", "/bin/echo", "--"}, {}},
  };
  for (const auto& [words, expected] : probes) {
    const DesktopArgs a = args_of(parse(words));
    ASSERT_TRUE(a.command) << ::testing::PrintToString(words);
    EXPECT_EQ(std::get<SandboxProbeCommand>(*a.command).arguments, expected)
        << ::testing::PrintToString(words);
    EXPECT_FALSE(a.url) << ::testing::PrintToString(words);
  }

  const DesktopArgs media = args_of(parse({"media-sandbox", "--call-audio"}));
  EXPECT_TRUE(std::get<MediaSandboxCommand>(*media.command).call_audio);

  const DesktopArgs transfer = args_of(parse({"transfer-sandbox", "--file", "f"}));
  EXPECT_EQ(std::get<TransferSandboxCommand>(*transfer.command).file, std::filesystem::path("f"));
  const DesktopArgs no_file = args_of(parse({"transfer-sandbox"}));
  EXPECT_FALSE(std::get<TransferSandboxCommand>(*no_file.command).file);
}

TEST(DesktopArgs, RefusalsExitWithStatusTwo) {
  const std::vector<std::vector<std::string>> refused = {
      {"--window-decorations", "Server"},  // matched exactly, unlike the variable
      {"--window-decorations", "bogus"},
      {"sandbox-probe"},  // no executable
      {"render"},         // no text
      {"--no-such-option"},
      {"a", "b"},  // a second positional
      {"--offer"},
      {"render", "a", "b"},
      // The main command's options stand before a subcommand name.
      {"render", "t", "--autostart"},
      {"render", "--offer", "f", "t"},
      {"render", "t", "mumble://host"},
      {"media-sandbox", "--autostart"},
      {"transfer-sandbox", "--window-decorations", "auto"},
      {"--autostart=yes"},  // a flag takes no value
      {"--autostart=false"},
      {"--autostart=true"},
      {"--autostart="},
  };
  for (const auto& words : refused) {
    const Parsed p = parse(words);
    EXPECT_EQ(status_of(p), 2) << ::testing::PrintToString(words);
    EXPECT_FALSE(p.err.empty());
  }
  const Parsed invalid = parse({"--window-decorations", "Server"});
  EXPECT_THAT(invalid.err, ::testing::HasSubstr("auto"));
  EXPECT_THAT(invalid.err, ::testing::HasSubstr("client"));
}

TEST(DesktopArgs, AnErrorNeverShowsAPassword) {
  const Parsed p = parse({"first", "mumble://user:s3cret@host/c"});
  EXPECT_EQ(status_of(p), 2);
  EXPECT_THAT(p.err, ::testing::Not(::testing::HasSubstr("s3cret")));
  EXPECT_EQ(redact_passwords("see mumble://u:pw@h:1/x and https://a:b@c"),
            "see mumble://u:***@h:1/x and https://a:***@c");
  EXPECT_EQ(redact_passwords("mumble://u@h/x"), "mumble://u@h/x");

  // The password ends where the connect parser ends it, not at a blank, quote or comma.
  for (const std::string password : {"p,w", "p'w", "p\"w", "sec ret", "p;w", "a@b"}) {
    const std::string word = "mumble://u:" + password + "@host/c";
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"x", word}, {"--window-decorations", word}}) {
      const Parsed refused = parse(words);
      EXPECT_EQ(status_of(refused), 2) << password;
      EXPECT_THAT(refused.err, ::testing::Not(::testing::HasSubstr(password))) << refused.err;
      EXPECT_THAT(refused.err, ::testing::HasSubstr("mumble://u:***@host/c")) << refused.err;
    }
  }
  EXPECT_EQ(redact_passwords("no url: a:b@c"), "no url: a:b@c");
}

TEST(DesktopArgs, HelpListsRenderButNoHiddenSubcommand) {
  const Parsed p = parse({"--help"});
  EXPECT_EQ(status_of(p), 0);
  EXPECT_THAT(p.out, ::testing::HasSubstr("render"));
  EXPECT_THAT(p.out, ::testing::HasSubstr("Ask the compositor or window manager to draw it"));
  for (const char* hidden : {"sandbox-probe", "media-sandbox", "transfer-sandbox"}) {
    EXPECT_THAT(p.out, ::testing::Not(::testing::HasSubstr(hidden)));
  }
  const Parsed v = parse({"--version"});
  EXPECT_EQ(status_of(v), 0);
  EXPECT_THAT(v.out, ::testing::HasSubstr("0.3.0 (dev)"));
}

TEST(DecorationsFromEnv, Table) {
  struct Case {
    std::optional<std::string> value;
    WindowDecorations expected;
    bool warns;
  };
  const std::vector<Case> cases = {
      {std::nullopt, WindowDecorations::Auto, false},
      {" Client ", WindowDecorations::Client, false},
      {"\u00a0server\t", WindowDecorations::Server, false},  // Unicode white space trimmed
      {"SERVER", WindowDecorations::Server, false},
      {"auto", WindowDecorations::Auto, false},
      {"", WindowDecorations::Auto, true},
      {"  ", WindowDecorations::Auto, true},
      {"sideways", WindowDecorations::Auto, true},
      {"\xff", WindowDecorations::Auto, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    const WindowDecorations got = decorations_from_env(
        [&](const char* name) -> const char* {
          EXPECT_STREQ(name, "MARVEK_WINDOW_DECORATIONS");
          return c.value ? c.value->c_str() : nullptr;
        },
        [&](const std::string& w) { warnings.push_back(w); });
    EXPECT_EQ(got, c.expected) << c.value.value_or("(unset)");
    EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u) << c.value.value_or("(unset)");
  }
  std::string warning;
  (void)decorations_from_env([](const char*) { return "side\"ways"; },
                             [&](const std::string& w) { warning = w; });
  EXPECT_EQ(
      warning,
      "MARVEK_WINDOW_DECORATIONS is \"side\\\"ways\", not auto, server or client; using auto");
}

}  // namespace
}  // namespace marvek::desktop
