/*
 * Implements a picture-driven editor for one field value, in the manner of dBase GET pictures. A
 * Layout built from the value and picture marks the editable positions (mask) and the literal
 * characters that stay. render fills a Layout from a Value, and parse reads a Value back from the
 * edited buffer. The buffer exists only between takeFocus and releaseFocus. The editing calls work
 * on the 1-based position pos, step over literal positions, and shift characters only within one
 * section, either the integer part or the decimals. assignValue writes the parsed buffer back
 * through the accessor.
 */
#include "browse/edit_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "browse/utf32.h"

namespace orvex::browse {

namespace {

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_control(char32_t c) { return c < 32 || (c >= 0x7F && c <= 0x9F); }
// ASCII letters plus U+00C0 to U+024F, leaving out U+00D7 and U+00F7.
bool is_letter(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
         (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}
// Subtracts 32 for ASCII and for U+00E0 to U+00FE except U+00F7, so U+00E4 becomes U+00C4. Every
// other character stays as it is.
char32_t upper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  return c;
}
// Which picture characters are editable depends on the type; everything else is a literal, like
// the dots in "DD.MM.YY".
bool is_template_char(char32_t c, char type) {
  switch (type) {
    case 'N': return c == U'9' || c == U'#';
    case 'D': return c == U'9' || c == U'D' || c == U'M' || c == U'Y';
    case 'L': return c == U'L' || c == U'Y';
    default: return c == U'9' || c == U'#' || c == U'A' || c == U'N' || c == U'X' || c == U'!' ||
                    c == U'L' || c == U'Y';
  }
}

// Two-digit years count from 1950: 50..99 are 19xx, 00..49 are 20xx.
int full_year(int yy, int digits) {
  // Three or more digits are taken as typed, so "2024" stays 2024.
  if (digits > 2) return yy;
  return yy >= 50 ? 1900 + yy : 2000 + yy;
}

}  // namespace

// Gregorian leap years: 29.02.2000 is valid, 29.02.1900 is not. Year 0 or below is never valid.
bool Date::valid() const {
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int dim = days[month - 1];
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) dim = 29;
  return day <= dim;
}

// Variant indices 1 to 4 map to C, N, D and L; any other index gives 'U'.
char value_type(const Value& v) {
  switch (v.index()) {
    case 1: return 'C';
    case 2: return 'N';
    case 3: return 'D';
    case 4: return 'L';
    default: return 'U';
  }
}

EditBuffer::EditBuffer(Accessor var, std::string picture) : var_(std::move(var)), picture_(std::move(picture)) {
  const Value v = var_(std::nullopt);
  // A 'U' value makes this a character buffer.
  type_ = value_type(v) == 'U' ? 'C' : value_type(v);
  layout_ = layout_for(v, picture_);
}

// Only the picture changes here. The layout follows at the next build, through takeFocus, or
// through resetBuffer or reloadBuffer while focused.
void EditBuffer::set_picture(std::string picture) { picture_ = std::move(picture); }

EditBuffer::Layout EditBuffer::layout_for(const Value& v, const std::string& picture) {
  Layout l;
  const char type = value_type(v) == 'U' ? 'C' : value_type(v);
  std::string tmpl = picture;
  // A leading "@" starts function flags, which run up to the first blank; the rest is the
  // template. "@!K XXXX" sets upper and clear_first with template "XXXX", while "@Z" alone leaves
  // the template empty.
  if (!tmpl.empty() && tmpl[0] == '@') {
    const std::size_t blank = tmpl.find(' ');
    const std::string flags = tmpl.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
    tmpl = blank == std::string::npos ? std::string() : tmpl.substr(blank + 1);
    for (char f : flags) {
      if (f == '!') l.upper = true;
      if (f == 'K' || f == 'k') l.clear_first = true;
      if (f == 'Z' || f == 'z') l.blank_zero = true;
    }
  }
  if (tmpl.empty()) {
    switch (type) {
      case 'N': {
        const double d = std::get<double>(v);
        // Without a template, a number gets ten integer digits, plus two decimals when it has a
        // fraction: 12.5 gets "9999999999.99".
        tmpl = d == std::floor(d) ? "9999999999" : "9999999999.99";
        break;
      }
      case 'D': tmpl = "DD.MM.YY"; break;
      case 'L': tmpl = "L"; break;
      default: {
        // A character template is as wide as the current text in code points, so an empty string
        // gives no editable position at all.
        const std::size_t n = value_type(v) == 'C' ? to_u32(std::get<std::string>(v)).size() : 0;
        tmpl.assign(n, l.upper ? '!' : 'X');
      }
    }
  }
  const std::u32string t = to_u32(tmpl);
  l.literals = t;
  l.mask.assign(t.size(), 0);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (is_template_char(t[i], type)) l.mask[i] = t[i];
    // decimal is the 1-based position of the first '.', or 0 when there is none. decimals counts
    // the editable positions after it, so "999.99" gives decimal 4 and decimals 2.
    if (type == 'N' && t[i] == U'.' && l.decimal == 0) l.decimal = static_cast<int>(i) + 1;
  }
  if (l.decimal > 0)
    for (std::size_t i = static_cast<std::size_t>(l.decimal); i < t.size(); ++i)
      if (l.mask[i] != 0) ++l.decimals;
  return l;
}

