/*
 * Drives the modal editor as an operator would. Each test starts Modaldialog_FM through run, which
 * arms a 5 ms timer; inside the editor's own loop, the timer finds the shown window by its title,
 * then sends real key and mouse events to the text control and the OK button. The tests then
 * compare the returned text and the file's bytes and mode, and check the window is gone.
 * after_loop nests further steps until the editor has taken every queued event.
 */
#include "dialogs/editor.h"

#include <QLineEdit>
#include <QTimer>
#include <sys/stat.h>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/gui/boxes.h"
#include "platform/gui/desktop.h"
#include "platform/gui/edits.h"
#include "platform/gui/events.h"
#include "platform/gui/statics.h"
#include "platform/print/printer.h"
#include "testing/file_bytes.h"
#include "testing/pdf_text.h"
#include "testing/gui_support.h"
#include "testing/temp_dir.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

// The editor appends a key hint to the title, so windows are matched by this prefix only.
constexpr const char* kTitle = "E-Mail-Daten eingeben/ändern";

// Returns null once the editor has closed, which lets tests check that every way of closing ends
// the window.
QWidget* editor_window() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle().startsWith(QString::fromUtf8(kTitle))) return w;
  return nullptr;
}

// The object names are the ones the editor gives its text control and button.
gui::MultiLineEdit* mle(QWidget* win) { return win->findChild<gui::MultiLineEdit*>("oMle"); }
gui::PushButton* ok(QWidget* win) { return win->findChild<gui::PushButton*>("ok"); }

using orvex::testing::write_bytes;
using orvex::testing::read_bytes;

struct EditorTest : ::testing::Test {
  orvex::testing::TempDir dir;
  App app;
  std::string seen_title;

  // Opens the editor on path; what the operator does runs once its loop waits.
  std::string run(const fs::path& path, std::function<void(QWidget*)> operator_does,
                  const std::optional<FileText>& aText = std::nullopt, const std::string& cNeu = {},
                  const std::string& title = kTitle) {
    // The editor pauses while it builds (windows keep painting): act once it is shown.
    auto* poll = new QTimer;
    // Modaldialog_FM blocks in its modal loop, so this timer fires inside that loop and acts once
    // the window is visible.
    QObject::connect(poll, &QTimer::timeout, [this, poll, operator_does] {
      QWidget* win = editor_window();
      if (win == nullptr) return;
      // The timer stops and deletes itself later, because it cannot be deleted inside its own
      // slot; the operator's steps run exactly once.
      poll->stop();
      poll->deleteLater();
      seen_title = win->windowTitle().toStdString();
      operator_does(win);
    });
    poll->start(5);
    return Modaldialog_FM(app, path.string(), title, nullptr, 800, 600, aText, cNeu);
  }
  void TearDown() override {
    gui::clear_events();
    gui::set_box_answerer({});
  }
};

void key(QWidget* w, Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(w, k, m); }
// Ctrl+End puts the cursor after the last character, so typing always appends.
void type_at_end(QWidget* win, const char* utf8) {
  key(mle(win), Qt::Key_End, Qt::ControlModifier);
  // One key per character, umlauts too (keyClicks knows only ASCII).
  for (QChar c : QString::fromUtf8(utf8)) {
    // ASCII letters and digits get their upper-case key code; anything else is sent as
    // Key_unknown, with the character carried only in the event text.
    const auto code = c.isLetterOrNumber() && c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
    QTest::sendKeyEvent(QTest::Press, mle(win), code, QString(c), {});
    QTest::sendKeyEvent(QTest::Release, mle(win), code, QString(c), {});
  }
}

// Each file name gets its own hint, and F1.txt gets none; Esc alone closes the editor.
TEST_F(EditorTest, TitleHints) {
  struct Case {
    const char* file;
    std::string hint;
  } cases[] = {
      {"Verbindungs.daten", "  -  STRG-W zum Speichern dieses Textes  -  Esc-Taste zum Beenden"},
      {"WhiteList.mad", "  -  STRG-W zum Speichern dieser Adressen  -  Esc-Taste zum Beenden"},
      {"F1.txt", ""},
  };
  for (const auto& c : cases) {
    run(dir / c.file, [](QWidget* win) { key(mle(win), Qt::Key_Escape); });
    EXPECT_EQ(seen_title, std::string(kTitle) + c.hint) << c.file;
  }
}

