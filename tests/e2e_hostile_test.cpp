// Hostile files through the real orvex-mail, cmail and test server: every job ends in exactly
// one place, no mail goes to a customer it was not meant for, nothing in a folder is replaced,
// and every problem is named.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "platform/table/dbf.h"
#include "platform/table/ntx.h"
#include "platform/text/codepage.h"
#include "testing/e2e_support.h"
#include "testing/file_bytes.h"
#include "testing/test_ca.h"

namespace orvex::e2e {
namespace {

namespace fs = std::filesystem;
using Places = std::map<std::string, std::vector<std::string>>;

// Error reports go to this address. run_case keeps it out of the customer recipients and finds the
// report mail by it.
const std::string kPostmaster = "postmaster@orvex-mail.de";

using orvex::testing::write_bytes;

// The data root every case starts from: two customers with their orders, and a third address
// that is on the whitelist but belongs to no order.
void standard_root(const Root& root, int port) {
  demo::Server s;
  s.port = port;
  // Five whitelisted addresses. Only orders 4711 and 4712 exist in the order table, tied to anna
  // and bernd.
  demo::make_root(root.layout(), s,
                  {"anna.berger@example.org", "bernd.keller@example.org", "dora.lang@example.org",
                   "emil.wolf@example.org", "warte@example.org"},
                  {{4711, "anna.berger@example.org", ""}, {4712, "bernd.keller@example.org", ""}});
}

void job(const Root& root, const std::string& name, const std::string& utf8) {
  // Job files hold Windows-1252 text, so the UTF-8 written in the cases, such as umlauts and ß, is
  // converted first. Plain ASCII passes through unchanged.
  demo::write_job(root.layout(), name, text::utf8_to_cp1252(utf8));
}

// One scenario. run_case builds the standard root, calls setup, installs the client and calls
// after_install. It then makes a single run and compares exit code, output, places, customer mails
// and log rows, followed by the optional checks.
struct Case {
  const char* name;
  std::function<void(const Root&)> setup;
  Places places;                    // every job file below CMail and where it is
  std::vector<std::string> mails;   // customer recipients the server received, sorted
  std::vector<std::string> log;     // "AUFTRNR|ART|" + start of ADRESSE, sorted
  std::vector<std::string> output;  // parts of the operator's report (panel echo)
  // Runs after places, mails and log have been compared, so it sees the final state. mail_check
  // runs last and gets every mail received by then.
  std::function<void(const Root&)> check = nullptr;
  std::vector<std::string> postmaster = {};  // parts of the error mail; empty: none awaited
  std::vector<std::string> absent = {};  // never on the operator's report
  // The exit code of the whole run. Cases that stop before anything is sent expect a nonzero one.
  int exit_code = 0;
  std::function<void(const Root&)> after_install = nullptr;
  std::function<void(const std::vector<Received>&)> mail_check = nullptr;
};

// gtest finds this overload by argument-dependent lookup, so a failing parameter is printed as its
// name rather than as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Rows as "AUFTRNR|ART|ADRESSE" (the log's date, time and form left out), sorted.
std::vector<std::string> log_of(const Root& root) {
  std::vector<std::string> rows;
  for (const std::string& r : root.log_rows()) {
    std::vector<std::string> f;
    std::size_t from = 0;
    // Splits on every '|'. The loop takes each field that ends in a bar, and the line after it
    // takes the rest, so "a|b|c" gives three fields and six fields mean five bars.
    for (std::size_t p; (p = r.find('|', from)) != std::string::npos; from = p + 1) f.push_back(r.substr(from, p - from));
    f.push_back(r.substr(from));
    if (f.size() == 6) rows.push_back(f[0] + "|" + f[1] + "|" + f[5]);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

void run_case(const Case& c) {
  auto server = start_server();
  Root root;
  standard_root(root, server->port());
  // setup shapes the root before the client is installed. after_install is for changes to what
  // install_cmail has left in place.
  c.setup(root);
  root.install_cmail();
  if (c.after_install) c.after_install(root);

  // A single run with no arguments.
  const RunResult run = root.run();
  EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
  for (const std::string& part : c.output) EXPECT_TRUE(has(run.output, part)) << part << "\n" << run.output;
  for (const std::string& part : c.absent)
    EXPECT_FALSE(has(run.output, part)) << part.substr(0, 80) << "\n" << run.output.substr(0, 20000);

  EXPECT_EQ(root.job_places(), c.places);

  std::vector<std::string> customers;
  // Each recipient counts once per mail. A customer who got the same job twice therefore shows up
  // twice, and the comparison with c.mails fails.
  for (const Received& m : received(*server))
    for (const std::string& to : m.rcpt_tos)
      if (to != kPostmaster) customers.push_back(to);
  std::sort(customers.begin(), customers.end());
  EXPECT_EQ(customers, c.mails);

  const std::vector<std::string> rows = log_of(root);
  // ASSERT ends the case here when the counts differ, so the loop below never indexes past the end
  // of c.log.
  ASSERT_EQ(rows.size(), c.log.size()) << ::testing::PrintToString(rows);
  // rfind(part, 0) == 0 means the row starts with the expected part. Both lists are sorted and
  // compared by position, so each expected prefix must sort where its full row does.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].rfind(c.log[i], 0), 0u) << rows[i];

  if (c.check) c.check(root);

  if (!c.postmaster.empty()) {
    // The error mail leaves after orvex-mail has ended.
    const std::vector<Received> all = received_at_least(*server, static_cast<int>(customers.size()) + 1);
    const auto report = std::find_if(all.begin(), all.end(), [](const Received& m) {
      return std::find(m.rcpt_tos.begin(), m.rcpt_tos.end(), kPostmaster) != m.rcpt_tos.end();
    });
    ASSERT_NE(report, all.end());
    for (const std::string& part : c.postmaster) EXPECT_TRUE(has(report->body, part)) << part << "\n" << report->body;
  }
  // Fetched again, so the list also holds the error report when one was sent.
  if (c.mail_check) c.mail_check(received(*server));
}

class Hostile : public ::testing::TestWithParam<Case> {};

// Each Case in cases() becomes one instance of this test, named after Case::name.
TEST_P(Hostile, EveryJobEndsInOnePlaceAndEveryProblemIsNamed) { run_case(GetParam()); }

// Adds a fourth field: the Windows path of the demo form PDF, which goes out as the attachment.
const std::string kPdf = "|||" + demo::form_pdf_winpath();

// Fills the archive so that no name is left for "X.ausg": the move there fails.
void block_archive(const Root& root, const std::string& stem) {
  const fs::path archive = root.outbox() / "Archiv";
  // The plain name becomes a folder, so no file can take it.
  fs::create_directories(archive / (stem + ".ausg"));
  // n runs from 2 to 1000, giving 999 empty files. Every numbered name from -2 to -1000 is taken
  // as well as the plain one.
  for (int n = 2; n <= 1000; ++n) write_bytes(archive / (stem + "-" + std::to_string(n) + ".ausg"), "");
}

std::vector<Case> cases() {
  std::vector<Case> all;

  // Part -1 of order 4714 already waits in the outbox with its own text. Splitting the two-address
  // job must not overwrite it, so its first part becomes -1-2 and its second -2, and all three
  // mails go out once.
  all.push_back({"split_beside_a_waiting_job",
                 [](const Root& r) {
                   job(r, "Rechnung_2024-05-17_004714_1-1.ausg", "warte@example.org|||Eigene Rechnung|||Text");
                   job(r, "Rechnung_2024-05-17_004714_1.ausg",
                       "{dora.lang@example.org,emil.wolf@example.org}|||Rechnung 004714|||Anbei." + kPdf);
                 },
                 {{"Rechnung_2024-05-17_004714_1.ausg", {"Ausgang/Archiv"}},
                  {"Rechnung_2024-05-17_004714_1-1.ausg", {"gesendet/004714/Rechnung"}},
                  {"Rechnung_2024-05-17_004714_1-1-2.ausg", {"gesendet/004714/Rechnung"}},
                  {"Rechnung_2024-05-17_004714_1-2.ausg", {"gesendet/004714/Rechnung"}}},
                 {"dora.lang@example.org", "emil.wolf@example.org", "warte@example.org"},
                 {"004714|M|dora.lang@example.org", "004714|M|emil.wolf@example.org", "004714|M|warte@example.org"},
                 {"Rechnung_2024-05-17_004714_1-1-2.ausg (Rechnung_2024-05-17_004714_1-1.ausg lag schon im Ausgang)"},
                 [](const Root& r) {
                   const fs::path sent = r.cmail_dir() / "gesendet" / "004714" / "Rechnung";
                   // Each file still holds its own job: -1 is the waiting one for warte@, and -1-2
                   // is the first part of the split.
                   EXPECT_TRUE(has(read_text(sent / "Rechnung_2024-05-17_004714_1-1.ausg"), "Eigene Rechnung"));
                   EXPECT_TRUE(has(read_text(sent / "Rechnung_2024-05-17_004714_1-1-2.ausg"), "dora.lang"));
                 }});

  all.push_back({"moves_never_replace_earlier_jobs",
                 [](const Root& r) {
                   // Files already lie under the names the two moves would use. The expected
                   // places show that each moving job takes -2 instead.
                   write_bytes(r.outbox() / "quarantine" / "Twin_2024-05-17_004715_1.ausg", "frueher");
                   write_bytes(r.cmail_dir() / "gesendet" / "004711" / "Sterbefall" / "Sterbefall_2024-05-17_004711_1.ausg",
                               "frueher gesendet");
                   // This name differs from the one in quarantine only by a lower-case t, yet the
                   // expected name is -2, so the clash counts regardless of case. Its address is
                   // not on the whitelist, and the job is quarantined.
                   job(r, "twin_2024-05-17_004715_1.ausg", "fremd@example.com|||Nicht erlaubt");
                   job(r, "Sterbefall_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Sterbefall|||Text" + kPdf);
                 },
                 {{"Twin_2024-05-17_004715_1.ausg", {"Ausgang/quarantine"}},
                  {"twin_2024-05-17_004715_1-2.ausg", {"Ausgang/quarantine"}},
                  {"Sterbefall_2024-05-17_004711_1.ausg", {"gesendet/004711/Sterbefall"}},
                  {"Sterbefall_2024-05-17_004711_1-2.ausg", {"gesendet/004711/Sterbefall"}}},
                 {"anna.berger@example.org"},
                 {"004711|M|anna.berger@example.org", "004715|Q|fremd@example.com"},
                 {},
                 [](const Root& r) {
                   // The earlier files keep their bytes, so neither move replaced them.
                   EXPECT_EQ(read_text(r.outbox() / "quarantine" / "Twin_2024-05-17_004715_1.ausg"), "frueher");
                   EXPECT_EQ(read_text(r.cmail_dir() / "gesendet" / "004711" / "Sterbefall" /
                                       "Sterbefall_2024-05-17_004711_1.ausg"),
                             "frueher gesendet");
                 }});

  all.push_back({"stale_index_never_mails_another_customer",
                 [](const Root& r) {
                   // The order table was rebuilt in another order; the index still has the old places.
                   fs::remove(r.layout().work / "best.dbf");
                   // The rebuilt table holds 4712 as record 1 and 4711 as record 2, while the
                   // index written next still maps 4711 to record 1, which now holds bernd's
                   // address.
                   demo::write_order_table(r.layout().work, {{4712, "bernd.keller@example.org", ""},
                                                             {4711, "anna.berger@example.org", ""}});
                   // The key expression is STR(AUFTRNR,6) with key length 6, so each key is the
                   // number right-aligned in six characters: 4711 becomes "  4711" and points to
                   // record 1.
                   table::Ntx::write(r.layout().work / "xauftrnr.ntx", "STR(AUFTRNR,6)", 6,
                                     {{"  4711", 1}, {"  4712", 2}});
                   // The job gives no real address, so its recipient depends on the order lookup
                   // through this index. The expected log and output show the stale index named,
                   // and nobody is mailed.
                   job(r, "Sterbefall_2024-05-17_004711_1.ausg", "E-Mail|||Sterbefall 004711|||Text");
                 },
                 {{"Sterbefall_2024-05-17_004711_1.ausg", {"Ausgang/quarantine"}}},
                 {},
                 {"004711|Q|Index xauftrnr.ntx veraltet"},
                 {"Index xauftrnr.ntx veraltet"},
                 nullptr,
                 {"Sterbefall_2024-05-17_004711_1.ausg - Adresse?"}});

  all.push_back({"link_in_the_outbox_is_never_read",
                 [](const Root& r) {
                   // The secret file lies at the data root, outside the outbox, and the 4711 job
                   // name in the outbox is a symlink to it.
                   write_bytes(r.layout().root / "geheim.txt", "anna.berger@example.org|||Geheim|||Nicht für Kunden");
                   fs::create_symlink(r.layout().root / "geheim.txt", r.outbox() / "Sterbefall_2024-05-17_004711_1.ausg");
                   job(r, "Sterbefall_2024-05-17_004712_1.ausg", "bernd.keller@example.org|||Sterbefall|||Text");
                 },
                 // job_places follows links: the link is still where it was.
                 {{"Sterbefall_2024-05-17_004711_1.ausg", {"Ausgang"}},
                  {"Sterbefall_2024-05-17_004712_1.ausg", {"gesendet/004712/Sterbefall"}}},
                 {"bernd.keller@example.org"},
                 {"004712|M|bernd.keller@example.org"},
                 {"Sterbefall_2024-05-17_004711_1.ausg - keine gewöhnliche Datei"},
                 [](const Root& r) {
                   // The link is neither moved nor removed, and the file it points to is
                   // unchanged.
                   EXPECT_TRUE(fs::is_symlink(r.outbox() / "Sterbefall_2024-05-17_004711_1.ausg"));
                   EXPECT_EQ(read_text(r.layout().root / "geheim.txt"),
                             "anna.berger@example.org|||Geheim|||Nicht für Kunden");
                 }});

  all.push_back({"damaged_log_table_keeps_its_rows",
                 [](const Root& r) {
                   const fs::path file = r.log_table();
                   // The log table is made here by hand, with the six log fields and three old
                   // rows, before the run.
                   table::Dbf::create(file, {{"AUFTRNR", 'C', 6, 0}, {"ART", 'C', 1, 0}, {"DATUM", 'C', 10, 0},
                                             {"ZEIT", 'C', 8, 0}, {"FORMULAR", 'C', 50, 0}, {"ADRESSE", 'C', 50, 0}});
                   {
                     auto t = table::Dbf::open(file, table::OpenMode::Exclusive);
                     for (const char* order : {"000001", "000002", "000003"}) {
                       // An ASSERT here returns only from the setup lambda. The failure is still
                       // recorded for the test.
                       ASSERT_TRUE(t->append_blank());
                       t->put("AUFTRNR", order);
                       t->put("ART", "M");
                       t->put("ADRESSE", std::string("frueher") + order + "@example.org");
                     }
                     // Committed inside its own scope, so t is destroyed and the table is closed
                     // before its bytes are read and patched below.
                     t->commit();
                   }
                   std::string bytes = read_text(file);
                   bytes[4] = 1;  // the header counts one record of three
                   write_bytes(file, bytes);
                   // The expected log keeps all three old rows beside the new one. The output
                   // names the gap between the header's count and the whole records in the file.
                   job(r, "Sterbefall_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Sterbefall|||Text");
                 },
                 {{"Sterbefall_2024-05-17_004711_1.ausg", {"gesendet/004711/Sterbefall"}}},
                 {"anna.berger@example.org"},
                 {"000001|M|frueher000001", "000002|M|frueher000002", "000003|M|frueher000003",
                  "004711|M|anna.berger@example.org"},
                 {"Kopf nannte 1 Sätze, die Datei enthält 3 ganze Sätze"}});

  // "{}" and "{,,}" are address lists without a single address. Each is still split: its original
  // is archived and its one -1 part is quarantined, logged with an address starting "kein Empf".
  all.push_back({"address_lists_without_an_address_are_quarantined",
                 [](const Root& r) {
                   job(r, "Leer_2024-05-17_004720_1.ausg", "{}|||Betreff|||Text");
                   job(r, "Komma_2024-05-17_004721_1.ausg", "{,,}|||Betreff|||Text");
                 },
                 {{"Leer_2024-05-17_004720_1.ausg", {"Ausgang/Archiv"}},
                  {"Leer_2024-05-17_004720_1-1.ausg", {"Ausgang/quarantine"}},
                  {"Komma_2024-05-17_004721_1.ausg", {"Ausgang/Archiv"}},
                  {"Komma_2024-05-17_004721_1-1.ausg", {"Ausgang/quarantine"}}},
                 {},
                 {"004720|Q|kein Empf", "004721|Q|kein Empf"},
                 {"Leer_2024-05-17_004720_1.ausg - Adressliste ohne Adresse",
                  "Komma_2024-05-17_004721_1.ausg - Adressliste ohne Adresse"},
                 nullptr,
                 {"Leer_2024-05-17_004720_1-1.ausg - Adresse?", "Komma_2024-05-17_004721_1-1.ausg - Adresse?"}});

  // With the archive blocked, the original of the split job cannot be archived. The parts are
  // taken back, and the unsplit job is quarantined and logged with its whole address list as
  // ADRESSE.
  all.push_back({"failed_archive_after_a_split_takes_the_parts_back",
                 [](const Root& r) {
                   block_archive(r, "Rechnung_2024-05-17_004714_1");
                   job(r, "Rechnung_2024-05-17_004714_1.ausg",
                       "{dora.lang@example.org,emil.wolf@example.org}|||Rechnung 004714|||Anbei.");
                 },
                 [] {
                   // The archive's filler stays; the job is nowhere else but the quarantine.
                   Places p;
                   p["Rechnung_2024-05-17_004714_1.ausg"] = {"Ausgang/quarantine"};
                   // job_places lists every job file below CMail, so the 999 filler files from
                   // block_archive stay in the expected map.
                   for (int n = 2; n <= 1000; ++n)
                     p["Rechnung_2024-05-17_004714_1-" + std::to_string(n) + ".ausg"] = {"Ausgang/Archiv"};
                   return p;
                 }(),
                 {},
                 {"004714|Q|{dora.lang@example.org,emil.wolf@example.org"},
                 {"Rechnung_2024-05-17_004714_1.ausg - nicht aufgeteilt: der Auftrag ließ sich nicht archivieren",
                  "die Teile sind zurückgenommen, der Auftrag bleibt im Ausgang."},
                 nullptr,
                 {"nicht aufgeteilt: der Auftrag ließ sich nicht archivieren",
                  "die Teile sind zurückgenommen", "Rechnung_2024-05-17_004714_1.ausg - Adresse?"}});
  return all;
}

// Round two: names, attachments and configuration values that sent twice, leaked the password
// or wrote outside the data root.
std::string padded_form(std::size_t job_name_bytes) {
  // "<form>_2024-05-17_004711_1.ausg": 25 bytes after the form name.
  return "Sterbefall" + std::string(job_name_bytes - 25 - 10, 'x');
}

void patch_datver(const Root& r, const std::string& datver) {
  // The parameter table holds the data path. The first "C:\XARV\" in its bytes is taken as the
  // start of that value.
  const fs::path file = r.layout().c_drive / "XARV" / "MWSTDAT.DBF";
  std::string bytes = read_text(file);
  const std::size_t at = bytes.find("C:\\XARV\\");
  // Without the old value in the file, the case cannot be set up, so it stops here.
  ASSERT_NE(at, std::string::npos);
  // The count equals datver's length, so bytes are swapped one for one. The file keeps its length,
  // and every later byte keeps its offset.
  bytes.replace(at, datver.size(), datver);
  write_bytes(file, bytes);
}

void empty_log_table(const Root& r) {
  // Creates an empty log table with the six fields log_of reads: AUFTRNR 6, ART 1, DATUM 10, ZEIT
  // 8, FORMULAR 50 and ADRESSE 50 characters.
  table::Dbf::create(r.log_table(), {{"AUFTRNR", 'C', 6, 0}, {"ART", 'C', 1, 0}, {"DATUM", 'C', 10, 0},
                                     {"ZEIT", 'C', 8, 0}, {"FORMULAR", 'C', 50, 0}, {"ADRESSE", 'C', 50, 0}});
}

std::vector<Case> round_two() {
  std::vector<Case> all;

  {
    // padded_form(n) pads "Sterbefall" with n - 35 x's so that the whole job name is n bytes. 248
    // gives a 223-byte form name and a 248-byte job name; 249 and 255 are one and seven bytes
    // more.
    const std::string longest = padded_form(248), too_long = padded_form(249), max = padded_form(255);
    // Designated initializers must follow Case's declaration order. Fields left out keep their
    // defaults, such as exit_code 0 and no postmaster parts.
    all.push_back({.name = "names_near_name_max_are_sent_once_or_refused",
                   .setup =
                       [=](const Root& r) {
                         job(r, longest + "_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Lang|||Text" + kPdf);
                         job(r, too_long + "_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Zu lang|||Text");
                         job(r, max + "_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Zu lang|||Text");
                         job(r, "Sterbefall_2024-05-17_004712_1.ausg", "bernd.keller@example.org|||Danach|||Text");
                       },
                   .places = {{longest + "_2024-05-17_004711_1.ausg", {"gesendet/004711/" + longest}},
                              {too_long + "_2024-05-17_004711_1.ausg", {"Ausgang/quarantine"}},
                              {max + "_2024-05-17_004711_1.ausg", {"Ausgang/quarantine"}},
                              {"Sterbefall_2024-05-17_004712_1.ausg", {"gesendet/004712/Sterbefall"}}},
                   .mails = {"anna.berger@example.org", "bernd.keller@example.org"},
                   .log = {"004711|M|anna.berger@example.org", "004712|M|bernd.keller@example.org",
                           "|Q|Auftragsdatei", "|Q|Auftragsdatei"},
                   .output = {"Bytes zu lang; Ergebnis- und Ablagedateien"},
                   .check =
                       [=](const Root& r) {
                         // The sent folder is named after the form part of the job name, here 223
                         // bytes long.
                         const fs::path sent = r.cmail_dir() / "gesendet" / "004711" / longest;
                         EXPECT_TRUE(fs::exists(sent / (longest + "_2024-05-17_004711_1.result")));
                         EXPECT_TRUE(fs::exists(sent / (longest + "_2024-05-17_004711_1.pdf")));
                       }});
  }

  all.push_back({.name = "colon_in_a_split_jobs_name_sends_each_part_once",
                 .setup =
                     [](const Root& r) {
                       // The colon is in the form part, which also names the folder that the two
                       // parts are filed in.
                       job(r, "Rech:nung_2024-05-17_004714_1.ausg",
                           "{dora.lang@example.org,emil.wolf@example.org}|||Rechnung|||Anbei.");
                     },
                 .places = {{"Rech:nung_2024-05-17_004714_1.ausg", {"Ausgang/Archiv"}},
                            {"Rech:nung_2024-05-17_004714_1-1.ausg", {"gesendet/004714/Rech:nung"}},
                            {"Rech:nung_2024-05-17_004714_1-2.ausg", {"gesendet/004714/Rech:nung"}}},
                 .mails = {"dora.lang@example.org", "emil.wolf@example.org"},
                 .log = {"004714|M|dora.lang@example.org", "004714|M|emil.wolf@example.org"},
                 .output = {}});

  all.push_back({.name = "attachments_outside_the_drives_are_never_sent",
                 .setup =
                     [](const Root& r) {
                       // Three attachments that must be refused: a file outside the mapped drives,
                       // a /proc file, and a link inside the form folder that points outside.
                       write_bytes(r.layout().root / "aussen.pdf", "GEHEIM-AUSSEN");
                       fs::create_symlink(r.layout().root / "aussen.pdf",
                                          r.layout().c_drive / "XARV" / "Formulare" / "verweis.pdf");
                       job(r, "Sterbefall_2024-05-17_004711_1.ausg",
                           "anna.berger@example.org|||Aussen|||Text|||" + (r.layout().root / "aussen.pdf").string());
                       job(r, "Rechnung_2024-05-17_004712_1.ausg",
                           "bernd.keller@example.org|||Umgebung|||Text|||/proc/self/environ");
                       job(r, "Mahnung_2024-05-17_004711_2.ausg",
                           "anna.berger@example.org|||Verweis|||Text|||C:\\XARV\\Formulare\\verweis.pdf");
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"Ausgang/quarantine"}},
                            {"Rechnung_2024-05-17_004712_1.ausg", {"Ausgang/quarantine"}},
                            {"Mahnung_2024-05-17_004711_2.ausg", {"Ausgang/quarantine"}}},
                 .mails = {},
                 .log = {"004711|Q|Anhang", "004711|Q|Anhang", "004712|Q|Anhang"},
                 .output = {"liegt außerhalb der zugeordneten Laufwerke", "Sterbefall_2024-05-17_004711_1.ausg - abgelehnt"},
                 .check =
                     [](const Root& r) {
                       // Nothing filed as sent, no copy of a foreign file.
                       for (const auto& e : fs::recursive_directory_iterator(r.cmail_dir() / "gesendet"))
                         EXPECT_FALSE(e.is_regular_file()) << e.path();
                     }});

  all.push_back({.name = "filed_attachment_copy_keeps_a_narrow_mode",
                 .setup =
                     [](const Root& r) {
                       // The source is readable by everyone. The filed copy is expected with 0640,
                       // so others lose the read bit.
                       fs::permissions(r.layout().c_drive / "XARV" / "Formulare" / "Sterbefall.pdf",
                                       static_cast<fs::perms>(0644));
                       job(r, "Sterbefall_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Sterbefall|||Text" + kPdf);
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"gesendet/004711/Sterbefall"}}},
                 .mails = {"anna.berger@example.org"},
                 .log = {"004711|M|anna.berger@example.org"},
                 .output = {},
                 .check =
                     [](const Root& r) {
                       const fs::path copy =
                           r.cmail_dir() / "gesendet" / "004711" / "Sterbefall" / "Sterbefall_2024-05-17_004711_1.pdf";
                       EXPECT_EQ(fs::status(copy).permissions(), static_cast<fs::perms>(0640));
                     }});

