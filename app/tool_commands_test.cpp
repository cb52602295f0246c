/*
 * Tests the tool commands in two ways. Plain tests check marked_job_name's refusals and
 * text_editor_command's choice order against a fake environment and a fake list of installed
 * programs. The fixture tests run the real main window loop on the offscreen platform. Each test
 * feeds it steps that post key events and run only when the app event queue is empty, so each step
 * sees what the step before it caused. The results come back as an open editor dialog, a message
 * box caught by the recorder, or a file written under the demo C drive.
 */
#include "app/tool_commands.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "app/event_loop.h"
#include "app/gui_operator_ui.h"
#include "app/main_window.h"
#include "platform/files/drives.h"
#include "platform/gui/boxes.h"
#include "platform/gui/edits.h"
#include "platform/gui/keys.h"
#include "platform/pace/pace.h"
#include "tables/demo_data.h"
#include "testing/demo_root.h"
#include "testing/file_bytes.h"
#include "testing/gui_support.h"
#include "testing/temp_dir.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using gui::Event;

using orvex::testing::read_bytes;
using orvex::testing::write_bytes;

// The cases cover blanks trimmed off, an empty marking, both path separators, a bare "..", and two
// names joined by a multi-byte separator that must count as several lines.
TEST(MarkedJobName, OnlyAPlainFileName) {
  struct Case {
    std::string marked, name, problem_part;
  } cases[] = {
      {"R_004711_Sterbefall.ausg", "R_004711_Sterbefall.ausg", ""},
      {" R_004711_Sterbefall.ausg ", "R_004711_Sterbefall.ausg", ""},
      {"", "", "markieren"},
      {"../Verbindung.dat", "", "Pfadtrenner"},
      {"..", "", "\"..\""},
      {"a\\b.ausg", "", "Pfadtrenner"},
      {"a.ausg\xE2\x80\xA9" "b.ausg", "", "mehrere Zeilen"},
  };
  for (const auto& c : cases) {
    const Result<std::string> got = marked_job_name(c.marked);
    // value_or("") lets one comparison serve both outcomes, because a refused marking must yield
    // no name at all.
    EXPECT_EQ(got.value_or(""), c.name) << c.marked;
    if (c.problem_part.empty()) {
      EXPECT_TRUE(got) << got.reason();
    } else {
      EXPECT_FALSE(got) << c.marked;
      // Only a fragment of the German reason is required, so the wording around it may change.
      EXPECT_NE(got.reason().find(c.problem_part), std::string::npos) << c.marked << ": " << got.reason();
    }
  }
}

// Traced choices: "code --wait" is split on blanks and the file is appended. A VISUAL whose
// program is absent falls through to EDITOR. vim without a terminal is wrapped as xterm -e. With
// no emulator the graphical mousepad is used with --disable-server.
TEST(TextEditorCommand, VisualThenEditorThenAGraphicalOne) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    Env env;
    std::vector<std::string> programs;
    bool terminal;
    std::optional<std::vector<std::string>> cmd;
  } cases[] = {
      {"VISUAL with arguments", {{"VISUAL", "code --wait"}, {"EDITOR", "nano"}}, {"code", "nano"}, false,
       std::vector<std::string>{"code", "--wait", "F"}},
      {"VISUAL missing on the machine", {{"VISUAL", "code"}, {"EDITOR", "gedit -s"}}, {"gedit"}, false,
       std::vector<std::string>{"gedit", "-s", "F"}},
      {"terminal editor without a terminal", {{"EDITOR", "vim"}}, {"vim", "xterm"}, false,
       std::vector<std::string>{"xterm", "-e", "vim", "F"}},
      {"terminal editor in a terminal", {{"EDITOR", "vim"}}, {"vim", "xterm"}, true,
       std::vector<std::string>{"vim", "F"}},
      {"terminal editor, no terminal emulator", {{"EDITOR", "nano"}}, {"nano", "mousepad"}, false,
       std::vector<std::string>{"mousepad", "--disable-server", "F"}},
      {"nothing set", {}, {"kate"}, false, std::vector<std::string>{"kate", "--block", "--new", "F"}},
      {"nothing at all", {}, {}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Stands in for getenv, so an unset variable is nullopt and not an empty string.
    const auto env = [&c](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    const auto have = [&c](const std::string& p) {
      return std::find(c.programs.begin(), c.programs.end(), p) != c.programs.end();
    };
    EXPECT_EQ(text_editor_command("F", env, have, c.terminal), c.cmd) << c.what;
  }
}

// The real main window and its loop on the offscreen platform, with real editor windows.
class ToolCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    set_pace_factor(0);
    app_.ui = &ui_;
    app_.cDatver = "C:\\XARV\\";
    app_.cTimerMin = "60";
  }
  // The demo layout's folder behind C:\XARV\CMail, where the tests place help texts and jobs.
  fs::path cmail() const { return layout_.c_drive / "XARV" / "CMail"; }

  // Runs each step once nothing is queued; the last must end the loop.
  void run(std::vector<std::function<void(MainWindow&)>> steps) {
    std::size_t next = 0;
    QTimer idle;
    MainWindow* win = nullptr;
    // The timer fires every 20 ms inside window_loop. It does nothing until the loop has handed
    // over the window and no app event is pending, and it runs one step per tick.
    QObject::connect(&idle, &QTimer::timeout, [&] {
      if (win == nullptr || next >= steps.size() || gui::pending_events() != 0) return;
      steps[next++](*win);
    });
    idle.start(20);
    app_.nDauerlauf = 1;
    // The callback only records the window; run returns when the loop itself ends.
    window_loop(app_, ui_, [&](MainWindow& w) { win = &w; });
    // Fewer steps run than given means the loop quit before the test was done.
    EXPECT_EQ(next, steps.size()) << "the loop ended before all steps ran";
  }

  // The editor dialog is found by its title among the visible top-level windows, and is nullptr
  // once it has closed.
  static QWidget* editor() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == QString::fromUtf8("E-Mail-Daten eingeben/ändern")) return w;
    return nullptr;
  }
  static std::string editor_text() { return editor()->findChild<gui::MultiLineEdit*>("oMle")->text(); }
  static void esc_in_editor() { QTest::keyClick(editor()->findChild<gui::MultiLineEdit*>("oMle"), Qt::Key_Escape); }
  // The optional target makes the key arrive as if typed in that panel.
  static void key(long k, QObject* to = nullptr) { gui::postAppEvent(Event::Key, k, 0, to); }

  testing::DemoRoot demo_;
  const demo::Layout& layout_ = demo_.layout();
  App app_;
  GuiOperatorUi ui_;
  // Message box texts are collected here instead of being shown, so a test can count and compare
  // them.
  orvex::testing::BoxRecorder recorder_{1};
  std::vector<std::string>& boxes_ = recorder_.texts;
};

