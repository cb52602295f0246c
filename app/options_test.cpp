/*
 * Tests for parse_options and leading_number. Most cases go through a helper that prepends the
 * program name and builds a C-style argv from a vector of strings. The cases cover the defaults,
 * the headless pace rule, --alerts, and the INTERVAL kept as text. They also cover refusing only
 * harmful intervals, usage errors with a German reason and a help hint, --help and --version as
 * successful results, presets from the settings file, and the --lpt port map.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orvex {
namespace {

// args is taken by value and the program name is inserted before any c_str() pointer is taken,
// because the insert may reallocate; after that the vector is left alone, so every pointer in argv
// stays valid for the call. No preset is passed, so the Options defaults apply.
Result<Options> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "orvex-mail");
  std::vector<const char*> argv;
  for (auto& a : args) argv.push_back(a.c_str());
  return parse_options(static_cast<int>(argv.size()), argv.data());
}

TEST(Options, DefaultsWithoutArguments) {
  auto r = parse({});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cTimerMin, "2");
  EXPECT_EQ(r->pace, 1.0);
  EXPECT_FALSE(r->headless);
  EXPECT_FALSE(r->once);
  EXPECT_TRUE(r->drives.empty());
}

TEST(Options, AllOptionsTogether) {
  // The trailing "0.5" is the positional INTERVAL. --pace 0 is given explicitly here, so the
  // result does not depend on the headless default.
  auto r = parse({"--drive", "C=/srv/c", "--drive", "T=/srv/t", "--pace", "0", "--headless", "--once", "0.5"});
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(r->cTimerMin, "0.5");
  EXPECT_EQ(r->drives, (std::vector<std::string>{"C=/srv/c", "T=/srv/t"}));
  EXPECT_EQ(r->pace, 0.0);
  EXPECT_TRUE(r->headless);
  EXPECT_TRUE(r->once);
}

TEST(Options, HeadlessRunsWithoutPausesUnlessPaceIsGiven) {
  const struct {
    std::vector<std::string> args;
    double pace;
  } cases[] = {
      {{"--headless"}, 0.0},
      {{"--headless", "--once"}, 0.0},
      {{"--headless", "--pace", "1"}, 1.0},
      {{"--pace", "0.5", "--headless"}, 0.5},
      {{}, 1.0},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args);
    ASSERT_TRUE(r) << r.reason();
    EXPECT_EQ(r->pace, c.pace) << (c.args.empty() ? std::string() : c.args[0]);
  }
}

TEST(Options, AlertsAreAllUnlessNewIsAsked) {
  EXPECT_EQ(parse({})->alerts, "all");
  EXPECT_EQ(parse({"--alerts", "new"})->alerts, "new");
  EXPECT_EQ(parse({"--alerts", "all"})->alerts, "all");
  // Only "all" and "new" are accepted; any other word, such as "nie", refuses the whole line.
  const auto refused = parse({"--alerts", "nie"});
  EXPECT_FALSE(refused);
}

TEST(Options, EachDriveTakesOneValueAndLeavesTheIntervalAlone) {
  // --drive consumes exactly one value each time, so the trailing "0.02" is still read as the
  // INTERVAL and not as a third drive.
  auto r = parse({"--drive", "C=/srv/c", "--drive", "T=/srv/t", "0.02"});
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(r->drives, (std::vector<std::string>{"C=/srv/c", "T=/srv/t"}));
  EXPECT_EQ(r->cTimerMin, "0.02");
}

TEST(Options, IntervalIsKeptAsText) {
  auto r = parse({"5"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cTimerMin, "5");
}

TEST(Options, IntervalTakesTheNumberAtTheStartAndZeroMeansNoTimer) {
  // 0 and texts without a number: no timer, rounds only by SENDEN.
  for (std::string text : {"0", "0.0", "abc", "", ".", "0.00001", "1e3", "2,5", "5x"}) {
    auto r = parse({text});
    ASSERT_TRUE(r) << text << ": " << r.reason();
    EXPECT_EQ(r->cTimerMin, text);
  }
}

TEST(Options, RefusesOnlyIntervalsThatWouldDoHarm) {
  // Each bad value follows "--", so a leading minus is not taken for an option. " -1" shows that a
  // leading blank does not hide a negative number; "100001" and the 20-digit value exceed what the
  // timer holds.
  for (std::string bad : {"-3", "-0.5", " -1", "100001", "99999999999999999999"}) {
    auto r = parse({"--", bad});
    EXPECT_FALSE(r) << bad;
    EXPECT_NE(r.reason().find("Ungültiges Intervall"), std::string::npos) << bad << ": " << r.reason();
  }
}

TEST(Options, HelpIsNoRefusal) {
  // --help is a successful parse whose help field carries the text, not a refusal.
  auto r = parse({"--help"});
  ASSERT_TRUE(r) << r.reason();
  EXPECT_NE(r->help.find("--headless"), std::string::npos);
  EXPECT_NE(r->help.find("--drive"), std::string::npos);
}

TEST(Options, UsageErrorsAreRefusedWithAGermanReason) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // "2" followed by "3" fails because only one positional INTERVAL is allowed. Every refusal must
  // also carry the hint "Hilfe: orvex-mail --help".
  const std::vector<Case> cases = {
      {{"--pace", "-1"}, "Ungültiger Wert für --pace"},
      {{"--pace", "schnell"}, "Ungültiger Wert für --pace"},
      {{"--unbekannt"}, "Unbekannte oder überzählige Angabe: --unbekannt"},
      {{"2", "3"}, "Unbekannte oder überzählige Angabe: 3"},
      {{"--drive"}, "Bei der Angabe --drive fehlt der Wert"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args);
    EXPECT_FALSE(r) << c.args[0];
    EXPECT_NE(r.reason().find(c.says), std::string::npos) << r.reason();
    EXPECT_NE(r.reason().find("Hilfe: orvex-mail --help"), std::string::npos) << r.reason();
  }
}

TEST(Options, HelpIsGerman) {
  // The help must be German throughout, with no leftover English usage strings.
  const std::string help = parse({"--help"})->help;
  EXPECT_NE(help.find("Aufruf:"), std::string::npos) << help;
  EXPECT_NE(help.find("Optionen:"), std::string::npos) << help;
  EXPECT_NE(help.find("--verbose"), std::string::npos) << help;
  EXPECT_EQ(help.find("Usage"), std::string::npos) << help;
  EXPECT_EQ(help.find("Print this help"), std::string::npos) << help;
}

// The machine's settings file presets INTERVAL and --alerts; the command line wins.
TEST(Options, ThePresetHoldsWhereTheCommandLineIsSilent) {
  Options preset;
  preset.cTimerMin = "5";
  preset.alerts = "new";
  std::vector<const char*> argv = {"orvex-mail", "--headless"};
  // The preset stands in for the settings file: with the command line silent, "5" and "new"
  // survive. In the second call, "--alerts all" and "0.5" replace both.
  auto r = parse_options(static_cast<int>(argv.size()), argv.data(), preset);
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(r->cTimerMin, "5");
  EXPECT_EQ(r->alerts, "new");
  argv = {"orvex-mail", "--alerts", "all", "0.5"};
  r = parse_options(static_cast<int>(argv.size()), argv.data(), preset);
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(r->cTimerMin, "0.5");
  EXPECT_EQ(r->alerts, "all");
}

TEST(Options, VersionIsNoRefusal) {
  auto r = parse({"--version"});
  ASSERT_TRUE(r) << r.reason();
  // rfind with position 0 is a prefix test: the version text must start with "orvex-mail " and end
  // with a newline.
  EXPECT_EQ(r->help.rfind("orvex-mail ", 0), 0u) << r->help;
  EXPECT_EQ(r->help.back(), '\n');
}

// The help says in German what goes with what; the parser's English notes stay out of it.
TEST(Options, HelpHasNoParserNotes) {
  const std::string help = parse({"--help"})->help;
  EXPECT_EQ(help.find("Excludes"), std::string::npos) << help;
  EXPECT_EQ(help.find("Needs"), std::string::npos) << help;
  EXPECT_NE(help.find("--lpt ANSCHLUSS=PFAD|BEFEHL ..."), std::string::npos) << help;
  // --json is refused without --status, and two maintenance modes together are refused, because at
  // most one may be given.
  EXPECT_FALSE(parse({"--json"})) << "--json without --status";
  EXPECT_FALSE(parse({"--edit-connection", "--edit-whitelist"}));
}

TEST(Options, VerboseIsAFlag) {
  auto r = parse({"--headless", "--verbose"});
  ASSERT_TRUE(r) << r.reason();
  EXPECT_TRUE(r->verbose);
  EXPECT_FALSE(parse({})->verbose);
}

TEST(LeadingNumber, TakesTheNumberAtTheStartOfTheText) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"2", 2}, {"0.5", 0.5}, {" 5", 5}, {"5abc", 5}, {"abc", 0}, {"", 0}, {"-3", -3}, {".25", 0.25}};
  // The cases show that a leading blank is skipped and trailing text ignored, a minus sign is
  // kept, ".25" is read without a leading digit, and text without a number gives 0.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(leading_number(c.text), c.value) << c.text;
}

TEST(Options, EachLptMapsOnePortAndAMalformedOneIsRefused) {
  // "lpt2" is stored under the upper-case key "LPT2", and a value may hold spaces, as in a print
  // command. --lpt1 fills its own field, not the map, and the INTERVAL after them is still taken.
  auto r = parse({"--lpt", "lpt2=/dev/usb/lp0", "--lpt", "LPT3=lp -d Kyocera", "--lpt1", "/tmp/eins", "5"});
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(r->lpt, (std::map<std::string, std::string>{{"LPT2", "/dev/usb/lp0"}, {"LPT3", "lp -d Kyocera"}}));
  EXPECT_EQ(r->lpt1, "/tmp/eins");
  EXPECT_EQ(r->cTimerMin, "5");
  // A missing "=", an empty port name and an empty value are each refused with exactly this
  // one-line reason, naming the value as given.
  for (const char* bad : {"LPT2", "=/dev/lp0", "LPT2="}) {
    auto b = parse({"--lpt", bad});
    EXPECT_FALSE(b) << bad;
    EXPECT_EQ(b.reason(), std::string("orvex-mail: --lpt ") + bad +
                             ": erwartet ANSCHLUSS=PFAD|BEFEHL, z. B. LPT2=/dev/usb/lp0\n");
  }
}

}  // namespace
}  // namespace orvex
