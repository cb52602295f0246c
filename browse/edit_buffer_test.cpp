/*
 * Drives EditBuffer through scripted keystrokes and checks the buffer text, cursor, typedOut flag
 * and assigned value against expected results. Each Case starts from a value and a picture, takes
 * focus through an accessor that writes into a local variable, replays its steps with run, then
 * calls assignValue so the variable shows what the buffer parses to. Separate tests cover date
 * validity, how focus builds and drops the buffer, formatting while unfocused, and the
 * process-wide insert mode.
 */
#include "browse/edit_buffer.h"

#include <gtest/gtest.h>

#include "browse/utf32.h"
#include "core/process_settings.h"

namespace orvex::browse {
namespace {

// Steps: plain characters are typed (insert or overstrike as last switched); braces name an
// operation: {I} insert typing, {O} overstrike typing, {H} home, {E} end, {L} left, {R} right,
// {.} to the decimal position, {B} delete left, {D} delete at cursor, {W} word left,
// {T} word right, {Y} to end, {K} clear pending.
void run(EditBuffer& g, const std::string& steps) {
  // Typing starts in insert mode; only {I} and {O} switch it, so a step string without them
  // inserts every character.
  bool insert = true;
  const std::u32string s = to_u32(steps);
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An operation is exactly one character between braces; a brace not followed that way falls
    // through and is typed as a plain character.
    if (s[i] == U'{' && i + 2 < s.size() && s[i + 2] == U'}') {
      switch (s[i + 1]) {
        case U'I': insert = true; break;
        case U'O': insert = false; break;
        case U'H': g.cursorHome(); break;
        case U'E': g.cursorEnd(); break;
        case U'L': g.cursorLeft(); break;
        case U'R': g.cursorRight(); break;
        case U'.': g.cursorToDecimal(); break;
        case U'B': g.deleteLeft(); break;
        case U'D': g.deleteChar(); break;
        case U'W': g.deleteWordLeft(); break;
        case U'T': g.deleteWordRight(); break;
        case U'Y': g.deleteToEnd(); break;
        case U'K': g.clearPending = true; break;
        // An unknown letter fails the test but still skips all three characters, so the remaining
        // steps run.
        default: ADD_FAILURE() << "unknown step";
      }
      i += 2;
      continue;
    }
    // The taken/refused result is dropped; a refusal shows only in the expected buffer and cursor.
    if (insert) g.insertChar(s[i]);
    else g.overwriteChar(s[i]);
  }
}

// One scripted edit: the value and picture to start from, the steps for run, and the buffer text,
// cursor, typedOut flag and assigned value that must follow.
struct Case {
  const char* name;
  Value start;
  std::string picture;
  std::string steps;
  std::string buffer;  // expected
  int pos;
  Value value;         // after assignValue
  bool typed_out = false;
};

// gtest prints a parameter through PrintTo, so a failing case is reported by its name instead of a
// dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Editing : public ::testing::TestWithParam<Case> {};

TEST_P(Editing, BufferCursorAndValue) {
  const Case& c = GetParam();
  Value var = c.start;
  // The accessor assigns and returns var when given a value and returns it unchanged otherwise;
  // var is captured by reference, so assignValue lands in the local the test checks afterwards.
  EditBuffer g([&](std::optional<Value> v) { return v ? (var = *v) : var; }, c.picture);
  g.takeFocus();
  run(g, c.steps);
  ASSERT_TRUE(g.buffer.has_value());
  EXPECT_EQ(to_utf8(*g.buffer), c.buffer);
  EXPECT_EQ(g.pos, c.pos);
  EXPECT_EQ(g.typedOut, c.typed_out);
  g.assignValue();
  EXPECT_EQ(var, c.value);
}

// Worked examples: in insert_at_last_drops_last End puts the cursor on the c of abc, inserting Z
// pushes c out, the cursor cannot pass position 3 and typedOut is set. In
// num_insert_stays_in_integer_part the K flag empties the buffer, 1 and the decimal key give " 1.
// ", Home and Right return to the 1, and inserting 9 there pushes the 1 out of the two-digit
// integer part instead of across the point, leaving the cursor on 4, past the literal point.
const Case kCases[] = {
    // Character fields without a picture keep their length.
    {"insert_shifts_right", std::string("Hallo     "), "", "X", "XHallo    ", 2, std::string("XHallo    ")},
    {"overstrike_replaces", std::string("Hallo     "), "", "{O}X", "Xallo     ", 2, std::string("Xallo     ")},
    {"insert_at_last_drops_last", std::string("abc"), "", "{E}Z", "abZ", 3, std::string("abZ"), true},
    {"umlaut_is_one_position", std::string("Müller"), "", "{R}{R}{D}", "Müler ", 3, std::string("Müler ")},
    {"upper_flag", std::string("     "), "@!", "abä", "ABÄ  ", 4, std::string("ABÄ  ")},
    {"literal_skipped", std::string("AB-123"), "AA-999", "{R}{R}7", "AB-712", 5, std::string("AB-712")},
    {"letter_refused_in_digit", std::string("AB-123"), "AA-999", "{R}{R}x", "AB-123", 4, std::string("AB-123")},
    {"digit_refused_in_letter", std::string("AB-123"), "AA-999", "1", "AB-123", 1, std::string("AB-123")},
    {"tab_never_enters", std::string("ab"), "", "\t", "ab", 1, std::string("ab")},
    {"end_on_last_nonblank", std::string("abc   "), "", "{E}", "abc   ", 3, std::string("abc   ")},
    {"right_at_end_types_out", std::string("ab"), "", "{R}{R}", "ab", 2, std::string("ab"), true},
    {"delete_at_cursor", std::string("Hallo Welt"), "", "{D}", "allo Welt ", 1, std::string("allo Welt ")},
    {"backspace_at_home_nothing", std::string("Hallo"), "", "{B}", "Hallo", 1, std::string("Hallo")},
    {"backspace", std::string("Hallo"), "", "{R}{B}", "allo ", 1, std::string("allo ")},
    {"word_right", std::string("Hallo Welt"), "", "{T}", "Welt      ", 1, std::string("Welt      ")},
    {"word_left", std::string("Hallo Welt  "), "", "{E}{R}{W}", "Hallo       ", 7, std::string("Hallo       ")},
    {"to_end", std::string("Hallo Welt"), "", "{R}{R}{Y}", "Ha        ", 3, std::string("Ha        ")},
    {"clear_pending_empties_first", std::string("alt  "), "", "{K}n", "n    ", 2, std::string("n    ")},
    {"clear_flag", std::string("alt  "), "@K", "neu", "neu  ", 4, std::string("neu  ")},
    // Numeric fields.
    {"num_999", 5.0, "999", "", "  5", 1, 5.0},
    {"num_999_overstrike", 5.0, "999", "{O}12", "125", 3, 125.0},
    {"num_negative", 0.0, "999", "{O}-5", "-50", 3, -50.0},
    {"num_letter_refused", 5.0, "999", "{O}x", "  5", 1, 5.0},
    {"num_separator", 1234.5, "99,999.99", "", " 1,234.50", 1, 1234.5},
    {"num_separator_blank_before_digits", 123.45, "99,999.99", "", "   123.45", 1, 123.45},
    {"num_decimal_realigns", 0.0, "@K 999.99", "12{.}5", " 12.5 ", 6, 12.5},
    {"num_decimal_key_from_home", 7.0, "999.99", "{.}", "  7.00", 5, 7.0},
    {"num_negative_decimals", -12.5, "99,999.99", "", "   -12.50", 1, -12.5},
    {"num_no_picture_integer", 42.0, "", "", "        42", 1, 42.0},
    {"num_no_picture_fraction", 2.5, "", "", "         2.50", 1, 2.5},
    {"num_insert_stays_in_integer_part", 0.0, "@K 99.99", "1{.}{H}{R}9", " 9.  ", 4, 9.0},
    // Dates.
    {"date_long", Date{2026, 12, 12}, "DD.MM.YYYY", "", "12.12.2026", 1, Date{2026, 12, 12}},
    {"date_overstrike", Date{2026, 12, 12}, "DD.MM.YYYY", "{O}31", "31.12.2026", 4, Date{2026, 12, 31}},
    {"date_default_short", Date{1999, 1, 5}, "", "", "05.01.99", 1, Date{1999, 1, 5}},
    {"date_short_year_2000s", Date{1999, 1, 5}, "", "{O}{E}{L}07", "05.01.07", 8, Date{2007, 1, 5}, true},
    {"date_empty", Date{}, "DD.MM.YYYY", "", "  .  .    ", 1, Date{}},
    {"date_letter_refused", Date{2026, 12, 12}, "DD.MM.YYYY", "{O}x", "12.12.2026", 1, Date{2026, 12, 12}},
    // Logicals.
    {"logical_true", true, "", "", "T", 1, true},
    {"logical_overstrike", true, "", "{O}f", "F", 1, false, true},
    {"logical_yes_no", false, "Y", "{O}j", "J", 1, true, true},
    {"logical_refuses_x", true, "", "{O}x", "T", 1, true},
};

// The name generator shows each case under its own name, so names must stay unique and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Editing, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EditBuffer, BadDateOnlyForInvalidDates) {
  struct D {
    std::string overwrite;
    bool bad;
  };
  // Overstriking DD.MM of 12.12.2026 with these digits: 31.02 and 29.02 do not exist in 2026,
  // which is no leap year, while 01.01 and 31.12 do; the cursor skips the literal point between
  // day and month.
  const D cases[] = {{"3102", true}, {"2902", true}, {"0101", false}, {"3112", false}};
  for (const D& d : cases) {
    Value var = Date{2026, 12, 12};
    EditBuffer g([&](std::optional<Value> v) { return v ? (var = *v) : var; }, "DD.MM.YYYY");
    g.takeFocus();
    run(g, "{O}" + d.overwrite);
    EXPECT_EQ(g.isBadDate(), d.bad) << d.overwrite;
    g.assignValue();
    if (d.bad) {
      EXPECT_TRUE(std::get<Date>(var).empty()) << "an invalid date assigns the empty date";
    }
  }
  // A blank buffer under a date picture, and a buffer of a character field, must not count as a
  // bad date.
  Value var = Date{};
  EditBuffer blank([&](std::optional<Value> v) { return v ? (var = *v) : var; }, "DD.MM.YYYY");
  blank.takeFocus();
  EXPECT_FALSE(blank.isBadDate()) << "an empty date is not bad in itself";
  Value text = std::string("x");
  EditBuffer chars([&](std::optional<Value> v) { return v ? (text = *v) : text; }, "");
  chars.takeFocus();
  EXPECT_FALSE(chars.isBadDate());
}