std::u32string EditBuffer::render(const Value& v, const Layout& l) {
  std::u32string out = l.literals;
  const std::size_t n = out.size();
  switch (value_type(v)) {
    case 'N': {
      const double d = std::get<double>(v);
      std::vector<std::size_t> int_pos, dec_pos;
      for (std::size_t i = 0; i < n; ++i) {
        if (l.mask[i] == 0) continue;
        (l.decimal > 0 && static_cast<int>(i) + 1 > l.decimal ? dec_pos : int_pos).push_back(i);
      }
      for (std::size_t i = 0; i < n; ++i)
        if (l.mask[i] != 0 || l.literals[i] == U',') out[i] = U' ';
      if (l.blank_zero && d == 0) return out;
      char text[64];
      // The sign is handled apart from the digits. -1234.5 in "9,999.99" gives digits "-1234" and
      // frac "50".
      std::snprintf(text, sizeof text, "%.*f", l.decimals, std::fabs(d));
      std::string digits(text);
      std::string frac;
      if (const std::size_t dot = digits.find('.'); dot != std::string::npos) {
        frac = digits.substr(dot + 1);
        digits.erase(dot);
      }
      if (d < 0) digits.insert(0, "-");
      // When the sign and integer digits outnumber the integer positions, every editable position
      // shows '*', as 12345 does in "999".
      if (digits.size() > int_pos.size()) {
        for (std::size_t i = 0; i < n; ++i)
          if (l.mask[i] != 0) out[i] = U'*';
        return out;
      }
      // Digits from the right; a separator shows only with a digit to its left.
      std::size_t k = digits.size();
      std::size_t first_digit = n;
      // In "9,999", 1234 fills positions 0, 2, 3 and 4 and first_digit becomes 0, so the comma
      // shows: "1,234". 12 gives "   12", its comma hidden.
      for (std::size_t j = int_pos.size(); j-- > 0 && k > 0;) {
        out[int_pos[j]] = static_cast<char32_t>(digits[--k]);
        first_digit = int_pos[j];
      }
      for (std::size_t i = 0; i < n; ++i)
        if (l.mask[i] == 0 && l.literals[i] == U',' && i > first_digit &&
            (l.decimal == 0 || static_cast<int>(i) + 1 < l.decimal))
          out[i] = U',';
      // Decimal digits fill from the left.
      for (std::size_t j = 0; j < dec_pos.size() && j < frac.size(); ++j)
        out[dec_pos[j]] = static_cast<char32_t>(frac[j]);
      return out;
    }
    case 'D': {
      const Date date = std::get<Date>(v);
      // The year shows as many digits as there are Y positions, at most four: "YY" shows "24" for
      // 2024.
      int ycount = 0;
      for (std::size_t i = 0; i < n; ++i) ycount += l.mask[i] == U'Y' ? 1 : 0;
      std::string dd, mm, yy;
      if (!date.empty()) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02d", date.day % 100);
        dd = buf;
        std::snprintf(buf, sizeof buf, "%02d", date.month % 100);
        mm = buf;
        std::snprintf(buf, sizeof buf, "%04d", date.year % 10000);
        yy = std::string(buf).substr(static_cast<std::size_t>(4 - std::min(ycount, 4)));
      }
      std::size_t di = 0, mi = 0, yi = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (l.mask[i] == 0) continue;
        std::string* src = l.mask[i] == U'D' ? &dd : l.mask[i] == U'M' ? &mm : l.mask[i] == U'Y' ? &yy : nullptr;
        std::size_t* idx = l.mask[i] == U'D' ? &di : l.mask[i] == U'M' ? &mi : &yi;
        // A position beyond its part's digits, such as a third D, shows blank.
        if (src == nullptr || *idx >= src->size()) out[i] = U' ';
        else out[i] = static_cast<char32_t>((*src)[(*idx)++]);
      }
      return out;
    }
    case 'L': {
      const bool b = std::get<bool>(v);
      for (std::size_t i = 0; i < n; ++i)
        if (l.mask[i] != 0) out[i] = l.mask[i] == U'Y' ? (b ? U'Y' : U'N') : (b ? U'T' : U'F');
      return out;
    }
    case 'C': {
      const std::u32string s = to_u32(std::get<std::string>(v));
      for (std::size_t i = 0; i < n; ++i) {
        if (l.mask[i] == 0) continue;
        // Text longer than the template is cut; shorter text leaves blanks.
        char32_t c = i < s.size() ? s[i] : U' ';
        if (l.upper || l.mask[i] == U'!') c = upper(c);
        out[i] = c;
      }
      return out;
    }
    default:
      // A 'U' value renders as an empty string.
      return {};
  }
}