// Esc in the editor must close only the editor: the main dialog stays visible and nBeenden stays 0
// until the second Esc goes to the loop.
TEST_F(ToolCommands, F1ShowsTheHelpAndEscClosesOnlyTheEditor) {
  write_bytes(cmail() / "F1.txt", "Hilfe zu ORVEX-Mail");
  run({[&](MainWindow&) { key(gui::key::F1); },
       [&](MainWindow&) {
         ASSERT_NE(editor(), nullptr);
         EXPECT_EQ(editor_text(), "Hilfe zu ORVEX-Mail");
         esc_in_editor();
       },
       [&](MainWindow& w) {
         EXPECT_EQ(editor(), nullptr);
         EXPECT_TRUE(w.dialog().isVisible());
         EXPECT_EQ(app_.nBeenden, 0);
         key(gui::key::Esc);
       }});
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(ToolCommands, CtrlEOpensTheJobMarkedInAFolderPanelWhicheverWayItWasMarked) {
  fs::create_directories(cmail() / "Ausgang" / "quarantine");
  write_bytes(cmail() / "Ausgang" / "quarantine" / "R_004711_Test.ausg", "empfaenger@x.de");
  for (bool backwards : {false, true}) {
    run({[&](MainWindow& w) {
           w.oMle3->setText("Quarantäne:\r\nR_004711_Test.ausg\r\n");
           // Traced: "Quarantäne:" is 11 characters, CR LF is the 12th, so the name starts at 13,
           // and its 18 characters end before 31.
           const int from = 13, to = 13 + 18;  // 1-based, end exclusive; CR LF is one character there
           // A marking made backwards arrives with from and to swapped, and must still name the
           // same job in the quarantine folder.
           w.oMle3->set_marked(backwards ? gui::Marked{to, from} : gui::Marked{from, to});
           key(gui::key::ctrl('E'), w.oMle3);
         },
         [&](MainWindow&) {
           ASSERT_NE(editor(), nullptr) << backwards;
           EXPECT_EQ(editor_text(), "empfaenger@x.de");
           esc_in_editor();
         },
         [&](MainWindow&) { key(gui::key::Esc); }});
  }
  EXPECT_TRUE(boxes_.empty());
}

// oMle1 is outside the folder panels, so Ctrl+E there is ignored without a box. In oMle2 the path
// is refused with exactly one box.
TEST_F(ToolCommands, CtrlEOpensNothingOutsideTheFolderPanelsOrForAPath) {
  run({[&](MainWindow& w) {
         w.oMle1->setText("R_004711_Test.ausg");
         w.oMle1->set_marked({1, 19});
         key(gui::key::ctrl('E'), w.oMle1);
         w.oMle2->setText("../Verbindung.dat");
         w.oMle2->set_marked({1, 18});
         key(gui::key::ctrl('E'), w.oMle2);
       },
       [&](MainWindow&) {
         EXPECT_EQ(editor(), nullptr);
         key(gui::key::Esc);
       }});
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find("\"../Verbindung.dat\" ist kein Dateiname eines Auftrags"), std::string::npos) << boxes_[0];
}

