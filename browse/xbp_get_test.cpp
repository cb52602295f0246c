/*
 * Drives an XbpGet entry field with simulated Qt keys, mouse clicks and clipboard contents, then
 * checks its text, value, mark and the keys it passed to its controller. The Field fixture builds
 * one dialog with one field whose data link reads and writes a member, so each test can count
 * writes. type() turns a small key notation into Qt key events. The Keys and Paste tables run the
 * same setup once per row, and the single tests cover committing, validation, dates, macros,
 * colouring and the context menu. Insert mode is set through a free function rather than on the
 * field, so TearDown puts it back to true for the next test.
 */
#include "browse/xbp_get.h"

#include <QClipboard>
#include <QTest>
#include <QTimer>
#include <QApplication>

#include "browse/utf32.h"
#include "core/legacy.h"
#include "core/process_settings.h"
#include "platform/gui/dialog.h"
#include "platform/gui/keys.h"
#include "testing/gui_support.h"

namespace orvex::browse {
namespace {

using orvex::testing::handle_all;

// A controller that records what the field passes on and handles nothing.
struct Recorder : GetController {
  // Every key code the field handed on, in order; the tables compare it with KeyCase::passed.
  std::vector<int> keys;
  bool preValidate(XbpGet&) override { return true; }
  bool postValidate(XbpGet&) override { return true; }
  // Returning false means the key was not handled, so XbpGet::keyboard still offers it to
  // base_key; that is why Ctrl+Z and Ctrl+A show up in passed and still take effect.
  bool keyboard(int key) override {
    keys.push_back(key);
    return false;
  }
};

// Keys as the operator types them: text, or a name in angle brackets (<S-Right>, <C-V> ...).
void type(QWidget* w, const std::string& steps) {
  std::size_t i = 0;
  while (i < steps.size()) {
    // ASCII characters go through keyClick; any other character is sent as Key_unknown carrying
    // its text, so the field only sees it through the event's text.
    if (steps[i] != '<') {
      // When there is no further '<', next is npos and substr takes the rest of the string; the
      // assignment below then ends the loop.
      const std::size_t next = steps.find('<', i);
      for (QChar ch : QString::fromStdString(steps.substr(i, next - i))) {
        if (ch.unicode() < 0x80) {
          QTest::keyClick(w, ch.toLatin1());
          continue;
        }
        QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
      }
      i = next == std::string::npos ? steps.size() : next;
      continue;
    }
    // A name needs its closing '>'. Prefixes are read in the order S- then C-, so "<S-C-Right>"
    // works but "<C-S-Right>" does not.
    const std::size_t close = steps.find('>', i);
    std::string name = steps.substr(i + 1, close - i - 1);
    i = close + 1;
    Qt::KeyboardModifiers mods;
    if (name.rfind("S-", 0) == 0) mods |= Qt::ShiftModifier, name = name.substr(2);
    if (name.rfind("C-", 0) == 0) mods |= Qt::ControlModifier, name = name.substr(2);
    // Only these names are known; keys.at throws std::out_of_range for any other.
    static const std::map<std::string, Qt::Key> keys = {
        {"Esc", Qt::Key_Escape}, {"Left", Qt::Key_Left},     {"Right", Qt::Key_Right},
        {"Home", Qt::Key_Home},  {"End", Qt::Key_End},       {"Ins", Qt::Key_Insert},
        {"Del", Qt::Key_Delete}, {"BS", Qt::Key_Backspace},  {"F5", Qt::Key_F5},
        {"V", Qt::Key_V},        {"U", Qt::Key_U},           {"T", Qt::Key_T},
        {"Y", Qt::Key_Y},        {"K", Qt::Key_K},           {"Z", Qt::Key_Z},
        {"A", Qt::Key_A}};
    QTest::keyClick(w, keys.at(name), mods);
  }
  handle_all();
}

struct Field : ::testing::Test {
  // The field's controller and data outlive the window: closing it moves the focus out of the
  // field, which still asks its controller and writes through its data link.
  Recorder ctl;
  // What the data link returns on a read and holds after a write.
  Value stored;
  // Counts only the calls that carry a value, so reads never raise it.
  int writes = 0;
  gui::Dialog dlg{nullptr, {100, 100}, {300, 80}};
  XbpGet* field = nullptr;