std::u32string EditBuffer::format(const Value& v, const std::string& picture) {
  return render(v, layout_for(v, picture));
}

// Reads only editable positions, except that a number gets '.' at the decimal position whatever
// the buffer holds there. A '-' anywhere makes it negative, so " -12.50" gives -12.5.
Value EditBuffer::parse() const {
  const std::u32string& b = *buffer;
  const std::u32string& m = layout_.mask;
  switch (type_) {
    case 'N': {
      std::string text;
      bool negative = false;
      for (std::size_t i = 0; i < b.size(); ++i) {
        if (layout_.decimal > 0 && static_cast<int>(i) + 1 == layout_.decimal) text.push_back('.');
        if (m[i] == 0) continue;
        if (b[i] == U'-') negative = true;
        if (is_digit(b[i])) text.push_back(static_cast<char>(b[i]));
      }
      // A blank number buffer reads as 0.
      double d = text.empty() || text == "." ? 0.0 : std::strtod(text.c_str(), nullptr);
      return negative ? -d : d;
    }
    case 'D': {
      std::string dd, mm, yy;
      for (std::size_t i = 0; i < b.size(); ++i) {
        if (m[i] == 0 || !is_digit(b[i])) continue;
        (m[i] == U'D' ? dd : m[i] == U'M' ? mm : yy).push_back(static_cast<char>(b[i]));
      }
      if (dd.empty() && mm.empty() && yy.empty()) return Date{};
      if (dd.empty() || mm.empty() || yy.empty()) return Date{};
      Date d{full_year(std::stoi(yy), static_cast<int>(yy.size())), std::stoi(mm), std::stoi(dd)};
      // A date with a missing part, or one that names no real day, parses as the empty Date:
      // "31.02.24" gives it.
      return d.valid() ? d : Date{};
    }
    case 'L':
      for (std::size_t i = 0; i < b.size(); ++i)
        if (m[i] != 0) return b[i] == U'T' || b[i] == U'Y' || b[i] == U'J';
      return false;
    default:
      // A character buffer comes back whole, literals and trailing blanks included.
      return to_utf8(b);
  }
}