// The refused names are a cut-off prefix of a real job, a job that does not exist, a file that is
// not .ausg, and a folder named like a job. Each gives one box for each of the two keys, in the
// order sent.
TEST_F(ToolCommands, CtrlEAndCtrlNOpenOnlyAJobThatIsInThatFolder) {
  const fs::path failure = cmail() / "Ausgang" / "failure";
  fs::create_directories(failure);
  write_bytes(failure / "R_004711_Test.ausg", "empfaenger@x.de");
  write_bytes(failure / "notiz.txt", "keine Mail");
  fs::create_directories(failure / "alt.ausg");
  ::setenv("VISUAL", "true", 1);  // should Ctrl+N start an editor, it ends at once
  const std::vector<std::string> refused{"R_004711_Te", "R_009999_Fehlt.ausg", "notiz.txt", "alt.ausg"};
  std::vector<std::function<void(MainWindow&)>> steps;
  for (long k : {gui::key::ctrl('E'), gui::key::ctrl('N')})
    for (const std::string& name : refused) {
      // k and name are copied because the loop variables change before the step runs.
      steps.push_back([&, k, name](MainWindow& w) {
        w.oMle2->setText(name);
        w.oMle2->set_marked({1, static_cast<int>(name.size()) + 1});
        key(k, w.oMle2);
      });
      steps.push_back([&, name](MainWindow&) { EXPECT_EQ(editor(), nullptr) << name; });
    }
  steps.push_back([&](MainWindow&) { key(gui::key::Esc); });
  run(steps);
  ::unsetenv("VISUAL");
  ASSERT_EQ(boxes_.size(), 2 * refused.size());
  for (std::size_t i = 0; i < boxes_.size(); ++i)
    EXPECT_EQ(boxes_[i], "\"" + refused[i % refused.size()] +
                             "\" ist kein Auftrag im Ordner failure (geöffnet wird nur eine vorhandene .ausg-Datei). "
                             "Es wird nichts geöffnet.");
  // The folder is listed afterwards to prove that neither key created, moved or removed anything.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(failure)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"R_004711_Test.ausg", "alt.ausg", "notiz.txt"}));
}

// The key comes from oMle2, yet the text saved is oMle1's overview.
TEST_F(ToolCommands, AltWSavesTheOverviewAndSaysSo) {
  run({[&](MainWindow& w) {
         w.oMle1->setText("Übersicht der Aufträge");
         key(gui::key::alt('W'), w.oMle2);
       },
       [&](MainWindow& w) {
         // The file is written with one byte per umlaut, not the two bytes UTF-8 would use.
         EXPECT_EQ(read_bytes(cmail() / "Uebersicht.txt"), "\xDC" "bersicht der Auftr\xE4ge");
         // The confirmation is appended to the overview panel with the Windows-style path built
         // from cDatver.
         EXPECT_NE(w.oMle1->text().find("Übersicht gespeichert in C:\\XARV\\CMail\\Uebersicht.txt"), std::string::npos);
         key(gui::key::Esc);
       }});
}

// The script sleeps 0.3 s before writing its argument, so finding the file filled shows that
// run_text_editor waited. Three ticks and one key are queued beforehand; afterwards a single tick
// must remain and the key must be untouched.
TEST_F(ToolCommands, TheTextEditorIsWaitedForAndPiledUpTicksCountOnce) {
  const fs::path script = demo_.root() / "editor.sh";
  const fs::path seen = demo_.root() / "seen";
  write_bytes(script, "#!/bin/sh\nsleep 0.3\necho \"$1\" > " + seen.string() + "\n");
  // owner_all makes the script executable, so VISUAL can start it directly.
  fs::permissions(script, fs::perms::owner_all);
  setenv("VISUAL", script.c_str(), 1);
  for (int i = 0; i < 3; ++i) gui::postAppEvent(Event::Timer);
  gui::postAppEvent(Event::Key, 'x');
  const Result<> edited = run_text_editor("/tmp/F1.txt");
  EXPECT_TRUE(edited) << edited.reason();
  unsetenv("VISUAL");
  EXPECT_EQ(read_bytes(seen), "/tmp/F1.txt\n");  // written before the editor ended
  int ticks = 0, keys = 0;
  for (const gui::AppEvent& e : orvex::testing::take_all()) {
    ticks += e.code == Event::Timer;
    keys += e.code == Event::Key;
  }
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(keys, 1);
}

}  // namespace
}  // namespace orvex