// The file starts with two blanks and the operator appends " neu". OK, Enter on OK and Esc return
// the edited text without leading blanks, "Hilfe neu". F10 and the close box return the text as
// loaded, "Hilfe".
TEST_F(EditorTest, EachWayOfClosingGivesItsResult) {
  const fs::path file = dir / "F1.txt";
  struct Case {
    const char* how;
    std::function<void(QWidget*)> close;
    std::string result;
  } cases[] = {
      {"OK", [](QWidget* win) { QTest::mouseClick(ok(win), Qt::LeftButton); }, "Hilfe neu"},
      {"Enter on OK", [](QWidget* win) { ok(win)->setFocus(); key(ok(win), Qt::Key_Return); }, "Hilfe neu"},
      {"Esc", [](QWidget* win) { key(mle(win), Qt::Key_Escape); }, "Hilfe neu"},
      {"F10", [](QWidget* win) { key(mle(win), Qt::Key_F10); }, "Hilfe"},
      {"close box", [](QWidget* win) { orvex::testing::click_close_box(win); }, "Hilfe"},
  };
  for (const auto& c : cases) {
    // The file is rewritten for every case, so each closing way starts from the same bytes.
    write_bytes(file, "  Hilfe");
    const std::string got = run(file, [&c](QWidget* win) {
      type_at_end(win, " neu");
      c.close(win);
    });
    EXPECT_EQ(got, c.result) << c.how;
    EXPECT_EQ(editor_window(), nullptr) << c.how;
    // None of the closing ways writes, so the leading blanks stay in the file.
    EXPECT_EQ(read_bytes(file), "  Hilfe") << c.how << ": closing never saves";
  }
}

// The first run saves without edits and must write back exactly the bytes it read, line ends and
// stray bytes included. The second run types an umlaut, which is written in the file's own
// encoding and line-end style.
TEST_F(EditorTest, SaveWithoutEditsKeepsTheBytesAndTypedUmlautsReadBack) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string typed_saved;  // after typing "ä" at the end and saving
  } cases[] = {
      {"1252 with umlauts and |||", "M\xFCller|||\r\nStra\xDF" "e\r\n", "M\xFCller|||\r\nStra\xDF" "e\r\n\xE4"},
      {"UTF-8", "M\xC3\xBCller\r\n", "M\xC3\xBCller\r\n\xC3\xA4"},
      {"no markers, bytes above 127", "K\xF6ln\r\nx\x81y", "K\xF6ln\r\nx\x81y\xE4"},
      {"bare line feeds and a lone CR", "a\nb\rc\n", "a\nb\nc\n\xE4"},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / "Verbindungs.daten";
    write_bytes(file, c.bytes);
    run(file, [](QWidget* win) {
      key(mle(win), Qt::Key_W, Qt::ControlModifier);
      key(mle(win), Qt::Key_Escape);
    });
    EXPECT_EQ(read_bytes(file), c.bytes) << c.what;
    run(file, [](QWidget* win) {
      type_at_end(win, "ä");
      key(mle(win), Qt::Key_S, Qt::ControlModifier);
      key(mle(win), Qt::Key_F10);
    });
    EXPECT_EQ(read_bytes(file), c.typed_saved) << c.what;
    // And it opens again as the same umlaut.
    const std::string again = run(file, [](QWidget* win) { key(mle(win), Qt::Key_Escape); });
    // The returned text is UTF-8, so the umlaut is its last two bytes.
    EXPECT_EQ(again.substr(again.size() - 2), "ä") << c.what;
  }
}

// The editor's save as the administrator meets it: the connection data stay private, a file's
// mode survives, a new connection data file is its owner's alone, whatever the umask.
TEST_F(EditorTest, SavesKeepTheFileModeAndNewConnectionDataArePrivate) {
  struct Case {
    const char* name;
    int before;  // -1: the file does not exist yet
    int after;
  } cases[] = {
      {"Verbindung.dat", 0600, 0600},
      {"Verbindung.dat", 0640, 0640},
      {"Verbindungs.daten", -1, 0600},
      {"WhiteList.mad", 0644, 0644},
      {"WhiteList.mad", 0660, 0660},
      {"WhiteList.mad", -1, 0664},
  };
  // With umask 0, a new file's mode shows only what the save chooses: 0600 for connection data and
  // 0664 for a new whitelist; existing files keep their mode.
  const mode_t saved_umask = ::umask(0);
  for (const Case& c : cases) {
    const fs::path file = dir / c.name;
    // The file is removed first, so a case with before -1 really starts without one.
    fs::remove(file);
    if (c.before >= 0) {
      write_bytes(file, "alt\r\n");
      fs::permissions(file, static_cast<fs::perms>(c.before));
    }
    run(file, [](QWidget* win) {
      type_at_end(win, "x");
      key(mle(win), Qt::Key_S, Qt::ControlModifier);
      key(mle(win), Qt::Key_Escape);
    });
    ASSERT_TRUE(fs::exists(file)) << c.name;
    // Masking drops the file type and any bits outside the permission set.
    EXPECT_EQ(static_cast<int>(fs::status(file).permissions() & fs::perms::mask), c.after)
        << c.name << " before " << c.before;
  }
  ::umask(saved_umask);
}