bool EditBuffer::isBadDate() const {
  // A date buffer that is blank in every editable position is an empty date, not a bad one.
  if (type_ != 'D' || !buffer) return false;
  bool any = false;
  for (std::size_t i = 0; i < buffer->size(); ++i)
    if (layout_.mask[i] != 0 && (*buffer)[i] != U' ') any = true;
  if (!any) return false;
  std::string dd, mm, yy;
  for (std::size_t i = 0; i < buffer->size(); ++i) {
    const char32_t c = (*buffer)[i];
    if (layout_.mask[i] == 0) continue;
    // Any non-digit in an editable position is bad, so "3 .12.24" is.
    if (!is_digit(c)) return true;
    (layout_.mask[i] == U'D' ? dd : layout_.mask[i] == U'M' ? mm : yy).push_back(static_cast<char>(c));
  }
  if (dd.empty() || mm.empty() || yy.empty()) return true;
  return !Date{full_year(std::stoi(yy), static_cast<int>(yy.size())), std::stoi(mm), std::stoi(dd)}.valid();
}

void EditBuffer::build() {
  // The accessor is read again on every build. A 'U' value keeps the previous type_ and is shown
  // as empty text.
  const Value v = var_(std::nullopt);
  if (value_type(v) != 'U') type_ = value_type(v);
  const Value shown = value_type(v) == 'U' ? Value{std::string()} : v;
  layout_ = layout_for(shown, picture_);
  buffer = render(shown, layout_);
}

void EditBuffer::takeFocus() {
  focus_ = true;
  // build must come first so that cursorHome works on the new layout.
  build();
  cursorHome();
  // With the K flag, the first character typed blanks the field before it is stored.
  clearPending = layout_.clear_first;
  typedOut = false;
}

void EditBuffer::releaseFocus() {
  focus_ = false;
  // Without a buffer every editing call returns without effect until the next takeFocus.
  buffer.reset();
  clearPending = false;
}

void EditBuffer::resetBuffer() {
  // Without focus there is no buffer, so only the cursor resets.
  if (!focus_) {
    pos = 1;
    return;
  }
  build();
  cursorHome();
  clearPending = layout_.clear_first;
  typedOut = false;
}

void EditBuffer::reloadBuffer() {
  if (!focus_) return;
  const int keep = pos;
  build();
  // Keeps the cursor across the reload, clamped into the new buffer: pos 12 in an 8-character
  // buffer becomes 8.
  pos = std::clamp(keep, 1, std::max<int>(1, static_cast<int>(buffer->size())));
}

void EditBuffer::fit() {
  // Pads the buffer with blanks, or cuts it, to the layout's length.
  if (buffer) buffer->resize(layout_.mask.size(), U' ');
}

void EditBuffer::assignValue() {
  if (!buffer) return;
  var_(parse());
}

bool EditBuffer::editable(int p) const {
  // Positions are 1-based; next_editable and prev_editable return 0 for none.
  return p >= 1 && p <= static_cast<int>(layout_.mask.size()) && layout_.mask[static_cast<std::size_t>(p - 1)] != 0;
}
int EditBuffer::first_editable() const { return next_editable(0); }
int EditBuffer::last_editable() const { return prev_editable(static_cast<int>(layout_.mask.size()) + 1); }
int EditBuffer::next_editable(int p) const {
  for (int q = p + 1; q <= static_cast<int>(layout_.mask.size()); ++q)
    if (editable(q)) return q;
  return 0;
}
int EditBuffer::prev_editable(int p) const {
  for (int q = p - 1; q >= 1; --q)
    if (editable(q)) return q;
  return 0;
}

// With a decimal point, the section is the editable positions on the same side of it as p, so
// shifting never crosses the point. Without one, it is every editable position.
std::vector<int> EditBuffer::section_of(int p) const {
  std::vector<int> out;
  const bool after = layout_.decimal > 0 && p > layout_.decimal;
  for (int q = 1; q <= static_cast<int>(layout_.mask.size()); ++q) {
    if (!editable(q)) continue;
    if (layout_.decimal > 0 && (q > layout_.decimal) != after) continue;
    out.push_back(q);
  }
  return out;
}

void EditBuffer::cursorHome() {
  typedOut = false;
  const int f = first_editable();
  pos = f == 0 ? 1 : f;
}

