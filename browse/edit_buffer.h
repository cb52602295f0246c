#pragma once
// The invisible edit buffer behind an entry field: a value formatted under a picture, a cursor
// and the template's rules for what may be typed where. Plain C++; the entry field paints.
//
// Picture: optional function flags "@<letters>" followed by a blank and a template.
//   flags  !  upper case every character      K  the first typed key clears the buffer
//          Z  a numeric zero shows blank
//   template characters (editable positions; everything else is a literal shown as is)
//          9  digit (numeric: also the sign)  #  digit, blank or sign
//          A  letter    N  letter or digit    X  any character    !  any, upper case
//          L  logical T/F    Y  logical Y/N   D M Y  digits of a date (in date pictures)
//          numeric: "." the decimal point, "," a thousands separator (blank before the first digit)
// Without a template the type decides: a text keeps its length with every position free, a
// number gets ten digits (and two decimals when it has a fraction), a date "DD.MM.YY", a
// logical "L". Positions are 1-based, as the entry field counts them.
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvex::browse {

struct Date {
  int year = 0, month = 0, day = 0;  // all zero: the empty date
  bool empty() const { return year == 0 && month == 0 && day == 0; }
  bool valid() const;
  friend bool operator==(const Date&, const Date&) = default;
};

// NIL, character (UTF-8), numeric, date, logical.
using Value = std::variant<std::monostate, std::string, double, Date, bool>;
char value_type(const Value& v);  // 'U', 'C', 'N', 'D', 'L'

class EditBuffer {
 public:
  // The variable the buffer edits: no argument reads it, an argument assigns it.
  using Accessor = std::function<Value(std::optional<Value>)>;

  EditBuffer(Accessor var, std::string picture);

  char type() const { return type_; }
  bool hasFocus() const { return focus_; }
  const std::string& picture() const { return picture_; }
  void set_picture(std::string picture);  // takes effect at the next build of the buffer

  std::optional<std::u32string> buffer;  // set while focused
  int pos = 1;
  bool clearPending = false;
  bool typedOut = false;

  void takeFocus();
  void releaseFocus();
  // Both rebuild the buffer only while focused; unfocused there is no buffer.
  void resetBuffer();   // from the value; cursor on the first editable position
  void reloadBuffer();  // from the value; cursor stays
  // Pads or cuts a buffer set from outside to the template's length.
  void fit();
  void assignValue();   // buffer -> value of the field's type, through the accessor

  void cursorHome();
  void cursorEnd();
  void cursorLeft();
  void cursorRight();
  void cursorToDecimal();
  void clearIfPending();

  // A character the template refuses at the cursor changes nothing; true when it was taken.
  bool insertChar(char32_t c);
  bool overwriteChar(char32_t c);
  void deleteLeft();
  void deleteChar();
  void deleteWordLeft();
  void deleteWordRight();
  void deleteToEnd();
  bool isBadDate() const;

  // A value as text under a picture, as the field shows it while unfocused.
  static std::u32string format(const Value& v, const std::string& picture);

 private:
  struct Layout {
    std::u32string mask;  // per position: template character, or 0 for a literal
    std::u32string literals;
    bool upper = false, clear_first = false, blank_zero = false;
    int decimal = 0;       // 1-based position of the decimal point, 0 when none
    int decimals = 0;      // digits after it
  };
  static Layout layout_for(const Value& v, const std::string& picture);
  static std::u32string render(const Value& v, const Layout& l);
  Value parse() const;

  bool editable(int p) const;
  int first_editable() const;
  int last_editable() const;
  int next_editable(int p) const;  // 0 when none
  int prev_editable(int p) const;  // 0 when none
  std::vector<int> section_of(int p) const;  // editable positions of p's part of the buffer
  std::optional<char32_t> accepted(char32_t c, int p) const;
  void build();
  bool put_char(char32_t c, bool insert);
  void blank_all();

  Accessor var_;
  std::string picture_;
  Layout layout_;
  char type_ = 'C';
  bool focus_ = false;
};

}  // namespace orvex::browse