  // Order matters: stored is set before SetData reads it through the link, and the picture is set
  // before create(). Focus is given last, because keyboard() hands every key straight to the
  // controller while the buffer lacks focus.
  void make(Value start, std::optional<std::string> picture = std::nullopt) {
    stored = std::move(start);
    dlg.create();
    field = new XbpGet(dlg.drawing_area(), {10, 20}, {250, 26});
    field->controller = &ctl;
    // Called with nullopt it reads; called with a value it writes. Either way it returns stored.
    field->dataLink = [this](std::optional<Value> v) {
      if (v) {
        ++writes;
        stored = *v;
      }
      return stored;
    };
    if (picture) field->picture(picture);
    field->create();
    field->SetData();
    orvex::testing::show_active(&dlg);
    field->setFocus();
    QCoreApplication::processEvents();
    handle_all();
  }
  void TearDown() override {
    set_insert_mode(true);
    gui::clear_events();
  }
  std::string text() const { return field->text(); }
};

// One row of the Keys table. An empty passed means no key may reach the controller.
struct KeyCase {
  const char* name;
  Value start;
  const char* picture;  // nullptr: none
  bool insert;
  std::string steps;
  std::string text;     // the control afterwards
  Value value;          // the field's value afterwards
  std::vector<int> passed = {};
};

// Lets gtest print the row's name instead of the struct's bytes when a row fails.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class Keys : public Field, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(Keys, EditTheBufferAndKeepTheControlInLine) {
  const KeyCase& c = GetParam();
  make(c.start, c.picture ? std::optional<std::string>(c.picture) : std::nullopt);
  set_insert_mode(c.insert);
  field->home();
  type(field, c.steps);
  EXPECT_EQ(text(), c.text);
  EXPECT_EQ(field->value, c.value);
  // changed must equal value != original after any sequence, as sync_after_edit computes it.
  EXPECT_EQ(field->changed, field->value != field->original);
  EXPECT_EQ(ctl.keys, c.passed);
  EXPECT_EQ(writes, 0) << "keys never write; only a commit does";
}

// Worked row: overstrike_two_marked_replaced starts in overwrite mode, so home() marks {1,2}.
// S-Right in mark_right gives start 1 and end min(3,6) = 3, so the mark is {1,3}. Typing X sees a
// width of 2, which is more than 1, so DeleteMarked removes "ab" first and X then overwrites,
// giving "Xde  ". In insert mode a typed character pushes the last one out of the fixed five, so
// "X" on "abcde" gives "Xabcd".
const KeyCase kKeys[] = {
    {"esc_at_1_goes_to_controller", std::string("abcde"), nullptr, true, "<Esc>", "abcde", std::string("abcde"), {gui::key::Esc}},
    {"esc_elsewhere_undoes", std::string("abcde"), nullptr, true, "X<Esc>", "abcde", std::string("abcde")},
    {"second_esc_passes_on", std::string("abcde"), nullptr, true, "X<Esc><Esc>", "abcde", std::string("abcde"), {gui::key::Esc}},
    {"insert_types", std::string("abcde"), nullptr, true, "X", "Xabcd", std::string("Xabcd")},
    {"overstrike_one_marked_overwrites", std::string("abcde"), nullptr, false, "X", "Xbcde", std::string("Xbcde")},
    {"overstrike_two_marked_replaced", std::string("abcde"), nullptr, false, "<S-Right>X", "Xde  ", std::string("Xde  ")},
    {"insert_one_marked_deleted_first", std::string("abcde"), nullptr, true, "<S-Right>X", "Xbcde", std::string("Xbcde")},
    {"delete_insert_mode_at_cursor", std::string("abcde"), nullptr, true, "<Del>", "bcde ", std::string("bcde ")},
    {"delete_overstrike_under_mark", std::string("abcde"), nullptr, false, "<Right><Del>", "acde ", std::string("acde ")},
    {"backspace", std::string("abcde"), nullptr, true, "<Right><Right><BS>", "acde ", std::string("acde ")},
    {"ctrl_t_word_right", std::string("ab cd"), nullptr, true, "<C-T>", "cd   ", std::string("cd   ")},
    {"ctrl_y_to_end", std::string("abcde"), nullptr, true, "<Right><C-Y>", "a    ", std::string("a    ")},
    {"ctrl_u_undoes", std::string("abcde"), nullptr, true, "XY<C-U>", "abcde", std::string("abcde")},
    {"not_in_code_page_stored_as_question_mark", std::string("abcde"), nullptr, true, "€", "?abcd", std::string("?abcd")},
    {"umlaut_kept", std::string("abcde"), nullptr, true, "ä", "äabcd", std::string("äabcd")},
    {"numeric_dot_goes_to_decimals", 12.0, "999.99", true, ".", " 12.00", 12.0},
    {"numeric_comma_too", 12.0, "999.99", true, ",5", " 12.50", 12.5},
    {"numeric_letters_refused", 12.0, "999.99", true, "x", " 12.00", 12.0},
    {"unknown_key_to_controller", std::string("abc"), nullptr, true, "<F5>", "abc", std::string("abc"), {gui::key::F5}},
    {"base_undo_goes_through_buffer", std::string("abcde"), nullptr, true, "X<C-Z>", "abcde", std::string("abcde"), {gui::key::ctrl('Z')}},
    {"base_kill_line_blocked", std::string("abcde"), nullptr, true, "<C-K>", "abcde", std::string("abcde"), {gui::key::ctrl('K')}},
    {"date_typed", Date{2026, 12, 12}, "DD.MM.YYYY", false, "31", "31.12.2026", Date{2026, 12, 31}},
    // Marked to the left, the mark is what a typed character replaces, where the cursor shows.
    {"shift_left_marks_leftwards", std::string("abcde"), nullptr, true, "<Right><Right><Right><S-Left><S-Left>X", "aXde ", std::string("aXde ")},
    {"shift_home_marks_to_the_start", std::string("abcde"), nullptr, true, "<Right><Right><Right><S-Home>X", "Xde  ", std::string("Xde  ")},
    {"shift_left_then_back_right", std::string("abcde"), nullptr, true, "<Right><Right><Right><S-Left><S-Left><S-Right>X", "abXde", std::string("abXde")},
    {"ctrl_a_marks_everything", std::string("abcde"), nullptr, true, "<Right><C-A>X", "X    ", std::string("X    "), {gui::key::ctrl('A')}},
};

// The name generator makes each row a test of its own name.
INSTANTIATE_TEST_SUITE_P(Table, Keys, ::testing::ValuesIn(kKeys), [](const auto& info) { return std::string(info.param.name); });

struct PasteCase {
  const char* name;
  std::string clip;
  std::string steps;  // before the paste
  std::string text;
};

void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }

class Paste : public Field, public ::testing::WithParamInterface<PasteCase> {};

// The field holds eight characters, so anything pasted beyond the room pushes the tail out.
TEST_P(Paste, GoesThroughTheBuffer) {
  const PasteCase& c = GetParam();
  make(std::string("abcdefgh"));
  set_insert_mode(true);
  field->home();
  QGuiApplication::clipboard()->setText(QString::fromStdString(c.clip));
  type(field, c.steps + "<S-Ins>");
  EXPECT_EQ(text(), c.text);
}

// Worked row: three_marked_limits_to_three has the mark {1,4} and a width of 3, so PasteMarked
// takes n = min(5,3) = 3. It deletes "abc" and inserts "123", giving "123defgh". With no mark, all
// five are inserted and "defgh" is pushed out. The filter in PasteMarked removes \r, \n, U+2028
// and U+2029.
const PasteCase kPastes[] = {
    {"no_mark_all_five", "12345", "", "12345abc"},
    {"one_marked_all_five", "12345", "<S-Right>", "12345bcd"},
    {"three_marked_limits_to_three", "12345", "<S-Right><S-Right><S-Right>", "123defgh"},
    {"control_characters_dropped", "1\t2\r\n3", "", "123abcde"},
    {"paragraph_and_line_separators_dropped", "1\u20292\u20283", "", "123abcde"},
};
INSTANTIATE_TEST_SUITE_P(Table, Paste, ::testing::ValuesIn(kPastes), [](const auto& info) { return std::string(info.param.name); });