void EditBuffer::cursorEnd() {
  typedOut = false;
  const int last = last_editable();
  if (last == 0) return;
  if (type_ != 'C' || !buffer) {
    pos = last;
    return;
  }
  // On the last character that is not blank (insert mode then steps behind it).
  int target = first_editable();
  for (int q = first_editable(); q != 0; q = next_editable(q))
    if ((*buffer)[static_cast<std::size_t>(q - 1)] != U' ') target = q;
  pos = target;
}

void EditBuffer::cursorLeft() {
  typedOut = false;
  const int p = prev_editable(pos);
  if (p != 0) pos = p;
}

void EditBuffer::cursorRight() {
  typedOut = false;
  const int n = next_editable(pos);
  if (n != 0) pos = n;
  else typedOut = true;
}

void EditBuffer::cursorToDecimal() {
  typedOut = false;
  if (type_ != 'N' || !buffer) return;
  // The integer part typed so far is set right-aligned, as the number will show.
  std::vector<int> whole;
  for (int q = 1; q <= static_cast<int>(layout_.mask.size()); ++q)
    if (editable(q) && (layout_.decimal == 0 || q < layout_.decimal)) whole.push_back(q);
  std::u32string chars;
  for (int q : whole) {
    const char32_t c = (*buffer)[static_cast<std::size_t>(q - 1)];
    if (is_digit(c) || c == U'-') chars.push_back(c);
  }
  for (int q : whole) (*buffer)[static_cast<std::size_t>(q - 1)] = U' ';
  std::size_t k = chars.size();
  for (std::size_t j = whole.size(); j-- > 0 && k > 0;) (*buffer)[static_cast<std::size_t>(whole[j] - 1)] = chars[--k];
  // Without decimal positions the cursor goes to the last integer position.
  if (layout_.decimal > 0 && next_editable(layout_.decimal) != 0) pos = next_editable(layout_.decimal);
  else if (!whole.empty()) pos = whole.back();
}

void EditBuffer::blank_all() {
  for (int q = first_editable(); q != 0; q = next_editable(q)) (*buffer)[static_cast<std::size_t>(q - 1)] = U' ';
  // Separators belong to the digits: with none left they go too.
  if (type_ == 'N')
    for (std::size_t i = 0; i < buffer->size(); ++i)
      if (layout_.mask[i] == 0 && layout_.literals[i] == U',') (*buffer)[i] = U' ';
}

void EditBuffer::clearIfPending() {
  // Runs only once per focus, because it clears the flag before blanking.
  if (!clearPending || !buffer) return;
  clearPending = false;
  blank_all();
  cursorHome();
}

std::optional<char32_t> EditBuffer::accepted(char32_t c, int p) const {
  // Control characters are never accepted.
  if (is_control(c)) return std::nullopt;
  const char32_t m = layout_.mask[static_cast<std::size_t>(p - 1)];
  std::optional<char32_t> out;
  switch (type_) {
    case 'N':
      // Number buffers take digits and '-' anywhere, and also blank and '+' on '#' positions.
      if (is_digit(c) || c == U'-' || (m == U'#' && (c == U' ' || c == U'+'))) out = c;
      break;
    case 'D':
      if (is_digit(c) || c == U' ') out = c;
      break;
    case 'L': {
      const char32_t u = upper(c);
      // Logical input is upper-cased first; J is accepted beside Y, and parse reads it as true.
      if (m == U'Y' ? (u == U'Y' || u == U'N' || u == U'J') : (u == U'T' || u == U'F' || u == U'Y' || u == U'N' || u == U'J'))
        out = u;
      break;
    }
    default:
      switch (m) {
        case U'9': if (is_digit(c) || c == U'+' || c == U'-') out = c; break;
        case U'#': if (is_digit(c) || c == U' ' || c == U'+' || c == U'-') out = c; break;
        case U'A': if (is_letter(c) || c == U' ') out = c; break;
        case U'N': if (is_letter(c) || is_digit(c) || c == U' ') out = c; break;
        case U'L': { const char32_t u = upper(c); if (u == U'T' || u == U'F' || u == U'Y' || u == U'N') out = u; break; }
        case U'Y': { const char32_t u = upper(c); if (u == U'Y' || u == U'N') out = u; break; }
        case U'!': out = upper(c); break;
        default: out = c;
      }
  }
  // The @! flag upper-cases whatever a position accepted.
  if (out && layout_.upper) out = upper(*out);
  return out;
}

