/*
 * Tests colours, font fallback, and the static and edit controls on a created 300x200 Dialog. The
 * Controls fixture creates the dialog before each test. Controls are made with new under its
 * drawing area, which as their Qt parent deletes them. The tests cover geometry measured from the
 * lower edge, that nothing shows before create(), caption text, the data link, and marked ranges.
 * They also check that MultiLineEdit::as_shown agrees with the editor on texts with line breaks,
 * special characters and unusual byte sequences.
 */
#include <QFontInfo>
#include <iterator>
#include <random>

#include "platform/gui/colours.h"
#include "platform/gui/dialog.h"
#include "platform/gui/edits.h"
#include "platform/gui/statics.h"
#include "testing/gui_support.h"

namespace orvex::gui {
namespace {

TEST(Colours, PaletteNumbersAndSystemColours) {
  const QRgb expected[16] = {0xFFFFFF, 0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF,
                             0xFFFF00, 0x000000, 0x808080, 0x000080, 0x800000, 0x800080,
                             0x008000, 0x008080, 0x808000, 0xC0C0C0};
  // Only the low 24 bits are compared, so the alpha channel that rgb() adds does not matter.
  for (int n = 0; n < 16; ++n) EXPECT_EQ(to_qcolor(n).rgb() & 0xFFFFFF, expected[n]) << n;
  EXPECT_NE(to_qcolor(colour::ButtonShadow), to_qcolor(colour::White));
  // 16 is the first number past the sixteen palette entries, and it must throw.
  EXPECT_THROW(to_qcolor(16), std::out_of_range);
}

// The leading blank and the upper-case name check that the family is trimmed and matched
// regardless of case.
TEST(Fonts, CompoundNamesWithMissingFamiliesFallBack) {
  struct Case {
    const char* name;
    int points;
    bool fixed;
  } cases[] = {{"12. consolas", 12, true}, {"10.COURIER NEW", 10, true}, {"12.Courier New", 12, true},
                  {"10.Liberation Mono", 10, true},  // named outright, as the console window does
                  {"9.Lucida Console", 9, true}};
  for (const Case& c : cases) {
    const QFont font = font_from_compound_name(c.name);
    // QFontInfo reports the font actually resolved, so the size check covers whichever fallback
    // was chosen.
    EXPECT_EQ(QFontInfo(font).pointSize(), c.points) << c.name;
    // The face the machine answers with must really be a typewriter face, whichever it is.
    EXPECT_EQ(orvex::testing::glyphs_of_one_width(font), c.fixed) << c.name << ": " << QFontInfo(font).family().toStdString();
  }
  // Non-typewriter names get only the size check.
  EXPECT_EQ(QFontInfo(font_from_compound_name("10.Times New Roman")).pointSize(), 10);
}

struct Controls : ::testing::Test {
  Dialog dlg{nullptr, {0, 0}, {300, 200}};
  void SetUp() override { dlg.create(); }
};

TEST_F(Controls, ChildrenKeepTheirPlaceFromTheLowerEdge) {
  auto* t = new StaticText(dlg.drawing_area(), {10, 20}, {100, 30});
  t->create();
  // 200 - 50 = 150: the control's top edge lies 20 + 30 above the lower edge.
  EXPECT_EQ(t->geometry(), QRect(10, 200 - 50, 100, 30));
  dlg.resize(300, 260);
  dlg.show();  // a hidden window gets its resize when shown
  EXPECT_EQ(t->geometry(), QRect(10, 260 - 50, 100, 30));
  dlg.resize(300, 240);
  // Shrinking keeps the distance from the lower edge as well.
  EXPECT_EQ(t->geometry(), QRect(10, 240 - 50, 100, 30));
  // The stored position stays in the system's coordinates through every resize.
  EXPECT_EQ(t->current_pos(), (Point{10, 20}));
  // Resizes of the shown dialog queue Resize events, which are cleared so they do not reach later
  // tests.
  clear_events();
}

TEST_F(Controls, NothingShowsBeforeCreate) {
  auto* t = new StaticText(dlg.drawing_area(), {10, 20}, {100, 30});
  dlg.show();
  // The constructor hides the control, so showing its parent does not show it.
  EXPECT_FALSE(t->isVisible());
  t->create();
  EXPECT_TRUE(t->isVisible());
}

TEST_F(Controls, StaticCaptionsKeepTheirBlanks) {
  auto* t = new StaticText(dlg.drawing_area(), {0, 0}, {100, 30});
  t->caption = "A  L  T - C";
  t->create();
  EXPECT_EQ(t->text().toStdString(), "A  L  T - C");
  // Plain text format keeps markup in captions from being interpreted.
  EXPECT_EQ(t->textFormat(), Qt::PlainText);
}

TEST_F(Controls, MultiLineDataLink) {
  std::string var = "aus der Variablen";
  auto* m = new MultiLineEdit(dlg.drawing_area(), {0, 0}, {200, 100});
  // The link stores a value when given one, and with nullopt it only answers the variable.
  m->dataLink = [&var](std::optional<std::string> v) {
    if (v) var = *v;
    return var;
  };
  m->create();
  // Without an argument, setData pulls the text from the variable through the link.
  m->setData();
  EXPECT_EQ(m->text(), "aus der Variablen");
  m->setData("Zeile 1\r\nZeile 2");
  // Setting a text only shows it; the variable changes when getData reads the editor back through
  // the link.
  EXPECT_EQ(var, "aus der Variablen");
  EXPECT_EQ(m->getData(), "Zeile 1\r\nZeile 2");
  EXPECT_EQ(var, "Zeile 1\r\nZeile 2");
  m->set_marked({3, 6});
  EXPECT_EQ(m->marked(), (Marked{3, 6}));
  // Ranges start at 1 with the end excluded: {3,6} covers positions 3 to 5 of "Zeile 1", which is
  // "ile".
  EXPECT_EQ(m->textCursor().selectedText().toStdString(), "ile");
}

// A panel may hold back its text and answer as_shown() instead of asking the editor: both must
// agree on every text, the odd ones included.
TEST_F(Controls, AsShownAnswersWhatTheEditorGivesBack) {
  auto* m = new MultiLineEdit(dlg.drawing_area(), {0, 0}, {200, 100});
  m->create();
  const std::string cases[] = {
      "",
      "eine Zeile",
      "Zeile 1\r\nZeile 2\r\n",
      "nur LF\nund CR\rallein\r\r\n\n",
      "\xE2\x80\xA8" "Zeilen- und\xE2\x80\xA9" "Absatzwechsel",
      "Rahmen \xEF\xB7\x90 auf \xEF\xB7\x91 zu",
      "gesch\xC3\xBCtztes\xC2\xA0Leerzeichen",
      "kaputtes UTF-8 \xC3 \xFF\xFE und \xF0\x9F\x98\x80",
      std::string("Nullzeichen \0 mitten", 21),
      "Tab\tund \xEF\xBF\xBC Objekt",
  };
  for (const std::string& c : cases) {
    m->setData(c);
    // Each case is compared right after setData, so as_shown must match what the editor gives back
    // for that exact input.
    EXPECT_EQ(MultiLineEdit::as_shown(c), m->text()) << c;
  }
  // Random mixes of the characters the editor treats specially.
  const std::string pieces[] = {"a", "\r", "\n", "\r\n", " ", "\xC2\xA0", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                "\xEF\xB7\x90", "\xEF\xB7\x91", "\xC3", "\xC3\xA4", std::string(1, '\0')};
  // A fixed seed makes a failing round repeatable, and the round number identifies it.
  std::mt19937 rng(42);
  for (int round = 0; round < 300; ++round) {
    std::string s;
    const int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
    m->setData(s);
    ASSERT_EQ(MultiLineEdit::as_shown(s), m->text()) << round;
  }
  // Mostly plain texts, as the panels get them, with the odd one out.
  const std::string plain[] = {"a", "Z", "\r\n", "\t", "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF",
                               std::string(1, '\0'), "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xEF\xBF\xBE"};
  for (int round = 0; round < 300; ++round) {
    std::string s;
    const int n = static_cast<int>(rng() % 24);
    // Every third round draws from all thirteen plain pieces, the others only from the first nine.
    for (int i = 0; i < n; ++i) s += plain[rng() % (round % 3 == 0 ? std::size(plain) : 9)];
    m->setData(s);
    ASSERT_EQ(MultiLineEdit::as_shown(s), m->text()) << round;
  }
}

TEST_F(Controls, SingleLineMarkedRangeAndBufferLength) {
  auto* s = new SingleLineEdit(dlg.drawing_area(), {0, 0}, {200, 24});
  s->buffer_length = 6;
  s->editable = false;
  s->create();
  s->set_text("ABCDEFGH");
  // buffer_length 6 cuts the eight characters down to "ABCDEF".
  EXPECT_EQ(s->text(), "ABCDEF");
  EXPECT_TRUE(s->isReadOnly());
  s->set_marked({2, 4});
  EXPECT_EQ(s->marked(), (Marked{2, 4}));
  // {2,4} covers positions 2 and 3, so "BC".
  EXPECT_EQ(s->selectedText().toStdString(), "BC");
  s->set_marked({5, 5});
  EXPECT_EQ(s->marked(), (Marked{5, 5}));
  EXPECT_EQ(s->first_char(), 1);
}

}  // namespace
}  // namespace orvex::gui
