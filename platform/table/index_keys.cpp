/*
 * Evaluates a small index-expression language against the current Dbf record, finds every record
 * number an NTX file holds under a key, and rebuilds an NTX file from all records. index_key
 * splits an expression at top-level '+' and joins the keys term_key computes for each part.
 * rebuild_index computes those keys for records 1 to record_count and passes them to Ntx::write
 * under a scratch name, then renames the result over the index. ntx_find_all reads pages through a
 * Reader that owns the descriptor and turns every bad offset or count into TableError.
 */
#include "platform/table/index_keys.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/table/little_endian.h"
#include "platform/table/ntx.h"
#include "platform/text/codepage.h"

namespace orvex::table {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPage = 1024;
// A walk deeper than this is treated as a cycle of page references, so a looping file throws
// instead of recursing without end.
constexpr int kMaxDepth = 32;
using Page = std::array<unsigned char, kPage>;

// Holds the descriptor and header geometry for one ntx_find_all call. The destructor closes the
// descriptor on every exit, including the throws from damaged().
struct Reader {
  fs::path path;
  int fd = -1;
  std::size_t key_size = 0, item_size = 0, max_items = 0;
  ~Reader() {
    if (fd >= 0) ::close(fd);
  }
  [[noreturn]] void damaged(const std::string& why) const {
    throw TableError("Index " + path.string() + " ist beschädigt: " + why);
  }
  // Rejects unaligned offsets and short reads alike, so a truncated file or a bogus child pointer
  // ends in TableError.
  void read(std::uint32_t offset, Page& page) const {
    if (offset % kPage != 0 || ::pread(fd, page.data(), kPage, offset) != static_cast<ssize_t>(kPage))
      damaged("Seite " + std::to_string(offset) + " nicht lesbar");
  }
};

// Strips spaces only; tabs and other whitespace stay.
std::string trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

std::string upper_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Formats a numeric field as STR() does: right-aligned in len characters, with all asterisks when
// too wide. With dec > 0 the value is reprinted with dec decimals: '12.5', len 9, dec 2 gives '
// 12.50'. With dec 0 the trimmed text is kept as written, and an empty field becomes '0'. '4711'
// with len 3 gives '***'.
std::string str_of(const std::string& number, int len, int dec) {
  std::string v = trim(number);
  if (dec > 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", dec, v.empty() ? 0.0 : std::strtod(v.c_str(), nullptr));
    v = buf;
  } else if (v.empty()) {
    v = "0";
  }
  const auto width = static_cast<std::size_t>(len);
  return v.size() > width ? std::string(width, '*') : std::string(width - v.size(), ' ') + v;
}

std::optional<std::string> term_key(Dbf& dbf, std::string term) {
  term = upper_ascii(trim(term));
  const auto open = term.find('(');
  if (open == std::string::npos) {
    if (!dbf.has_field(term)) return std::nullopt;
    return dbf.get(term);
  }
  if (term.back() != ')') return std::nullopt;
  const std::string fn = trim(term.substr(0, open));
  std::vector<std::string> args;
  // The text between the first '(' and the final ')' is split at every comma and trimmed. For
  // example, 'STR(AUFTRNR , 6)' gives the arguments 'AUFTRNR' and '6'.
  std::string inner = term.substr(open + 1, term.size() - open - 2);
  for (std::size_t at = 0;;) {
    const auto comma = inner.find(',', at);
    args.push_back(trim(inner.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (args.empty() || !dbf.has_field(args[0])) return std::nullopt;
  const std::string value = dbf.get(args[0]);
  if (fn == "UPPER" && args.size() == 1) return upper_ascii(value);
  if (fn == "DTOS" && args.size() == 1) return value;
  if (fn == "STR" && args.size() >= 2 && args.size() <= 3) {
    const int len = std::atoi(args[1].c_str());
    const int dec = args.size() == 3 ? std::atoi(args[2].c_str()) : 0;
    // atoi gives 0 for a non-number, which the length check then rejects. dec must stay below len.
    if (len < 1 || len > 64 || dec < 0 || dec >= len) return std::nullopt;
    return str_of(value, len, dec);
  }
  return std::nullopt;
}

}  // namespace

// Checks the header as Ntx does: signature 6 or 3, item size equal to key size plus 8, and a slot
// table that fits one page. It then converts the key to CP850, pads it with spaces to the key size
// and walks the tree from the root offset stored at header byte 4.
std::vector<std::uint32_t> ntx_find_all(const fs::path& ntx, std::string_view key) {
  Reader r;
  r.path = locate_file(ntx, ".ntx");
  r.fd = ::open(r.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (r.fd < 0) throw TableError("Index " + r.path.string() + " kann nicht geöffnet werden");
  Page head{};
  r.read(0, head);
  if (u16(&head[0]) != 6 && u16(&head[0]) != 3) r.damaged("keine NTX-Kennung");
  r.key_size = u16(&head[14]);
  r.item_size = u16(&head[12]);
  r.max_items = u16(&head[18]);
  if (r.key_size < 1 || r.key_size > 256 || r.item_size != r.key_size + 8) r.damaged("Schlüssellänge");
  // After the 2-byte count, each of the max_items+1 entries needs a 2-byte offset plus an item,
  // and all of them must fit in one page.
  if (r.max_items < 2 || 2 + (r.max_items + 1) * (2 + r.item_size) > kPage) r.damaged("Einträge je Seite");
  std::string sought = text::utf8_to_cp850(key);
  sought.resize(r.key_size, ' ');
  // An item offset below this point would overlap the count and the offset table.
  const std::size_t slots_begin = 2 + 2 * (r.max_items + 1);

  std::vector<std::uint32_t> out;
  // In key order; a child is entered only when equal keys can lie in it (between the keys
  // of its neighbours, both included, as duplicates may sit on either side).
  std::function<void(std::uint32_t, int)> walk = [&](std::uint32_t offset, int depth) {
    if (depth > kMaxDepth) r.damaged("Seitenverweise im Kreis");
    Page page{};
    r.read(offset, page);
    const std::size_t n = u16(&page[0]);
    if (n > r.max_items) r.damaged("Seite " + std::to_string(offset) + " überfüllt");
    auto item = [&](std::size_t i) -> const unsigned char* {
      const std::size_t off = u16(&page[2 + 2 * i]);
      if (off < slots_begin || off + r.item_size > kPage) r.damaged("Eintrag außerhalb der Seite");
      return &page[off];
    };
    auto cmp = [&](std::size_t i) { return std::memcmp(item(i) + 8, sought.data(), r.key_size); };
    // An item holds a 4-byte child offset, a 4-byte record number and the key; entry n carries
    // only the right-most child. For example, with keys A B B C on a page and B sought, children 1
    // to 3 are visited and the record numbers of both B items are collected. The loop then stops
    // at C, so children 0 and 4 are never read.
    for (std::size_t i = 0; i <= n; ++i) {
      const bool above_left = i == 0 || cmp(i - 1) <= 0;
      const bool below_right = i == n || cmp(i) >= 0;
      const std::uint32_t child = u32(item(i));
      if (child != 0 && above_left && below_right) walk(child, depth + 1);
      if (i < n && cmp(i) == 0) out.push_back(u32(item(i) + 4));
      // Once a key exceeds the sought one, nothing further right can match.
      if (i < n && cmp(i) > 0) break;
    }
  };
  walk(u32(&head[4]), 0);
  return out;
}

// Runs one step past the end so that the last term is evaluated when i equals the size. '+' splits
// only at parenthesis depth zero. For example, 'KUNDE+STR(AUFTRNR,3)' gives the terms 'KUNDE' and
// 'STR(AUFTRNR,3)', whose keys are concatenated. If any term fails, the whole result is nullopt.
std::optional<std::string> index_key(Dbf& dbf, std::string_view expression) {
  std::string key;
  std::string expr(expression);
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= expr.size(); ++i) {
    if (i < expr.size() && expr[i] == '(') ++depth;
    if (i < expr.size() && expr[i] == ')') --depth;
    if (i == expr.size() || (expr[i] == '+' && depth == 0)) {
      std::optional<std::string> part = term_key(dbf, expr.substr(start, i - start));
      if (!part) return std::nullopt;
      key += *part;
      start = i + 1;
    }
  }
  return key;
}

void rebuild_index(Dbf& dbf, const fs::path& ntx) {
  const fs::path file = locate_file(ntx, ".ntx");
  std::string expression;
  int key_size = 0;
  {
    auto index = Ntx::open(file);
    expression = index->key_expression();
    key_size = index->key_size();
  }
  // go_to in the loop moves the record pointer, so the current record is restored on success and
  // also before the throw.
  const std::uint32_t here = dbf.recno();
  std::vector<std::pair<std::string, std::uint32_t>> keys;
  const std::uint32_t count = dbf.record_count();
  for (std::uint32_t rec = 1; rec <= count; ++rec) {
    dbf.go_to(rec);
    std::optional<std::string> k = index_key(dbf, expression);
    if (!k) {
      dbf.go_to(here);
      throw TableError("Index " + file.string() + ": Schlüsselausdruck " + expression +
                       " kann nicht berechnet werden");
    }
    keys.emplace_back(std::move(*k), rec);
  }
  dbf.go_to(here);
  // The new index is built beside the old one under a '.neu' name and renamed over it only once
  // complete. If the rename fails, the scratch file is removed and the old index stays as it was.
  const fs::path scratch = file.parent_path() / (file.filename().string() + ".neu");
  Ntx::write(scratch, expression, key_size, std::move(keys));
  std::error_code ec;
  fs::rename(scratch, file, ec);
  if (ec) {
    fs::remove(scratch, ec);
    throw TableError("Index " + file.string() + " kann nicht ersetzt werden");
  }
}

}  // namespace orvex::table