bool EditBuffer::put_char(char32_t c, bool insert) {
  if (!buffer) return false;
  if (clearPending) clearIfPending();
  typedOut = false;
  // On a literal the cursor first moves to the next editable position. With none left, typedOut is
  // set and nothing is stored.
  if (!editable(pos)) {
    const int n = next_editable(pos);
    if (n == 0) {
      typedOut = true;
      return false;
    }
    pos = n;
  }
  const std::optional<char32_t> ok = accepted(c, pos);
  // A refused character leaves the buffer unchanged.
  if (!ok) return false;
  std::u32string& b = *buffer;
  if (insert) {
    const std::vector<int> sec = section_of(pos);
    const auto at = std::find(sec.begin(), sec.end(), pos);
    // Shifts the rest of the section right by one, losing its last character. In "abcd " inserting
    // x at 2 gives "axbcd".
    for (auto it = sec.end() - 1; it != at; --it)
      b[static_cast<std::size_t>(*it - 1)] = b[static_cast<std::size_t>(*(it - 1) - 1)];
  }
  b[static_cast<std::size_t>(pos - 1)] = *ok;
  const int n = next_editable(pos);
  // After the last editable position the cursor stays and typedOut is set.
  if (n == 0) typedOut = true;
  else pos = n;
  return true;
}

bool EditBuffer::insertChar(char32_t c) { return put_char(c, true); }
bool EditBuffer::overwriteChar(char32_t c) { return put_char(c, false); }

void EditBuffer::deleteChar() {
  if (!buffer || !editable(pos)) return;
  const std::vector<int> sec = section_of(pos);
  auto it = std::find(sec.begin(), sec.end(), pos);
  std::u32string& b = *buffer;
  // Pulls the rest of the section left by one and blanks its last position; the cursor stays.
  for (; it + 1 != sec.end(); ++it) b[static_cast<std::size_t>(*it - 1)] = b[static_cast<std::size_t>(*(it + 1) - 1)];
  b[static_cast<std::size_t>(sec.back() - 1)] = U' ';
}

void EditBuffer::deleteLeft() {
  typedOut = false;
  const int p = prev_editable(pos);
  if (p == 0) return;
  pos = p;
  deleteChar();
}

void EditBuffer::deleteWordRight() {
  if (!buffer || !editable(pos)) return;
  const std::vector<int> sec = section_of(pos);
  const auto at = std::find(sec.begin(), sec.end(), pos);
  // Counts the word from the cursor and the blanks after it, then deletes that many at the cursor:
  // "ab  cd" at 1 becomes "cd    ".
  std::size_t n = 0;
  auto it = at;
  for (; it != sec.end() && (*buffer)[static_cast<std::size_t>(*it - 1)] != U' '; ++it) ++n;
  for (; it != sec.end() && (*buffer)[static_cast<std::size_t>(*it - 1)] == U' '; ++it) ++n;
  for (std::size_t k = 0; k < n; ++k) deleteChar();
}

void EditBuffer::deleteWordLeft() {
  if (!buffer) return;
  const std::vector<int> sec = section_of(pos);
  auto at = std::find(sec.begin(), sec.end(), pos);
  // At the start of the section, or on a position outside it, nothing happens.
  if (at == sec.begin() || at == sec.end()) return;
  auto it = at;
  while (it != sec.begin() && (*buffer)[static_cast<std::size_t>(*(it - 1) - 1)] == U' ') --it;
  while (it != sec.begin() && (*buffer)[static_cast<std::size_t>(*(it - 1) - 1)] != U' ') --it;
  const auto n = static_cast<std::size_t>(at - it);
  pos = *it;
  for (std::size_t k = 0; k < n; ++k) deleteChar();
}

void EditBuffer::deleteToEnd() {
  if (!buffer || !editable(pos)) return;
  // Blanks from the cursor to the end of its section only; in "999.99" an integer position clears
  // up to the point.
  for (int q : section_of(pos))
    if (q >= pos) (*buffer)[static_cast<std::size_t>(q - 1)] = U' ';
}

}  // namespace orvex::browse