  all.push_back({.name = "line_break_in_an_attachment_name_forges_no_header",
                 .setup =
                     [](const Root& r) {
                       // The file name itself holds CR LF, so copying it into a header unchanged
                       // would start a new Bcc line.
                       write_bytes(r.layout().c_drive / "XARV" / "Formulare" / "Anlage\r\nBcc: boese@example.com.pdf",
                                   "%PDF-1.4 Anlage");
                       job(r, "Sterbefall_2024-05-17_004711_1.ausg",
                           "anna.berger@example.org|||Anlage|||Text|||C:\\XARV\\Formulare\\Anlage\r\nBcc: boese@example.com.pdf");
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"gesendet/004711/Sterbefall"}}},
                 .mails = {"anna.berger@example.org"},
                 .log = {"004711|M|anna.berger@example.org"},
                 .output = {},
                 .mail_check =
                     [](const std::vector<Received>& mails) {
                       ASSERT_EQ(mails.size(), 1u);
                       // CR and LF each come out as an underscore, so "Anlage\r\nBcc: ..." turns
                       // into "Anlage__Bcc: ...". This is the only mail, so no Bcc copy left.
                       EXPECT_EQ(mails[0].attachments, std::vector<std::string>{"Anlage__Bcc: boese@example.com.pdf"});
                     }});

  all.push_back({.name = "nul_in_subject_or_body_is_never_sent_cut_short",
                 .setup =
                     [](const Root& r) {
                       // Built with std::string and + '\0', since a literal would end at the NUL.
                       // Here the NUL sits in the body; in the next job it sits inside the
                       // subject.
                       job(r, "Sterbefall_2024-05-17_004711_1.ausg",
                           std::string("anna.berger@example.org|||Betreff|||Text") + '\0' + "Rest");
                       job(r, "Sterbefall_2024-05-17_004712_1.ausg",
                           std::string("bernd.keller@example.org|||Betr") + '\0' + "eff|||Text");
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"Ausgang/quarantine"}},
                            {"Sterbefall_2024-05-17_004712_1.ausg", {"Ausgang/quarantine"}}},
                 .mails = {},
                 .log = {"004711|Q|Feld Text enth", "004712|Q|Feld Betreff enth"},
                 .output = {"NUL-Zeichen; die Mail ginge gekürzt hinaus"}});

  // The 200000-byte body goes to failure and the 100000-byte one is sent. The output names only
  // its size, and no run of 5000 x's or y's may appear, so neither body is echoed.
  all.push_back({.name = "long_fields_are_checked_before_they_are_shown",
                 .setup =
                     [](const Root& r) {
                       job(r, "Sterbefall_2024-05-17_004711_1.ausg",
                           "anna.berger@example.org|||Riesig|||" + std::string(200000, 'x'));
                       job(r, "Sterbefall_2024-05-17_004712_1.ausg",
                           "bernd.keller@example.org|||Lang|||" + std::string(100000, 'y'));
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"Ausgang/failure"}},
                            {"Sterbefall_2024-05-17_004712_1.ausg", {"gesendet/004712/Sterbefall"}}},
                 .mails = {"bernd.keller@example.org"},
                 .log = {"004711|F|anna.berger@example.org", "004712|M|bernd.keller@example.org"},
                 .output = {"zu lang für den Mail-Client", "(100000 Bytes)"},
                 .absent = {std::string(5000, 'x'), std::string(5000, 'y')}});

  all.push_back({.name = "link_named_like_the_lock_is_never_followed",
                 .setup =
                     [](const Root& r) {
                       // The link points at a name at the data root that does not exist. Following
                       // it to create the lock would create that file.
                       fs::create_symlink(r.layout().root / "aussen.lock", r.outbox() / "Sterbefall_2024-05-17_004711_1.lock");
                       job(r, "Sterbefall_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Sterbefall|||Text");
                       job(r, "Sterbefall_2024-05-17_004712_1.ausg", "bernd.keller@example.org|||Sterbefall|||Text");
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"Ausgang/quarantine"}},
                            {"Sterbefall_2024-05-17_004712_1.ausg", {"gesendet/004712/Sterbefall"}}},
                 .mails = {"bernd.keller@example.org"},
                 .log = {"004711|Q|im Ausgang liegt unter dem Namen der Sperr", "004712|M|bernd.keller@example.org"},
                 .output = {"Verknüpfung?"},
                 .check =
                     [](const Root& r) {
                       // symlink_status looks at the path without following links, so this shows
                       // aussen.lock was never created.
                       EXPECT_FALSE(fs::exists(fs::symlink_status(r.layout().root / "aussen.lock")));
                       EXPECT_TRUE(fs::is_symlink(r.outbox() / "Sterbefall_2024-05-17_004711_1.lock"));
                     }});

  {
    // Case is copied into the vector and again by gtest. A shared string lets setup record the
    // damaged bytes and the copied check read them back.
    auto parameters = std::make_shared<std::string>();
    all.push_back({.name = "parameter_table_is_only_read_even_when_damaged",
                   .setup =
                       [=](const Root& r) {
                         const fs::path file = r.layout().c_drive / "XARV" / "MWSTDAT.DBF";
                         std::string bytes = read_text(file);
                         bytes[4] = 5;       // the header counts five records of one
                         bytes += "abc";     // and a torn one follows
                         write_bytes(file, bytes);
                         *parameters = bytes;
                         job(r, "Sterbefall_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Sterbefall|||Text");
                       },
                   .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"gesendet/004711/Sterbefall"}}},
                   .mails = {"anna.berger@example.org"},
                   .log = {"004711|M|anna.berger@example.org"},
                   .output = {"Parametertabelle (nur gelesen, nicht verändert)", "Kopf nennt 5 Sätze"},
                   .check =
                       [=](const Root& r) {
                         // Byte for byte the damaged file, so the run neither repaired nor rewrote
                         // it.
                         EXPECT_EQ(read_text(r.layout().c_drive / "XARV" / "MWSTDAT.DBF"), *parameters);
                       }});
  }

  all.push_back({.name = "line_break_in_a_recipient_forges_no_journal_line",
                 .setup =
                     [](const Root& r) {
                       // The recipient field holds CR LF and then text shaped like a journal line
                       // for another job, before the real subject and body fields.
                       job(r, "Sterbefall_2024-05-17_004711_1.ausg",
                           "anna.berger@example.org\r\n10:00:00 Gefälscht_2024-05-17_004711_1.ausg: gesendet - "
                           "anna.berger@example.org|||Sterbefall|||Text");
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"Ausgang/quarantine"}}},
                 .mails = {},
                 .log = {"004711|Q|Empf"},
                 .output = {"Empfänger enthält Steuerzeichen"},
                 .absent = {"\n10:00:00 Gefälscht"}});

  all.push_back({.name = "nul_in_the_data_path_stops_before_any_file_is_touched",
                 .setup =
                     [](const Root& r) {
                       // The log table starts empty, so an empty log after the run means no row
                       // was added.
                       empty_log_table(r);
                       fs::create_directories(r.layout().c_drive / "XARV" / "Leer");
                       // The patched value is 14 bytes: "C:\XARV\Leer", a NUL and a backslash,
                       // written over the start of the old path.
                       patch_datver(r, std::string("C:\\XARV\\Leer") + '\0' + "\\");
                       job(r, "Sterbefall_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Sterbefall|||Text");
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"Ausgang"}}},
                 .mails = {},
                 .log = {},
                 .output = {"Der Datenpfad DATVER in MWSTDAT.DBF enthält Steuerzeichen"},
                 .check =
                     [](const Root& r) {
                       EXPECT_TRUE(fs::is_directory(r.layout().c_drive / "XARV" / "Leer"));
                       // Leer stays empty, so nothing was written under the part of the path
                       // before the NUL.
                       EXPECT_TRUE(fs::is_empty(r.layout().c_drive / "XARV" / "Leer"));
                     },
                 .exit_code = 5});

  all.push_back({.name = "wrapped_connection_line_never_shows_the_password",
                 .setup =
                     [](const Root& r) {
                       const std::string crlf = "\r\n";
                       // The first line is 15 characters of "127.0.0.1.mail." plus 80 h's, 95 in
                       // all, over the 80-character limit the output names. The password is on the
                       // third line and must never be echoed.
                       write_bytes(r.cmail_dir() / "Verbindung.dat",
                                   "127.0.0.1.mail." + std::string(80, 'h') + crlf + "demo" + crlf + "Pass-Wort-4711" +
                                       crlf + "2525" + crlf + "versand@orvex-mail.de" + crlf + "buero@orvex-mail.de" + crlf);
                       job(r, "Sterbefall_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Sterbefall|||Text");
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"Ausgang"}}},
                 .mails = {},
                 .log = {},
                 .output = {"Zeile 1 ist länger als 80 Zeichen"},
                 .absent = {"Pass-Wort-4711"},
                 .exit_code = 1});

  all.push_back({.name = "whitelist_linked_to_a_device_is_not_read",
                 .setup =
                     [](const Root& r) {
                       fs::remove(r.cmail_dir() / "WhiteList.mad");
                       // Reading /dev/zero never ends, so the whitelist is refused as not a
                       // regular file. The run ends with exit code 1, and the job stays in the
                       // outbox.
                       fs::create_symlink("/dev/zero", r.cmail_dir() / "WhiteList.mad");
                       job(r, "Sterbefall_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Sterbefall|||Text");
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"Ausgang"}}},
                 .mails = {},
                 .log = {},
                 .output = {"WhiteList", "keine gewöhnliche Datei"},
                 .exit_code = 1});

  all.push_back({.name = "client_settings_file_that_is_a_pipe_is_not_waited_for",
                 .setup =
                     [](const Root& r) {
                       job(r, "Sterbefall_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Sterbefall|||Text");
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"gesendet/004711/Sterbefall"}}},
                 .mails = {"anna.berger@example.org"},
                 .log = {"004711|M|anna.berger@example.org"},
                 .output = {},
                 .check = [](const Root&) { ::unsetenv("CMAIL_CAFILE"); },
                 .after_install =
                     [](const Root& r) {
                       fs::remove(r.cmail_dir() / "cmail.conf");
                       // Opening a FIFO for reading waits until a writer appears, and none ever
                       // does here. The expected places show the run goes on and sends the job.
                       ASSERT_EQ(::mkfifo((r.cmail_dir() / "cmail.conf").c_str(), 0600), 0);
                       // The trust the file would have given comes from the environment instead.
                       ::setenv("CMAIL_CAFILE", orvex::testing::test_ca().ca_cert.c_str(), 1);
                     }});
  return all;
}