TEST_F(EditorTest, F10AfterSaveReturnsTheSavedText) {
  const fs::path file = dir / "WhiteList.mad";
  write_bytes(file, "a@b.de,\r\n");
  const std::string got = run(file, [](QWidget* win) {
    type_at_end(win, "c@d.de,");
    key(mle(win), Qt::Key_W, Qt::AltModifier);
    type_at_end(win, "nicht gespeichert");
    key(mle(win), Qt::Key_F10);
  });
  EXPECT_EQ(got, "a@b.de,\r\nc@d.de,");
  EXPECT_EQ(read_bytes(file), "a@b.de,\r\nc@d.de,");
}

// The save keys act only on events aimed at the text control; the same keys on OK change nothing.
// F10 still closes.
TEST_F(EditorTest, SaveKeysOnTheOkButtonDoNothing) {
  const fs::path file = dir / "WhiteList.mad";
  write_bytes(file, "a@b.de,\r\n");
  run(file, [](QWidget* win) {
    type_at_end(win, "x");
    ok(win)->setFocus();
    key(ok(win), Qt::Key_W, Qt::ControlModifier);
    key(ok(win), Qt::Key_S, Qt::ControlModifier);
    key(ok(win), Qt::Key_W, Qt::AltModifier);
    key(ok(win), Qt::Key_F10);
  });
  EXPECT_EQ(read_bytes(file), "a@b.de,\r\n");
}

TEST_F(EditorTest, AFailedSaveIsReportedAndTheWindowStaysOpen) {
  // A regular file stands where the folder should be, so the path under it can be neither read nor
  // written, and the editor starts empty.
  write_bytes(dir / "kein-ordner", "");
  const fs::path file = dir / "kein-ordner" / "F1.txt";
  std::vector<std::string> boxes;
  // The answerer records each box's text in place of a real box and answers 1.
  gui::set_box_answerer([&boxes](const gui::BoxRequest& r) {
    boxes.push_back(r.text);
    return 1;
  });
  const std::string got = run(file, [](QWidget* win) {
    type_at_end(win, "Text");
    key(mle(win), Qt::Key_W, Qt::ControlModifier);
    type_at_end(win, " bleibt");
    key(mle(win), Qt::Key_Escape);
  });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("NICHT gespeichert"), std::string::npos) << boxes[0];
  // The window stayed open after the failed save, so " bleibt" was typed into the same text.
  EXPECT_EQ(got, "Text bleibt");
}

// The file lacks a final line break. A given text wins over both the file and cNeu. A blank given
// text counts as none, so the file is read, a CRLF is inserted and cNeu is appended.
TEST_F(EditorTest, StartingTextAndAppendedText) {
  const fs::path file = dir / "WhiteList.mad";
  write_bytes(file, "a@b.de,");  // no line break at the end
  FileText given{"x@y.de,\r\n", TextEncoding::Cp1252, false};
  EXPECT_EQ(run(file, [](QWidget* win) { key(mle(win), Qt::Key_Escape); }, given, "neu@z.de,\r\n"),
            "x@y.de,\r\n");  // with a starting text the appended one is ignored
  EXPECT_EQ(run(file, [](QWidget* win) { key(mle(win), Qt::Key_Escape); }, FileText{" \r\n"}, "neu@z.de,\r\n"),
            "a@b.de,\r\nneu@z.de,\r\n");  // a blank starting text counts as none
  // With cNeu, saving writes the joined text, not the bytes that were read.
  run(file, [](QWidget* win) {
    key(mle(win), Qt::Key_W, Qt::ControlModifier);
    key(mle(win), Qt::Key_Escape);
  }, std::nullopt, "neu@z.de,\r\n");
  EXPECT_EQ(read_bytes(file), "a@b.de,\r\nneu@z.de,\r\n");
}