// An empty clipboard makes PasteMarked sound a tone and return false before it touches the mark or
// the buffer.
TEST_F(Field, PasteWithEmptyClipboardChangesNothing) {
  make(std::string("abc"));
  QGuiApplication::clipboard()->clear();
  EXPECT_FALSE(field->PasteMarked());
  EXPECT_EQ(text(), "abc");
}

// Ctrl+V is not in the key table, so the Recorder gets it first, returns false, and base_key then
// runs PasteMarked through the buffer.
TEST_F(Field, CtrlVIsOurPasteNotTheBaseControls) {
  make(std::string("abcde"));
  QGuiApplication::clipboard()->setText("x\ty");
  field->home();
  type(field, "<C-V>");
  EXPECT_EQ(text(), "xyabc") << "the tab never reaches the field";
}

// Two S-Right presses mark {1,3}, which is "ab". copy_mark clears set_pos, so the mark survives
// Ctrl+Ins, while Right lets keyboard() reset the cursor mark.
TEST_F(Field, CtrlInsertKeepsTheMarkEveryOtherKeySetsTheCursorMark) {
  make(std::string("abcde"));
  field->home();
  type(field, "<S-Right><S-Right>");
  EXPECT_EQ(field->marked(), (gui::Marked{1, 3}));
  type(field, "<C-Ins>");
  EXPECT_EQ(field->marked(), (gui::Marked{1, 3}));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "ab");
  type(field, "<Right>");
  EXPECT_EQ(field->marked().start, field->marked().end) << "insert mode: the cursor mark is collapsed";
}

// The mode changed by Ins is read back through the free insert_mode(), not through the field.
TEST_F(Field, InsertKeyTogglesForEveryField) {
  make(std::string("abcde"));
  set_insert_mode(true);
  type(field, "<Ins>");
  EXPECT_FALSE(insert_mode());
  field->home();
  EXPECT_EQ(field->marked(), (gui::Marked{1, 2})) << "overstrike: the character under the cursor is marked";
}

// Right leaves the cursor at 2. mark_to_end keeps that start and ends at length+1 = 6.
TEST_F(Field, ShiftEndMarksToTheEnd) {
  make(std::string("abcde"));
  field->home();
  type(field, "<Right><S-End>");
  EXPECT_EQ(field->marked(), (gui::Marked{2, 6}));
}

// With editable false, X is not typed and Del, whose entry edits, is skipped, so both go to the
// controller. Right does not edit, so it still moves pos to 2.
TEST_F(Field, NotEditableStillMovesButNeverChanges) {
  make(std::string("abcde"));
  field->editable = false;
  field->configure();
  field->home();
  type(field, "X<Del><Right>");
  EXPECT_EQ(text(), "abcde");
  EXPECT_EQ(field->Get->pos, 2);
  EXPECT_EQ(ctl.keys, (std::vector<int>{'X', gui::key::Delete}));
}

// GetData(false) writes through the link but keeps changed and original. GetData() also makes the
// written value the new original. SetData() reloads from stored.
TEST_F(Field, LoadingCommittingAndUndo) {
  make(std::string("abc"));
  type(field, "X");
  EXPECT_TRUE(field->changed);
  EXPECT_EQ(field->GetData(false).value(), Value(std::string("Xab")));
  EXPECT_EQ(stored, Value(std::string("Xab")));
  EXPECT_TRUE(field->changed) << "GetData(false) leaves changed alone";
  ASSERT_TRUE(field->GetData());
  EXPECT_FALSE(field->changed);
  EXPECT_EQ(field->original, Value(std::string("Xab")));
  stored = std::string("neu");
  field->SetData();
  EXPECT_EQ(text(), "neu");
  field->SetData(Value{});
  EXPECT_EQ(field->value, Value{}) << "an explicit NIL loads NIL";
}

// The cases run in order and depend on each other: "plain" expects whatever colour the "*0" case
// left.
TEST_F(Field, StarNumbersColourTheField) {
  make(std::string("x"));
  field->clearFocus();
  const struct {
    const char* text;
    int bg;
  } cases[] = {{"*-5", gui::colour::Pink}, {"*3", gui::colour::Cyan}, {"*0", gui::colour::Cyan}, {"plain", gui::colour::Cyan}};
  for (const auto& c : cases) {
    field->SetData(Value(std::string(c.text)));
    EXPECT_EQ(field->colour_bg(), c.bg) << c.text << " (plain text keeps the earlier colours)";
  }
}

