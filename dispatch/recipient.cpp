/*
 * Finds a job's recipient address in the order table "best". The order number becomes a
 * six-character index key, the index gives a record number, and that record's auftrnr is checked
 * against the key before any address is read. The keyword decides whether the contact field
 * ansp_ktoi is read or the notes are searched for an email marker. Every failure, including
 * exceptions from the table code, comes back as a German reason inside the Result.
 */
#include "dispatch/recipient.h"

#include <cstdio>
#include <exception>
#include <filesystem>

#include "platform/files/files.h"
#include "platform/table/dbf.h"
#include "platform/table/ntx.h"
#include "platform/text/codepage.h"
#include "platform/text/lines.h"

namespace orvex::dispatch {

namespace {

// This is a substring test, not a word match: any piece such as "mail" counts as a lookup keyword.
const std::string_view kKeywords = "email e-mail notiz notizfeld";
// These keywords select ansp_ktoi; any other keyword reads the notes. Because this is also a
// substring test, "mail" selects the contact field, and so does an empty keyword, since find("")
// returns 0.
const std::string_view kContactKeywords = "email e-mail";

// Only spaces and tabs are trimmed; line breaks and other whitespace stay.
std::string trim_space(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace

bool is_lookup_keyword(std::string_view adr) {
  // Empty input must be refused explicitly, because finding an empty view returns 0 rather than
  // npos.
  return !adr.empty() && kKeywords.find(adr) != std::string_view::npos;
}

std::string order_key(std::string_view cAuftrag) {
  std::size_t i = 0;
  while (i < cAuftrag.size() && cAuftrag[i] == ' ') ++i;
  bool negative = false;
  if (i < cAuftrag.size() && (cAuftrag[i] == '-' || cAuftrag[i] == '+')) negative = cAuftrag[i++] == '-';
  long value = 0;
  // Reading stops at the first non-digit or once value reaches 100000000, which keeps the long
  // from overflowing. For example, "12ab34" gives 12 and "chnung" gives 0.
  for (; i < cAuftrag.size() && cAuftrag[i] >= '0' && cAuftrag[i] <= '9' && value < 100000000; ++i)
    value = value * 10 + (cAuftrag[i] - '0');
  char buf[32];
  // "%6ld" pads to six characters but never cuts. A value with seven or more digits gives a longer
  // key.
  std::snprintf(buf, sizeof buf, "%6ld", negative ? -value : value);
  return buf;
}

std::string notes_address(std::string_view notiz) {
  const std::string lower = text::to_lower_ascii(notiz);  // same byte positions as the notes
  std::size_t start = std::string::npos;
  // "email:" is searched through the whole text first, so it wins even when an "e-mail:" comes
  // earlier. "e-mail:" itself contains no "email:", so the two markers never overlap.
  if (auto p = lower.find("email:"); p != std::string::npos) {
    start = p + 6;
  } else if (auto q = lower.find("e-mail:"); q != std::string::npos) {
    start = q + 7;
  }
  if (start == std::string::npos) return {};
  // Notes written with bare line feeds end their lines there too.
  auto end = notiz.find_first_of("\r\n", start);
  if (end == std::string_view::npos) end = notiz.size();
  // Nothing after the marker gives an empty address; the next line is never consulted.
  return trim_space(notiz.substr(start, end - start));
}

Result<std::string> lookup_recipient(std::string_view keyword, std::string_view cAuftrag) {
  // The padded key is what the index is searched with; the trimmed form only appears in messages.
  const std::string key = order_key(cAuftrag);
  const std::string order = text::trim(key);
  try {
    const auto table_path = files::resolve("best.dbf");
    const auto index_path = files::resolve("xauftrnr.ntx");
    std::error_code ec;
    const auto where = std::filesystem::current_path(ec).string();
    // Passing ec keeps is_regular_file from throwing, so an error reads as a missing file.
    if (!std::filesystem::is_regular_file(table_path, ec))
      return Failure{"Die Auftragstabelle best.dbf fehlt in " + where + "."};
    if (!std::filesystem::is_regular_file(index_path, ec))
      return Failure{"Der Index xauftrnr.ntx der Auftragstabelle fehlt in " + where + "."};

    // The business software works in this table meanwhile: shared, and we never write.
    auto best = table::Dbf::open(table_path, table::OpenMode::Shared, /*read_only=*/true);
    if (!best) return Failure{"Die Auftragstabelle best ist von einem anderen Programm gesperrt."};
    auto index = table::Ntx::open(index_path);

    const bool contact = kContactKeywords.find(keyword) != std::string_view::npos;
    const char* field = contact ? "ansp_ktoi" : "notiz";
    if (!best->has_field(field))
      return Failure{std::string("Der Auftragstabelle best fehlt das Feld ") + field + "."};

    // The record number is checked against the table's range before go_to, because an index can
    // point past the end.
    const auto recno = index->seek(key);
    if (!recno || *recno < 1 || *recno > best->record_count())
      return Failure{"Auftrag " + order + " ist in der Auftragstabelle nicht zu finden."};
    best->go_to(*recno);
    // An index not rebuilt after the table changed points at another order's record: its
    // customer must never get this mail.
    if (!best->has_field("auftrnr"))
      return Failure{"Der Auftragstabelle best fehlt das Feld auftrnr; der Auftrag lässt sich nicht prüfen."};
    // The stored auftrnr goes through order_key as well, so both sides compare as keys. For
    // example, a stored "4711" and the job's "004711" both become "  4711".
    if (const std::string found = order_key(best->get("auftrnr")); found != key) {
      return Failure{"Index xauftrnr.ntx veraltet: er führt Auftrag " + order + " zu Satz " + std::to_string(*recno) +
                      ", der gehört zu Auftrag " + text::trim(found) + ". Nicht gesendet; bitte den Index neu aufbauen."};
    }

    // The contact field is trimmed as a whole, while the notes go through notes_address.
    std::string address = contact ? trim_space(best->get(field)) : notes_address(best->get(field));
    if (address.empty()) {
      return Failure{contact ? "Auftrag " + order + ": keine E-Mail-Adresse im Feld ansp_ktoi."
                          : "Auftrag " + order + ": kein \"email:\" oder \"e-mail:\" im Notizfeld."};
    }
    // The address is returned converted from UTF-8 into Windows-1252 bytes.
    return text::utf8_to_cp1252(address);
  } catch (const std::exception& e) {
    // Any std::exception from opening or reading, such as a damaged file, becomes a reason instead
    // of leaving this function.
    return Failure{std::string("Auftragstabelle best nicht lesbar: ") + e.what()};
  }
}

}  // namespace orvex::dispatch