// Round three: the program's own state files and a job's companions as another program may
// have left them. Nothing waits on a pipe, nothing is read through a link, a bad line is named
// without its text, and what cannot be used quarantines one job with its reason, never the round.
void pipe_at(const fs::path& file) {
  // fs::remove returns false for a missing file without throwing, and mkfifo needs the name to be
  // free.
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
}

void link_at(const fs::path& file, const fs::path& target) {
  fs::remove(file);
  // The name is removed first, since create_symlink fails on a name that exists.
  fs::create_symlink(target, file);
}

std::vector<Case> round_three() {
  std::vector<Case> all;

  all.push_back({.name = "result_name_taken_by_a_pipe_or_a_folder_quarantines_that_job",
                 .setup =
                     [](const Root& r) {
                       job(r, "Sterbefall_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Pipe|||Text");
                       // A pipe and a folder take the result file names of two jobs. Only those
                       // two are quarantined, the third is sent, and the reason must never read as
                       // lack of space.
                       pipe_at(r.outbox() / "Sterbefall_2024-05-17_004711_1.result");
                       job(r, "Sterbefall_2024-05-17_004712_1.ausg", "bernd.keller@example.org|||Ordner|||Text");
                       fs::create_directories(r.outbox() / "Sterbefall_2024-05-17_004712_1.result");
                       job(r, "Sterbefall_2024-05-17_004713_1.ausg", "dora.lang@example.org|||Gut|||Text");
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"Ausgang/quarantine"}},
                            {"Sterbefall_2024-05-17_004712_1.ausg", {"Ausgang/quarantine"}},
                            {"Sterbefall_2024-05-17_004713_1.ausg", {"gesendet/004713/Sterbefall"}}},
                 .mails = {"dora.lang@example.org"},
                 .log = {"004711|Q|im Ausgang liegt unter dem Namen der Erg", "004712|Q|im Ausgang liegt unter dem Namen der Erg",
                         "004713|M|dora.lang@example.org"},
                 .output = {"Sterbefall_2024-05-17_004711_1.ausg - abgelehnt (im Ausgang liegt unter dem Namen der "
                            "Ergebnisdatei eine Pipe"},
                 .absent = {"Kein Platz", "kein Platz"}});

  all.push_back({.name = "state_files_that_are_pipes_are_never_waited_on",
                 .setup =
                     [](const Root& r) {
                       // All four state files are pipes. The run completes, and both the output
                       // and the postmaster mail name Wiederholung.dat.
                       pipe_at(r.cmail_dir() / "Wiederholung.dat");
                       pipe_at(r.cmail_dir() / "LOG_BREVOR.wartet");
                       pipe_at(r.cmail_dir() / "Fehlermail.wartet");
                       pipe_at(r.cmail_dir() / "Fehlermail.stand");
                       job(r, "Sterbefall_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Sterbefall|||Text");
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"gesendet/004711/Sterbefall"}}},
                 .mails = {"anna.berger@example.org"},
                 .log = {"004711|M|anna.berger@example.org"},
                 .output = {"Wiederholung.dat wird nicht gelesen (keine gewöhnliche Datei"},
                 .postmaster = {"Wiederholung.dat wird nicht gelesen"}});

  all.push_back({.name = "state_files_linked_to_the_connection_data_show_no_secret",
                 .setup =
                     [](const Root& r) {
                       // Two state files link to the connection data and one links to /dev/zero.
                       link_at(r.cmail_dir() / "Wiederholung.dat", r.cmail_dir() / "Verbindung.dat");
                       link_at(r.cmail_dir() / "Fehlermail.wartet", r.cmail_dir() / "Verbindung.dat");
                       link_at(r.cmail_dir() / "LOG_BREVOR.wartet", "/dev/zero");
                       job(r, "Sterbefall_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Sterbefall|||Text");
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"gesendet/004711/Sterbefall"}}},
                 .mails = {"anna.berger@example.org"},
                 .log = {"004711|M|anna.berger@example.org"},
                 .output = {"Wiederholung.dat wird nicht gelesen (eine Verknüpfung, keine Datei)"},
                 .check =
                     [](const Root& r) {
                       EXPECT_TRUE(fs::is_symlink(r.cmail_dir() / "LOG_BREVOR.wartet"));
                       // The connection data does hold "geheim", so the absent and mail checks
                       // test something real.
                       EXPECT_TRUE(has(read_text(r.cmail_dir() / "Verbindung.dat"), "geheim"));
                     },
                 .postmaster = {"Wiederholung.dat wird nicht gelesen"},
                 .absent = {"geheim"},
                 .mail_check =
                     [](const std::vector<Received>& mails) {
                       for (const Received& m : mails) EXPECT_FALSE(has(m.body, "geheim")) << m.body;
                     }});

  all.push_back({.name = "bad_lines_of_the_retry_settings_are_named_without_their_text",
                 .setup =
                     [](const Root& r) {
                       write_bytes(r.cmail_dir() / "Wiederholung.dat",
                                   "erste_wartezeit = 5\r\nPasswort-4711\r\nzweites = Geheimnis\r\n");
                       job(r, "Sterbefall_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Sterbefall|||Text");
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"gesendet/004711/Sterbefall"}}},
                 .mails = {"anna.berger@example.org"},
                 .log = {"004711|M|anna.berger@example.org"},
                 .output = {"Wiederholung.dat: Zeile 2 ist keine Zeile", "Wiederholung.dat: Zeile 3 nennt keine"},
                 .postmaster = {"Zeile 2"},
                 .absent = {"Passwort-4711", "Geheimnis"}});

  all.push_back({.name = "a_huge_retry_settings_file_is_not_read",
                 .setup =
                     [](const Root& r) {
                       std::string lines;
                       // Each line is 21 bytes, so 30000 lines make 630000 bytes, far over the
                       // 65536-byte limit. The file is ignored and the job still goes out.
                       for (int i = 0; i < 30000; ++i) lines += "erste_wartezeit = 5\r\n";
                       write_bytes(r.cmail_dir() / "Wiederholung.dat", lines);
                       job(r, "Sterbefall_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Sterbefall|||Text");
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"gesendet/004711/Sterbefall"}}},
                 .mails = {"anna.berger@example.org"},
                 .log = {"004711|M|anna.berger@example.org"},
                 .output = {"Wiederholung.dat wird nicht gelesen (größer als 65536 Bytes)"}});

  all.push_back({.name = "the_programs_own_files_are_never_attached",
                 .setup =
                     [](const Root& r) {
                       // The connection data in the program's own folder, given by its Windows
                       // path.
                       job(r, "Sterbefall_2024-05-17_004711_1.ausg",
                           "anna.berger@example.org|||Anhang|||Text|||C:\\XARV\\CMail\\Verbindung.dat");
                       // A link in the form folder to the log table, so the program's own file is
                       // reached only by following it.
                       fs::create_symlink(r.cmail_dir() / "LOG_BREVOR.DBF",
                                          r.layout().c_drive / "XARV" / "Formulare" / "protokoll.pdf");
                       job(r, "Sterbefall_2024-05-17_004712_1.ausg",
                           "bernd.keller@example.org|||Anhang|||Text|||C:\\XARV\\Formulare\\protokoll.pdf");
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"Ausgang/quarantine"}},
                            {"Sterbefall_2024-05-17_004712_1.ausg", {"Ausgang/quarantine"}}},
                 .mails = {},
                 .log = {"004711|Q|Anhang", "004712|Q|Anhang"},
                 .output = {"liegt im Arbeitsordner des Programms"}});

  all.push_back({.name = "retry_times_out_of_range_or_too_far_ahead_count_as_due",
                 .setup =
                     [](const Root& r) {
                       // 365 × 24 × 3600 = 31536000 seconds after now.
                       const auto year_ahead = std::to_string(std::time(nullptr) + 365 * 24 * 3600);
                       // Each .wait file holds versuche, erster and naechster. The first job's
                       // times lie a year ahead and the other two hold extreme values, yet every
                       // job is sent in this run.
                       const std::pair<const char*, std::string> waits[] = {
                           {"004711", "versuche=1\nerster=" + year_ahead + "\nnaechster=" + year_ahead + "\n"},
                           {"004712", "versuche=1\nerster=5\nnaechster=9223372036854775807\n"},
                           {"004713", "versuche=1\nerster=-9223372036854775808\nnaechster=5\n"}};
                       const char* to[] = {"anna.berger@example.org", "bernd.keller@example.org", "dora.lang@example.org"};
                       for (int i = 0; i < 3; ++i) {
                         // The same stem names both the job file and its .wait file.
                         const std::string stem = std::string("Sterbefall_2024-05-17_") + waits[i].first + "_1";
                         job(r, stem + ".ausg", std::string(to[i]) + "|||Wartezeit|||Text");
                         write_bytes(r.outbox() / (stem + ".wait"), waits[i].second);
                       }
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"gesendet/004711/Sterbefall"}},
                            {"Sterbefall_2024-05-17_004712_1.ausg", {"gesendet/004712/Sterbefall"}},
                            {"Sterbefall_2024-05-17_004713_1.ausg", {"gesendet/004713/Sterbefall"}}},
                 .mails = {"anna.berger@example.org", "bernd.keller@example.org", "dora.lang@example.org"},
                 .log = {"004711|M|anna.berger@example.org", "004712|M|bernd.keller@example.org",
                         "004713|M|dora.lang@example.org"},
                 .output = {},
                 .absent = {"runtime error"}});

  all.push_back({.name = "an_oversized_kept_error_mail_with_a_nul_goes_bounded",
                 .setup =
                     [](const Root& r) {
                       using namespace std::string_literals;
                       // The s suffix keeps the embedded NULs. The file holds text, a NUL, CR LF,
                       // more text, another NUL and 200000 x's.
                       write_bytes(r.cmail_dir() / "Fehlermail.wartet",
                                   "F E H L E R\0versteckt\r\nA C H T U N G\0"s + std::string(200000, 'x'));
                       job(r, "Sterbefall_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Sterbefall|||Text");
                     },
                 .places = {{"Sterbefall_2024-05-17_004711_1.ausg", {"gesendet/004711/Sterbefall"}}},
                 .mails = {"anna.berger@example.org"},
                 .log = {"004711|M|anna.berger@example.org"},
                 .output = {},
                 .check = [](const Root& r) { EXPECT_FALSE(fs::exists(r.cmail_dir() / "Fehlermail.wartet")); },
                 .postmaster = {"Frühere Meldung vom "},
                 .absent = {"Argument list too long"},
                 .mail_check =
                     [](const std::vector<Received>& mails) {
                       const auto pm = std::find_if(mails.begin(), mails.end(), [](const Received& m) {
                         return std::find(m.rcpt_tos.begin(), m.rcpt_tos.end(), kPostmaster) != m.rcpt_tos.end();
                       });
                       ASSERT_NE(pm, mails.end());
                       // The subject comes from the text before CR LF, with its NUL shown as a
                       // space: "F E H L E R\0versteckt" becomes "F E H L E R versteckt".
                       EXPECT_EQ(pm->subject.rfind("F E H L E R versteckt (Meldung vom ", 0), 0u) << pm->subject;
                     }});
  return all;
}

