// Table engine speed. Targets: append without commit >= 100,000 records/s;
// open a 1,000,000-record log table and go to its last record < 50 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/table/dbf.h"
#include "platform/table/ntx.h"
#include "testing/dbf_tables.h"
#include "testing/file_bytes.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace orvex::table;

namespace {

// kLogSchema is the one schema for every table built here, so the hand-built million-record file
// gets the same header Dbf::create writes for the append benchmarks.
const std::vector<FieldDef> kLogSchema = orvex::testing::log_fields();

// Fills each log field of the current record. The order number wraps at 1,000,000 so it stays
// within six digits: i = 1,000,123 stores "123".
void fill_log(Dbf& t, long i) {
  t.put("AUFTRNR", std::to_string(i % 1000000));
  t.put("ART", "M");
  t.put("DATUM", "09.12.24");
  t.put("ZEIT", "12:34:56");
  t.put("FORMULAR", "Auftragsbestätigung");
  t.put("ADRESSE", "müller@example.de");
}

// Appends log records for as long as the benchmark runs, each one committed when asked.
void append_log_records(benchmark::State& state, bool commit) {
  // A fresh temporary directory for each run, so every run appends to an empty log.
  const orvex::testing::TempDir dir;
  Dbf::create(dir / "LOG", kLogSchema);
  auto t = Dbf::open(dir / "LOG", OpenMode::Shared);
  long i = 0;
  for (auto _ : state) {
    if (!t->append_blank()) state.SkipWithError("append refused");
    fill_log(*t, i++);
    if (commit) t->commit();
  }
  // i counts the records appended. kIsRate divides the count by the elapsed time, so 250,000
  // records in 2 s reads as 125,000 records/s.
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(i), benchmark::Counter::kIsRate);
  t.reset();
}

void BM_AppendWithoutCommit(benchmark::State& state) { append_log_records(state, false); }
// Real time: the machine is shared, and fdatasync waits rather than computes.
BENCHMARK(BM_AppendWithoutCommit)->UseRealTime();

void BM_AppendWithCommit(benchmark::State& state) { append_log_records(state, true); }
BENCHMARK(BM_AppendWithCommit)->UseRealTime();

// Built once and kept in /tmp: writing a million records through the engine is the slow part.
fs::path million_record_log() {
  fs::path file = "/tmp/orvex-bench-log-1m.dbf";
  constexpr std::uint32_t kRecords = 1'000'000;
  // An existing file is reused only when it opens and holds exactly kRecords records. Anything
  // else is closed, removed and rebuilt.
  if (fs::exists(file)) {
    auto t = Dbf::open(file, OpenMode::Shared, true);
    if (t && t->record_count() == kRecords) return file;
    t.reset();
    fs::remove(file);
  }
  Dbf::create(file, kLogSchema);
  // The engine writes only the header. The records are then appended as raw bytes, bypassing the
  // engine.
  std::string bytes = orvex::testing::read_bytes(file);
  bytes.pop_back();  // end mark
  // Each record is 126 bytes, the first a blank deletion flag. The six-character order number
  // fills offsets 1 to 6, and offset 7 gets the same "M" that fill_log stores in ART.
  std::string record = " " + std::string(125, ' ');
  record.replace(7, 1, "M");
  for (std::uint32_t i = 1; i <= kRecords; ++i) {
    char nr[8];
    // "%-6u" left-aligns the number in six characters, so 42 becomes "42    ". Because of i %
    // 1000000, the millionth record's number is 0.
    std::snprintf(nr, sizeof nr, "%-6u", i % 1000000);
    record.replace(1, 6, nr, 6);
    bytes += record;
  }
  // Puts back the end mark after the last record.
  bytes.push_back('\x1A');
  // Bytes 4 to 7 of a dBase header hold the record count, least significant byte first. Writing
  // kRecords there makes the header count the records appended above.
  for (int k = 0; k < 4; ++k) bytes[4 + static_cast<std::size_t>(k)] = static_cast<char>(kRecords >> (8 * k));
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  return file;
}

void BM_OpenMillionGoBottom(benchmark::State& state) {
  fs::path file = million_record_log();
  for (auto _ : state) {
    auto t = Dbf::open(file, OpenMode::Shared);
    t->go_bottom();
    benchmark::DoNotOptimize(t->get("AUFTRNR"));
    // go_bottom must land on record 1,000,000, so a file the engine reads short shows up as an
    // error.
    if (t->recno() != 1'000'000) state.SkipWithError("wrong last record");
  }
}
BENCHMARK(BM_OpenMillionGoBottom)->Unit(benchmark::kMillisecond);

void BM_NtxSeek(benchmark::State& state) {
  const orvex::testing::TempDir dir;
  constexpr long kKeys = 100'000;
  std::vector<std::pair<std::string, std::uint32_t>> keys;
  auto key = [](long n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%6ld", n);
    return std::string(buf);
  };
  // Keys are six characters, right-aligned, so 42 becomes "    42". This matches the key
  // expression STR(AUFTRNR,6) and length 6, and each key's record number equals its value.
  for (long i = 1; i <= kKeys; ++i) keys.emplace_back(key(i), static_cast<std::uint32_t>(i));
  Ntx::write(dir / "XAUFTRNR", "STR(AUFTRNR,6)", 6, keys);
  auto ntx = Ntx::open(dir / "XAUFTRNR");
  // Fixed seed, so every run seeks the same sequence of keys.
  std::mt19937 rng(1);
  std::uniform_int_distribution<long> pick(1, kKeys);
  for (auto _ : state) benchmark::DoNotOptimize(ntx->seek(key(pick(rng))));
  ntx.reset();
}
BENCHMARK(BM_NtxSeek);

}  // namespace

BENCHMARK_MAIN();
