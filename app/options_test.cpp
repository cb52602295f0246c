#include "app/options.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orvex {
namespace {

ParsedOptions parse(std::vector<std::string> args) {
  args.insert(args.begin(), "orvex-mail");
  std::vector<const char*> argv;
  for (auto& a : args) argv.push_back(a.c_str());
  return parse_options(static_cast<int>(argv.size()), argv.data());
}

TEST(Options, DefaultsWithoutArguments) {
  auto r = parse({});
  ASSERT_TRUE(r.options);
  EXPECT_EQ(r.options->cTimerMin, "2");
  EXPECT_EQ(r.options->pace, 1.0);
  EXPECT_FALSE(r.options->headless);
  EXPECT_FALSE(r.options->once);
  EXPECT_TRUE(r.options->drives.empty());
}

TEST(Options, AllOptionsTogether) {
  auto r = parse({"--drive", "C=/srv/c", "--drive", "T=/srv/t", "--pace", "0", "--headless", "--once", "0.5"});
  ASSERT_TRUE(r.options) << r.message;
  EXPECT_EQ(r.options->cTimerMin, "0.5");
  EXPECT_EQ(r.options->drives, (std::vector<std::string>{"C=/srv/c", "T=/srv/t"}));
  EXPECT_EQ(r.options->pace, 0.0);
  EXPECT_TRUE(r.options->headless);
  EXPECT_TRUE(r.options->once);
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
    ASSERT_TRUE(r.options) << r.message;
    EXPECT_EQ(r.options->pace, c.pace) << (c.args.empty() ? std::string() : c.args[0]);
  }
}

TEST(Options, AlertsAreAllUnlessNewIsAsked) {
  EXPECT_EQ(parse({}).options->alerts, "all");
  EXPECT_EQ(parse({"--alerts", "new"}).options->alerts, "new");
  EXPECT_EQ(parse({"--alerts", "all"}).options->alerts, "all");
  const auto refused = parse({"--alerts", "nie"});
  EXPECT_FALSE(refused.options);
  EXPECT_EQ(refused.exit_code, 2);
}

TEST(Options, EachDriveTakesOneValueAndLeavesTheIntervalAlone) {
  auto r = parse({"--drive", "C=/srv/c", "--drive", "T=/srv/t", "0.02"});
  ASSERT_TRUE(r.options) << r.message;
  EXPECT_EQ(r.options->drives, (std::vector<std::string>{"C=/srv/c", "T=/srv/t"}));
  EXPECT_EQ(r.options->cTimerMin, "0.02");
}

TEST(Options, IntervalIsKeptAsText) {
  auto r = parse({"5"});
  ASSERT_TRUE(r.options);
  EXPECT_EQ(r.options->cTimerMin, "5");
}

TEST(Options, IntervalTakesTheNumberAtTheStartAndZeroMeansNoTimer) {
  // 0 and texts without a number: no timer, rounds only by SENDEN.
  for (std::string text : {"0", "0.0", "abc", "", ".", "0.00001", "1e3", "2,5", "5x"}) {
    auto r = parse({text});
    ASSERT_TRUE(r.options) << text << ": " << r.message;
    EXPECT_EQ(r.options->cTimerMin, text);
  }
}

TEST(Options, RefusesOnlyIntervalsThatWouldDoHarm) {
  for (std::string bad : {"-3", "-0.5", " -1", "100001", "99999999999999999999"}) {
    auto r = parse({"--", bad});
    EXPECT_FALSE(r.options) << bad;
    EXPECT_EQ(r.exit_code, 2) << bad;
    EXPECT_NE(r.message.find("Ungültiges Intervall"), std::string::npos) << bad << ": " << r.message;
  }
}

TEST(Options, HelpEndsWithCodeZero) {
  auto r = parse({"--help"});
  EXPECT_FALSE(r.options);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.message.find("--headless"), std::string::npos);
  EXPECT_NE(r.message.find("--drive"), std::string::npos);
}

TEST(Options, UsageErrorsEndWithCodeTwoAndAGermanReason) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"--pace", "-1"}, "Ungültiger Wert für --pace"},
      {{"--pace", "schnell"}, "Ungültiger Wert für --pace"},
      {{"--unbekannt"}, "Unbekannte oder überzählige Angabe: --unbekannt"},
      {{"2", "3"}, "Unbekannte oder überzählige Angabe: 3"},
      {{"--drive"}, "Bei der Angabe --drive fehlt der Wert"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args);
    EXPECT_FALSE(r.options) << c.args[0];
    EXPECT_EQ(r.exit_code, 2) << c.args[0];
    EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("Hilfe: orvex-mail --help"), std::string::npos) << r.message;
  }
}

TEST(Options, HelpIsGerman) {
  const std::string help = parse({"--help"}).message;
  EXPECT_NE(help.find("Aufruf:"), std::string::npos) << help;
  EXPECT_NE(help.find("Optionen:"), std::string::npos) << help;
  EXPECT_NE(help.find("--verbose"), std::string::npos) << help;
  EXPECT_EQ(help.find("Usage"), std::string::npos) << help;
  EXPECT_EQ(help.find("Print this help"), std::string::npos) << help;
}

TEST(Options, VerboseIsAFlag) {
  auto r = parse({"--headless", "--verbose"});
  ASSERT_TRUE(r.options) << r.message;
  EXPECT_TRUE(r.options->verbose);
  EXPECT_FALSE(parse({}).options->verbose);
}

TEST(LeadingNumber, TakesTheNumberAtTheStartOfTheText) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"2", 2}, {"0.5", 0.5}, {" 5", 5}, {"5abc", 5}, {"abc", 0}, {"", 0}, {"-3", -3}, {".25", 0.25}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(leading_number(c.text), c.value) << c.text;
}

TEST(Options, EachLptMapsOnePortAndAMalformedOneIsRefused) {
  auto r = parse({"--lpt", "lpt2=/dev/usb/lp0", "--lpt", "LPT3=lp -d Kyocera", "--lpt1", "/tmp/eins", "5"});
  ASSERT_TRUE(r.options) << r.message;
  EXPECT_EQ(r.options->lpt, (std::map<std::string, std::string>{{"LPT2", "/dev/usb/lp0"}, {"LPT3", "lp -d Kyocera"}}));
  EXPECT_EQ(r.options->lpt1, "/tmp/eins");
  EXPECT_EQ(r.options->cTimerMin, "5");
  for (const char* bad : {"LPT2", "=/dev/lp0", "LPT2="}) {
    auto b = parse({"--lpt", bad});
    EXPECT_FALSE(b.options) << bad;
    EXPECT_EQ(b.exit_code, 2);
    EXPECT_EQ(b.message, std::string("orvex-mail: --lpt ") + bad +
                             ": erwartet ANSCHLUSS=PFAD|BEFEHL, z. B. LPT2=/dev/usb/lp0\n");
  }
}

}  // namespace
}  // namespace orvex