TEST(EditBuffer, FocusBuildsAndDropsTheBuffer) {
  Value var = std::string("abc");
  EditBuffer g([&](std::optional<Value> v) { return v ? (var = *v) : var; }, "");
  EXPECT_FALSE(g.buffer.has_value());
  g.takeFocus();
  EXPECT_TRUE(g.hasFocus());
  // Two Rights move the cursor to 3 so that reloadBuffer can be seen to keep it.
  run(g, "{R}{R}");
  // The variable changes behind the buffer; only the reload brings the new text into it.
  var = std::string("xyz");
  g.reloadBuffer();
  EXPECT_EQ(to_utf8(*g.buffer), "xyz");
  EXPECT_EQ(g.pos, 3) << "reload keeps the cursor";
  g.resetBuffer();
  EXPECT_EQ(g.pos, 1) << "reset puts it on the first editable position";
  g.releaseFocus();
  EXPECT_FALSE(g.buffer.has_value());
  EXPECT_FALSE(g.hasFocus());
}

TEST(EditBuffer, FormatsByTypeAndPicture) {
  EXPECT_EQ(to_utf8(EditBuffer::format(1234.5, "99,999.99")), " 1,234.50");
  EXPECT_EQ(to_utf8(EditBuffer::format(123456.0, "99,999.99")), "** ***.**") << "too wide: stars, never a wrong number";
  // The Z flag turns a zero into blanks across all three digit positions.
  EXPECT_EQ(to_utf8(EditBuffer::format(0.0, "@Z 999")), "   ");
  EXPECT_EQ(to_utf8(EditBuffer::format(Date{2026, 3, 1}, "DD.MM.YYYY")), "01.03.2026");
  EXPECT_EQ(to_utf8(EditBuffer::format(std::string("abc"), "")), "abc");
  EXPECT_EQ(to_utf8(EditBuffer::format(std::string("abc"), "@!")), "ABC");
  EXPECT_EQ(to_utf8(EditBuffer::format(false, "")), "F");
  EXPECT_EQ(to_utf8(EditBuffer::format(Value{}, "")), "");
}

TEST(EditBuffer, InsertModeIsOneProcessSetting) {
  const bool before = insert_mode();
  set_insert_mode(!before);
  EXPECT_EQ(insert_mode(), !before);
  // The setting is process-wide, so the test puts back what it found for the tests that follow.
  set_insert_mode(before);
}

}  // namespace
}  // namespace orvex::browse
