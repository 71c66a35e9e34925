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
  };
  for (const auto& words : refused) {
    const Parsed p = parse(words);
    EXPECT_EQ(status_of(p), 2) << words.front();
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