class HostileRoundThree : public ::testing::TestWithParam<Case> {};

TEST_P(HostileRoundThree, NothingWaitsNothingLeaksAndOneJobAtMostIsHeldBack) { run_case(GetParam()); }

// The third argument names each instance after Case::name. gtest needs those names to be unique
// and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HostileRoundThree, ::testing::ValuesIn(round_three()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

class HostileRoundTwo : public ::testing::TestWithParam<Case> {};

TEST_P(HostileRoundTwo, EveryJobEndsInOnePlaceAndEveryProblemIsNamed) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, HostileRoundTwo, ::testing::ValuesIn(round_two()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The client must write its result under exactly the bytes it was given in -results:.
// Enable once cmail keeps such a path byte for byte (today it waits in vain and stops the round).
Case name_not_utf8() {
  return {"job_name_not_valid_utf8",
                 [](const Root& r) {
                   // The job name holds the byte 0xF6 on its own, which is not valid UTF-8. The
                   // same bytes name the expected sent folder.
                   demo::write_job(r.layout(), "F\xF6rm_2024-05-17_004711_1.ausg", "anna.berger@example.org|||Form|||Text");
                   job(r, "Sterbefall_2024-05-17_004712_1.ausg", "bernd.keller@example.org|||Sterbefall|||Text");
                 },
                 {{"F\xF6rm_2024-05-17_004711_1.ausg", {"gesendet/004711/F\xF6rm"}},
                  {"Sterbefall_2024-05-17_004712_1.ausg", {"gesendet/004712/Sterbefall"}}},
                 {"anna.berger@example.org", "bernd.keller@example.org"},
                 {"004711|M|anna.berger@example.org", "004712|M|bernd.keller@example.org"},
                 {}};
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// name_not_utf8 runs as a plain test rather than as a parameter of Hostile.
TEST(HostileName, AJobNameThatIsNotUtf8IsSentOnceAndFiled) { run_case(name_not_utf8()); }

}  // namespace
}  // namespace orvex::e2e
