/*
 * Builds log tables by creating an empty table through Dbf::create and then appending all records
 * as raw bytes in one write, and reads fields back through an outside reader for comparison.
 */
#include "testing/browse_support.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "testing/command.h"
#include "testing/dbf_tables.h"

namespace orvex::testing {

namespace {

std::string padded(std::string s, int width) {
  s.resize(static_cast<std::size_t>(width), ' ');
  return s;
}

}  // namespace

void make_log_table(const std::filesystem::path& file, long n, const std::vector<table::FieldDef>& extra) {
  std::vector<table::FieldDef> fields = orvex::testing::log_fields();
  fields.insert(fields.end(), extra.begin(), extra.end());
  table::Dbf::create(file, fields);
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(0, std::ios::end);
  const auto size = static_cast<long>(f.tellg());
  std::string records;
  records.reserve(static_cast<std::size_t>(n) * 140);
  // Each record has a blank deletion flag, AUFTRNR right-aligned in six places, ART, a 10-byte
  // date field, an 8-byte time, then FORMULAR and ADRESSE padded to 50. For example, i = 1234567
  // gives AUFTRNR "234567".
  for (long i = 1; i <= n; ++i) {
    std::string nr = std::to_string(i % 1000000);
    records += ' ';
    records += std::string(6 - nr.size(), ' ') + nr;
    records += "M";
    records += "12.12.26  ";
    records += "14:30:00";
    records += padded("Rechnung " + std::to_string(i), 50);
    records += padded("kunde" + std::to_string(i) + "@example.de", 50);
    for (const table::FieldDef& x : extra) records += std::string(static_cast<std::size_t>(x.length), ' ');
  }
  // The 0x1A end-of-file mark closes the new records; it is written over the position where the
  // empty table's own mark stood.
  records += '\x1A';
  f.seekp(size - 1);  // over the end mark
  f.write(records.data(), static_cast<std::streamsize>(records.size()));
  const auto count = static_cast<std::uint32_t>(n);
  const char le[4] = {static_cast<char>(count & 0xFF), static_cast<char>((count >> 8) & 0xFF),
                      static_cast<char>((count >> 16) & 0xFF), static_cast<char>((count >> 24) & 0xFF)};
  // The record count is a little-endian 32-bit value at offset 4; n = 300 writes the bytes 0x2C
  // 0x01 0x00 0x00.
  f.seekp(4);
  f.write(le, 4);
  if (!f) throw std::runtime_error("Testtabelle " + file.string() + " kann nicht geschrieben werden");
}

std::string dbfread_field(const std::filesystem::path& file, long recno, const std::string& field) {
  // recno is 1-based and the script subtracts one to index the list of all records. Strict cp850
  // decoding makes undecodable bytes fail the command.
  const std::string cmd = std::string(ORVEX_PYTHON) +
                          " -c \"import sys, dbfread; t = dbfread.DBF(sys.argv[1], encoding='cp850', "
                          "char_decode_errors='strict'); r = list(t)[int(sys.argv[2]) - 1]; "
                          "sys.stdout.write(r[sys.argv[3]])\" '" +
                          file.string() + "' " + std::to_string(recno) + " " + field;
  const orvex::testing::Captured read = orvex::testing::capture(cmd);
  if (read.status == -1) throw std::runtime_error("python3 startet nicht");
  // A nonzero status covers a missing dbfread module, an unreadable file or an unknown field.
  if (read.status != 0) throw std::runtime_error("dbfread liest " + file.string() + " nicht");
  return read.output;
}

}  // namespace orvex::testing