// A close request for another registered window and a timer event go through the editor's loop
// without ending it; the typed "!" still arrives.
TEST_F(EditorTest, AnotherWindowsCloseRequestDoesNotEndTheEditor) {
  QWidget other;
  gui::register_window(&other);
  const fs::path file = dir / "F1.txt";
  write_bytes(file, "Hilfe");
  int timer_ticks_seen = 0;
  const std::string got = run(file, [&other, &timer_ticks_seen](QWidget* win) {
    gui::postAppEvent(gui::Event::Close, 0, 0, &other);
    gui::postAppEvent(gui::Event::Timer);
    type_at_end(win, "!");
    key(mle(win), Qt::Key_Escape);
    (void)timer_ticks_seen;
  });
  gui::unregister_window(&other);
  EXPECT_EQ(got, "Hilfe!");
}

// Runs fn once the editor's loop has taken every queued event.
void after_loop(std::function<void()> fn) {
  // Polls every 5 ms until the editor's event queue is empty, so fn sees the result of keys that
  // loop handed on.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, fn = std::move(fn)] {
    if (gui::pending_events() != 0) return;
    poll->stop();
    poll->deleteLater();
    fn();
  });
  poll->start(5);
}

TEST_F(EditorTest, TabReachesOkAndTypesNoTab) {
  const fs::path file = dir / "Verbindungs.daten";
  write_bytes(file, "smtp.x.de\r\n");
  bool on_ok = false;
  std::string text_then;
  const std::string got = run(file, [&](QWidget* win) {
    type_at_end(win, "a");
    // The Tab is sent to the window handle, so it passes through the editor's loop and the focus
    // chain, not straight into the text control.
    QTest::keyClick(win->windowHandle(), Qt::Key_Tab);
    // Once the loop has handed the Tab on.
    after_loop([&, win] {
      on_ok = ok(win)->hasFocus();
      text_then = mle(win)->text();
      if (on_ok) QTest::keyClick(win->windowHandle(), Qt::Key_Return);  // Enter on OK
      else key(mle(win), Qt::Key_Escape);
    });
  });
  EXPECT_TRUE(on_ok) << "Tab went into the text";
  EXPECT_EQ(text_then.find('\t'), std::string::npos) << text_then;
  EXPECT_EQ(got, "smtp.x.de\r\na");
  // Enter on OK returns the edited text but does not write it.
  EXPECT_EQ(read_bytes(file), "smtp.x.de\r\n") << "OK does not save";
}