// The replacement link fails every write with a reason. GetData must pass that reason on and leave
// the edited value and changed as they were.
TEST_F(Field, RefusedWriteKeepsTheEditedValue) {
  make(std::string("abc"));
  field->dataLink = [](std::optional<Value> v) -> Result<Value> {
    if (v) return Failure{"gesperrt"};
    return Value(std::string("abc"));
  };
  type(field, "X");
  const Result<Value> refused = field->GetData();
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.reason(), "gesperrt");
  EXPECT_TRUE(field->changed);
  EXPECT_EQ(field->value, Value(std::string("Xab")));
}

// postBlock rejects any value that starts with 'X'. Only a successful postValidate writes, which
// is why stored changes only at the end.
TEST_F(Field, ValidationComesBeforeTheWrite) {
  make(std::string("abc"));
  field->postBlock = [](XbpGet& f) { return std::get<std::string>(f.value)[0] != 'X'; };
  type(field, "X");
  EXPECT_FALSE(field->postValidate());
  EXPECT_EQ(writes, 0) << "a value that fails its check is never stored";
  type(field, "<Del>Y");
  EXPECT_TRUE(field->postValidate());
  EXPECT_EQ(stored, Value(std::string("Yab")));
}

// Overwriting the day and month with "3102" gives 31.02.2026, which is not a date.
TEST_F(Field, BadDates) {
  make(Date{2026, 12, 12}, "DD.MM.YYYY");
  set_insert_mode(false);
  field->home();
  type(field, "3102");
  EXPECT_TRUE(field->badDate());
  EXPECT_FALSE(field->postValidate());
  EXPECT_EQ(text(), "12.12.2026") << "an invalid date is undone";
  EXPECT_EQ(writes, 0);
}

// set_function_key returns the earlier action so it can be put back at the end. function_key types
// the macro's text through the typer, so F5 itself never reaches the controller, unlike in
// unknown_key_to_controller.
TEST_F(Field, FunctionKeyMacroTypesIntoTheField) {
  make(std::string("     "));
  const KeyAction before = set_function_key(5, "ab");
  field->home();
  type(field, "<F5>");
  EXPECT_EQ(text(), "ab   ");
  EXPECT_TRUE(ctl.keys.empty());
  key_actions().set(function_key_code(5), before);
}

// Each case reloads "abcde", marks "bc" and picks one menu item by its letter. The first item
// copies, the second cuts, the third deletes without copying, and the fourth replaces the mark
// with the clipboard's "Z".
TEST_F(Field, TheContextMenuActsOnTheMarkAsItWasWhenTheMenuOpened) {
  make(std::string("abcde"));
  set_insert_mode(true);
  struct Case {
    Qt::Key item;  // the item's underlined letter
    const char* clipboard;
    const char* text;
  } cases[] = {{Qt::Key_K, "bc", "abcde"}, {Qt::Key_A, "bc", "ade  "}, {Qt::Key_L, "Z", "ade  "}, {Qt::Key_E, "Z", "aZde "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QGuiApplication::clipboard()->setText("Z");
    QCoreApplication::processEvents();
    handle_all();
    field->SetData(std::string("abcde"));
    field->home();
    // The offscreen platform gives the window its activation back after the last case's menu
    // only some time later: each case starts in the active window, as the operator has it.
    orvex::testing::show_active(&dlg);
    field->setFocus();
    type(field, "<Right><S-Right><S-Right>");
    ASSERT_EQ(field->selectedText().toStdString(), "bc");
    bool chosen = false;
    // The operator picks the item once the menu is up (it runs its own loop meanwhile).
    QTimer pick;
    QObject::connect(&pick, &QTimer::timeout, [&] {
      QWidget* menu = QApplication::activePopupWidget();
      if (menu == nullptr || !menu->isVisible()) return;
      pick.stop();
      QTest::keyClick(menu, c.item);
      chosen = true;
    });
    pick.start(5);
    QTest::mouseClick(field, Qt::RightButton, {}, field->rect().center());
    handle_all();
    pick.stop();
    EXPECT_TRUE(chosen) << "the menu did not open";
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.clipboard);
    EXPECT_EQ(text(), c.text);
  }
}

}  // namespace
}  // namespace orvex::browse