TEST_F(EditorTest, ShiftTabFromOkComesBackIntoTheText) {
  const fs::path file = dir / "Verbindungs.daten";
  write_bytes(file, "smtp.x.de\r\n");
  bool on_ok = false;
  bool back_on_text = false;
  const std::string got = run(file, [&](QWidget* win) {
    QTest::keyClick(win->windowHandle(), Qt::Key_Tab);
    // Each after_loop waits for the previous key to be handled before the focus is checked.
    after_loop([&, win] {
      on_ok = ok(win)->hasFocus();
      QTest::keyClick(win->windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
      after_loop([&, win] {
        back_on_text = mle(win)->hasFocus();
        if (back_on_text) type_at_end(win, "b");
        key(mle(win), Qt::Key_Escape);
      });
    });
  });
  EXPECT_TRUE(on_ok);
  EXPECT_TRUE(back_on_text) << "Shift+Tab left the focus on OK";
  EXPECT_EQ(got, "smtp.x.de\r\nb");
}

TEST_F(EditorTest, TheWindowThatOpenedTheEditorHasTheFocusAgain) {
  QWidget owner;
  auto* field = new QLineEdit(&owner);
  owner.show();
  // The owner must be the active window with a focused field, so the test can show that the editor
  // gives focus back after closing.
  orvex::testing::show_active(&owner);
  field->setFocus();
  QCoreApplication::processEvents();
  ASSERT_TRUE(field->hasFocus());
  run(dir / "F1.txt", [](QWidget* win) { key(mle(win), Qt::Key_Escape); });
  QCoreApplication::processEvents();
  EXPECT_TRUE(owner.isActiveWindow());
  EXPECT_TRUE(field->hasFocus());
}

// With an 800-wide desktop the scale nV is 1, so the sizes in the editor come through unscaled.
TEST_F(EditorTest, GeometryAndFocus) {
  ASSERT_EQ(gui::desktop_size().w, 800);
  run(dir / "F1.txt", [](QWidget* win) {
    EXPECT_EQ(win->size(), QSize(800, 600));
    // Positions count from the bottom: the control is 740 = 800 - 60 wide and 530 = 600 - 70 high,
    // and its top is 600 - (40 + 530) = 30.
    EXPECT_EQ(mle(win)->geometry(), QRect(30, 600 - (40 + 530), 740, 530));
    // OK is centred at (800 - 72) / 2 = 364, and its top is 600 - (12 + 24) = 564.
    EXPECT_EQ(ok(win)->geometry(), QRect((800 - 72) / 2, 600 - (12 + 24), 72, 24));
    EXPECT_EQ(win->focusWidget(), mle(win));
    EXPECT_EQ(win->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(mle(win)->font().pointSize(), 10);
    key(mle(win), Qt::Key_Escape);
  });
}

TEST_F(EditorTest, AltDPrintsOnTheGraphicPrinterCtrlPOnTheConfiguredOne) {
  const fs::path file = dir / "F1.txt";
  const std::string long_line = "Ein langer Satz, der weit über achtzig Zeichen hinausgeht und deshalb an einer "
                                "Wortgrenze umbrochen wird.";
  write_bytes(file, long_line + "\r\nZweite Zeile   ");
  // The graphic printer writes to this PDF, and LPT1 writes to a file, so both outputs can be read
  // back.
  print::set_pdf_output(dir / "druck.pdf");
  app.cLPT = "LPT1";
  app.lpt1_target = (dir / "lpt1.txt").string();
  const std::string got = run(file, [](QWidget* win) {
    key(mle(win), Qt::Key_D, Qt::AltModifier);
    type_at_end(win, "!");
    key(mle(win), Qt::Key_P, Qt::ControlModifier);
    key(mle(win), Qt::Key_F10);
  });
  print::set_pdf_output({});
  // Alt+D switches cLPT only for its print and restores it afterwards.
  EXPECT_EQ(app.cLPT, "LPT1");
  EXPECT_EQ(got, long_line + "\r\nZweite Zeile   !");  // Ctrl+P took the text into the buffer
  const std::string pdf_text = testing::pdf_text(dir / "druck.pdf");
  ASSERT_FALSE(pdf_text.empty());
  // The line over eighty characters is wrapped at a word boundary, and trailing blanks are cut
  // from the printed text.
  EXPECT_NE(pdf_text.find("Ein langer Satz, der weit über achtzig Zeichen hinausgeht und deshalb an einer\n"),
            std::string::npos) << pdf_text;
  EXPECT_NE(pdf_text.find("Wortgrenze umbrochen wird.\n"), std::string::npos) << pdf_text;
  EXPECT_NE(pdf_text.find("Zweite Zeile\n"), std::string::npos) << pdf_text;
  const std::string port = read_bytes(dir / "lpt1.txt");
  // The port output starts with three CRLFs and a ten-blank left margin (6 + 10 + 3 = 19 bytes
  // checked). The page ends with a form feed, and the blanks before "!" stay.
  EXPECT_EQ(port.substr(0, 6 + 10 + 3), "\r\n\r\n\r\n          Ein");
  EXPECT_NE(port.find("\r\n          Wortgrenze umbrochen wird.\r\n          Zweite Zeile   !\f"), std::string::npos)
      << port;
}

TEST_F(EditorTest, HeadlessShowsTheTextAndSavesNothing) {
  const fs::path file = dir / "WhiteList.mad";
  write_bytes(file, "a@b.de,\r\n");
  // Headless, no window is built, so Modaldialog_FM is called directly; it echoes the title and
  // text on stdout and returns the file with cNeu appended.
  gui::set_headless(true);
  ::testing::internal::CaptureStdout();
  const std::string got = Modaldialog_FM(app, file.string(), "Whitelist", nullptr, 600, 600, std::nullopt, "c@d.de,\r\n");
  const std::string out = ::testing::internal::GetCapturedStdout();
  gui::set_headless(false);
  EXPECT_EQ(got, "a@b.de,\r\nc@d.de,\r\n");
  EXPECT_NE(out.find("Whitelist  -  STRG-W zum Speichern dieser Adressen"), std::string::npos) << out;
  EXPECT_EQ(read_bytes(file), "a@b.de,\r\n");
}

}  // namespace
}  // namespace orvex
