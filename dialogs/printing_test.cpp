/*
 * Exercises the printing calls against a PDF file set through print::set_pdf_output, and against
 * text-port files or commands given through lpt1_target and lpt_targets. PDFs are read back with
 * pdftotext, as page lines by pdf_pages and as word positions by page_words. This lets tests check
 * both the content and the placement in points against rows and columns in tenths of a millimetre.
 * The fixture records every message box and answers it, so reported problems can be counted and
 * read.
 */
#include "dialogs/printing.h"

#include <QPrinterInfo>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/gui/boxes.h"
#include "platform/print/printer.h"
#include "platform/print/text_port.h"
#include "testing/file_bytes.h"
#include "testing/pdf_text.h"
#include "testing/gui_support.h"
#include "testing/temp_dir.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

using orvex::testing::read_bytes;

// The pages of a PDF as pdftotext lays them out; each page's lines without trailing blanks.
std::vector<std::vector<std::string>> pdf_pages(const fs::path& pdf) {
  const std::string text = testing::pdf_text(pdf);
  EXPECT_FALSE(text.empty()) << pdf;
  std::vector<std::vector<std::string>> pages(1);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Each form feed ends a page, and one line may hold several.
    for (std::size_t ff; (ff = line.find('\f')) != std::string::npos;) {
      pages.back().push_back(line.substr(0, ff));
      pages.emplace_back();
      line.erase(0, ff + 1);
    }
    pages.back().push_back(line);
  }
  // Trailing blanks and empty lines are trimmed on each page, then empty pages at the end are
  // dropped, such as the one after the final form feed.
  for (auto& page : pages) {
    // An all-blank line yields npos + 1, which is 0, so the line is emptied entirely.
    for (auto& l : page) l.erase(l.find_last_not_of(' ') + 1);
    while (!page.empty() && page.back().empty()) page.pop_back();
  }
  while (!pages.empty() && pages.back().empty()) pages.pop_back();
  return pages;
}

// Where pdftotext finds each word on the first page, in points from the paper's top left.
struct WordBox {
  double x = 0, y = 0;
};
std::map<std::string, WordBox> page_words(const fs::path& pdf, int page = 1) {
  const fs::path html = pdf.string() + ".html";
  const std::string p = std::to_string(page);
  const std::string cmd = "pdftotext -bbox -f " + p + " -l " + p + " '" + pdf.string() + "' '" + html.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::map<std::string, WordBox> words;
  const std::string text = read_bytes(html);
  // <word xMin="90.80" yMin="57.09" xMax="..." yMax="...">Links</word>
  const auto attribute = [&text](std::size_t from, const std::string& name) {
    // Reads the named attribute of the word tag that starts at from.
    const std::size_t at = text.find(name + "=\"", from) + name.size() + 2;
    return std::stod(text.substr(at, text.find('"', at) - at));
  };
  for (std::size_t at = 0; (at = text.find("<word ", at)) != std::string::npos;) {
    const std::size_t open_end = text.find('>', at) + 1;
    const std::size_t close = text.find("</word>", open_end);
    // Words are keyed by their text, so a repeated word keeps the box of its last occurrence.
    words[text.substr(open_end, close - open_end)] = {attribute(at, "xMin"), attribute(at, "yMin")};
    at = close;
  }
  return words;
}

// 72 points per inch divided by 254 tenths of a millimetre per inch.
constexpr double kPointsPerTenth = 72.0 / 254.0;

std::vector<std::string> non_empty(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (!l.empty()) out.push_back(l);
  return out;
}

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "Zeile " + std::to_string(i) + "\r\n";
  return text;
}

struct Printing : ::testing::Test {
  orvex::testing::TempDir dir;
  App app;
  std::vector<std::string> boxes;
  void SetUp() override {
    print::set_pdf_output(dir / "druck.pdf");
    gui::set_box_answerer([this](const gui::BoxRequest& r) {
      boxes.push_back(r.text);
      // Every box is recorded. Alerts are answered 2, which Drucker_an takes as "Abbrechen"; all
      // other boxes are answered 1.
      return r.kind == gui::BoxKind::Alert ? 2 : 1;
    });
  }
  void TearDown() override {
    print::set_pdf_output({});
    gui::set_box_answerer({});
  }
  fs::path pdf() const { return dir / "druck.pdf"; }
};

TEST_F(Printing, MemoOnTheGraphicPrinterFills63RowsThenGoesOnAtRow2) {
  app.cLPT = "LPTA";
  app.nZei = 2;
  app.nSpa = 10;
  ASSERT_TRUE(Drucker_anW(app, 2));
  EXPECT_EQ(MemoDruck(app, app.oPrinterPS.get(), app.oFont.get(), numbered_lines(130), 1, {"10.COURIER NEW"}), ".");
  // Rows 3 to 65 on the first page; after a break the line goes on row 2: 64 lines a page.
  EXPECT_EQ(app.nZei, 130 - 63 - 64 + 1);
  Drucker_aus(app);
  EXPECT_EQ(app.oPrinterPS, nullptr);
  EXPECT_EQ(app.cLPTSCR, "S");

  const auto pages = pdf_pages(pdf());
  ASSERT_EQ(pages.size(), 3u) << testing::pdf_text(pdf());
  const auto first = non_empty(pages[0]), second = non_empty(pages[1]), third = non_empty(pages[2]);
  ASSERT_EQ(first.size(), 63u);
  EXPECT_EQ(first.front(), "Zeile 1");
  EXPECT_EQ(first.back(), "Zeile 63");
  ASSERT_EQ(second.size(), 64u);
  EXPECT_EQ(second.front(), "Zeile 64");
  EXPECT_EQ(second.back(), "Zeile 127");
  EXPECT_EQ(third, (std::vector<std::string>{"Zeile 128", "Zeile 129", "Zeile 130"}));
  // Row 3 on the first page, row 2 after the break: one 4.2-mm row higher, same column.
  auto one = page_words(pdf(), 1), two = page_words(pdf(), 2);
  // Row 3 minus row 2 is one 42-tenth row step, about 11.9 points.
  EXPECT_NEAR(one["1"].y - two["64"].y, 42 * kPointsPerTenth, 0.5);
  EXPECT_NEAR(one["Zeile"].x, two["Zeile"].x, 0.5);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Printing, SageKeepsRowsAndColumns) {
  app.cLPT = "LPTA";
  ASSERT_TRUE(Drucker_anW(app, 2));
  EXPECT_TRUE(app.lSeiteLeer);
  Sage(app, 5, 10, std::string("Links"));
  EXPECT_FALSE(app.lSeiteLeer);
  EXPECT_EQ(app.nZei, 5);
  // Five characters of 10-point Courier are 10.6 mm: the column moves on by four 2.5-mm steps.
  EXPECT_EQ(app.nSpa, 14);
  Sage(app, 5, 50, 12.5);
  Sage(app, 7, 10, std::chrono::year_month_day{std::chrono::year{2024}, std::chrono::month{12}, std::chrono::day{9}});
  Sage(app, 9, 10, std::string("Eins\r\nZwei"));  // a text with a line break goes as a memo
  NeueSeite(app);
  Sage(app, 3, 10, std::string("Seite 2"));
  Drucker_aus(app);

  const auto pages = pdf_pages(pdf());
  ASSERT_EQ(pages.size(), 2u);
  const auto first = non_empty(pages[0]);
  ASSERT_EQ(first.size(), 4u);
  EXPECT_NE(first[0].find("Links"), std::string::npos) << first[0];
  EXPECT_NE(first[0].find("12.5"), std::string::npos) << first[0];
  // Forty columns of 2.5 mm between the two values of row 5, two rows of 4.2 mm down to the date.
  auto words = page_words(pdf());
  ASSERT_EQ(words.count("Links") + words.count("12.5") + words.count("09.12.24"), 3u);
  EXPECT_NEAR(words["12.5"].x - words["Links"].x, 40 * 25 * kPointsPerTenth, 1.0);
  EXPECT_NEAR(words["12.5"].y, words["Links"].y, 0.5);
  EXPECT_NEAR(words["09.12.24"].y - words["Links"].y, 2 * 42 * kPointsPerTenth, 1.0);
  EXPECT_NEAR(words["09.12.24"].x, words["Links"].x, 0.5);
  // Column 10 of row 5: the margin twice (the space's origin and L) plus ten columns.
  const print::PaperSize a4{2100, 2970, 35, 35, 2065, 2935};
  // (35 + 35 + 10 × 25) tenths is 320 tenths, about 90.7 points.
  EXPECT_NEAR(words["Links"].x, (a4.left + a4.left + 10 * 25) * kPointsPerTenth, 1.0);
  EXPECT_EQ(first[1].substr(first[1].find_first_not_of(' ')), "09.12.24");
  // The memo from row 9 prints Eins and Zwei on rows 10 and 11, the third and fourth non-empty
  // lines.
  EXPECT_EQ(first[2].substr(first[2].find_first_not_of(' ')), "Eins");
  EXPECT_EQ(first[3].substr(first[3].find_first_not_of(' ')), "Zwei");
  // Seite 2 stands alone on the page that NeueSeite began.
  EXPECT_EQ(non_empty(pages[1]).size(), 1u);
}

TEST_F(Printing, APageAlsoBreaksWhereThePaperEnds) {
  app.cLPT = "LPTA";
  app.nPPZ = 60;  // 6-mm rows: A4 holds fewer than 65
  app.nZei = 2;
  app.nSpa = 10;
  ASSERT_TRUE(Drucker_anW(app, 2));
  const print::PaperSize paper = app.oPrinterPS->paper();
  MemoDruck(app, app.oPrinterPS.get(), nullptr, numbered_lines(70), 1, {"10.COURIER NEW"});
  Drucker_aus(app);
  const auto pages = pdf_pages(pdf());
  ASSERT_EQ(pages.size(), 2u);
  // The number of 60-tenth rows that fit the printable height.
  const std::size_t rows_on_paper = static_cast<std::size_t>((paper.top - paper.bottom) / 60);
  EXPECT_LT(non_empty(pages[0]).size(), 63u);
  // Page 1 stops short of row 65, but since it starts at row 3 it fills nearly every row the paper
  // holds.
  EXPECT_GE(non_empty(pages[0]).size(), rows_on_paper - 3);
  EXPECT_EQ(non_empty(pages[0]).size() + non_empty(pages[1]).size(), 70u);
}

TEST_F(Printing, FontNumbersBeyondTheListAndUnprintableValuesFallBack) {
  app.cLPT = "LPTA";
  ASSERT_TRUE(Drucker_anW(app, 2));
  app.nZei = 3;
  app.nSpa = 10;
  // Font 9 against a one-entry list falls back to that entry. A single line advances no row, so dy
  // is 0.
  const auto [dx, dy] = FdrG(app, app.oPrinterPS.get(), nullptr, "Text", 9, {"10.COURIER NEW"});
  EXPECT_GT(dx, 0);
  EXPECT_EQ(dy, 0);
  // Font 4 of an empty list comes from the built-in fonts.
  EXPECT_NO_THROW(FdrG(app, app.oPrinterPS.get(), nullptr, "Fett", 4, {}));
  // A monostate value prints as empty text, and Sage still succeeds.
  EXPECT_TRUE(Sage(app, 5, 10, std::monostate{}));
  Drucker_aus(app);
  EXPECT_NE(non_empty(pdf_pages(pdf())[0]).front().find("Text"), std::string::npos);
}

TEST_F(Printing, ModeOneOpensNoGraphicJobAndItsEndTakesTheTextPath) {
  app.cLPT = "LPTA";
  app.lpt1_target = (dir / "lpt.txt").string();
  EXPECT_TRUE(Drucker_anW(app, 1));
  EXPECT_EQ(app.oPrinterPS, nullptr);
  // LPTA with no graphic job: Sage's text path requires a non-graphic port, so nothing is printed.
  Sage(app, 2, 2, std::string("nirgends"));  // the device shows on the (absent) screen
  // Forcing a page with output shows that Drucker_aus, without a presentation space, runs the text
  // branch, which marks the page empty again.
  app.lSeiteLeer = false;
  EXPECT_TRUE(Drucker_aus(app));
  EXPECT_TRUE(app.lSeiteLeer);
  EXPECT_EQ(app.cLPTSCR, "P");  // only a graphic job's end sets "S"
  EXPECT_FALSE(fs::exists(pdf()));
  EXPECT_FALSE(fs::exists(dir / "lpt.txt"));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Printing, WithoutAPrinterTheOperatorIsTold) {
  // Meaningful only where no default printer exists. The PDF output is then cleared so PrinterPS
  // must look for a real printer.
  if (!QPrinterInfo::defaultPrinter().isNull()) GTEST_SKIP() << "this machine has a printer";
  print::set_pdf_output({});
  app.cLPT = "LPTA";
  EXPECT_FALSE(Drucker_anW(app, 2));
  EXPECT_EQ(app.oPrinterPS, nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("kein Standarddrucker"), std::string::npos) << boxes[0];
  // Drucker_aus still returns true with no job open.
  EXPECT_TRUE(Drucker_aus(app));
}

TEST_F(Printing, TextPortGetsFormFeedsOnlyAtNewPagesAndTheJobsEnd) {
  const fs::path port = dir / "lpt.txt";
  app.cLPT = "LPT2";
  app.lpt_targets["LPT2"] = port.string();
  ASSERT_TRUE(Drucker_anW(app, 2));
  Sage(app, 1, 5, std::string("Kopf"));
  Sage(app, 3, 0, 12.5);
  NeueSeite(app);
  NeueSeite(app);  // an empty page is not ejected again
  Sage(app, 2, 0, std::string("Seite 2"));
  Drucker_aus(app);
  // Row 1, column 5 gives one CR LF and five blanks; row 3 adds two more CR LFs. The first
  // NeueSeite adds a form feed and the second adds none. Page 2, row 2 gives two CR LFs, and
  // Drucker_aus adds the final form feed.
  EXPECT_EQ(read_bytes(port), "\r\n     Kopf\r\n\r\n12.5\f\r\n\r\nSeite 2\f");

  // A job with nothing printed sends nothing; the next job is appended.
  ASSERT_TRUE(Drucker_anW(app, 2));
  Drucker_aus(app);
  ASSERT_TRUE(Drucker_anW(app, 2));
  app.nZei = 2;
  app.nSpa = 10;
  MemoDruck(app, nullptr, nullptr, numbered_lines(70), 1, {"10.COURIER NEW"});
  Drucker_aus(app);
  // Skips the first job's bytes so that only the memo job is examined.
  const std::string job = read_bytes(port).substr(std::string("\r\n     Kopf\r\n\r\n12.5\f\r\n\r\nSeite 2\f").size());
  const auto first_page = job.substr(0, job.find('\f'));
  // The memo starts at row 3 and column 10: three CR LFs, ten blanks and the seven characters of
  // Zeile 1.
  EXPECT_EQ(first_page.substr(0, 3 * 2 + 10 + 7), "\r\n\r\n\r\n          Zeile 1");
  EXPECT_NE(first_page.find("Zeile 63"), std::string::npos);
  EXPECT_EQ(first_page.find("Zeile 64"), std::string::npos);
  // After the break, the next line is at row 2: two CR LFs, ten blanks, then Zeile 64.
  EXPECT_EQ(job.substr(job.find('\f') + 1, 2 * 2 + 10 + 8), "\r\n\r\n          Zeile 64");
  // One form feed comes from the page break after row 65 and one from Drucker_aus.
  EXPECT_EQ(std::count(job.begin(), job.end(), '\f'), 2);
  EXPECT_EQ(job.back(), '\f');
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Printing, TextPortThroughACommand) {
  const fs::path out = dir / "gedruckt.txt";
  const fs::path script = dir / "drucke";
  // The script copies the file named by its last argument to out, so the job's bytes arrive there
  // when the port runs the command with its extra options.
  std::ofstream(script) << "#!/bin/sh\nfor last; do :; done\ncat \"$last\" > " << out.string() << "\n";
  fs::permissions(script, fs::perms::owner_all);
  app.lpt1_target = script.string() + " -d Kyocera";
  ASSERT_TRUE(Drucker_anW(app, 2));
  Sage(app, 0, 0, std::string("Hallo"));
  Drucker_aus(app);
  EXPECT_EQ(read_bytes(out), "Hallo\f");

  // Drops the first port so the next job is made for the new target.
  app.oTextPort.reset();
  // A command that fails: opening succeeds, and the failure is reported once when the job ends.
  app.lpt1_target = "/bin/false";
  ASSERT_TRUE(Drucker_anW(app, 2));
  Sage(app, 0, 0, std::string("Hallo"));
  Drucker_aus(app);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("ist fehlgeschlagen"), std::string::npos) << boxes[0];
}

TEST_F(Printing, TextPortNotReadyAsksAndCanBeGivenUp) {
  app.lpt1_target = (dir / "gibt-es-nicht" / "lpt").string();
  // The missing directory makes the port not ready, and the alert's answer of 2 gives up.
  EXPECT_FALSE(Drucker_an(app, 2));  // the answerer says "Abbrechen"
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Drucker ist nicht bereit\r\n", 0), 0u) << boxes[0];
  boxes.clear();
  // Drucker_anW asks nothing and reports the port's reason once.
  EXPECT_FALSE(Drucker_anW(app, 2));  // no question, but a message
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("gibt es nicht"), std::string::npos) << boxes[0];
}

TEST_F(Printing, EachPortPrintsWhereItIsMappedAndAnUnmappedOneIsRefused) {
  const fs::path lpt1 = dir / "lpt1.txt", lpt2 = dir / "lpt2.txt", lpt3 = dir / "lpt3.txt";
  app.lpt1_target = lpt1.string();
  app.lpt_targets = {{"LPT2", lpt2.string()}, {"LPT3", lpt3.string()}};
  struct Case {
    const char* port;
    fs::path file;  // empty: refused
  } cases[] = {{"LPT1", lpt1}, {"LPT2", lpt2}, {"lpt3", lpt3}, {"LPT4", {}}, {"LPTX", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    boxes.clear();
    app.cLPT = c.port;
    const bool opened = Drucker_an(app, 2);
    // Sage and Drucker_aus also run after a refusal and must leave every file untouched.
    Sage(app, 0, 0, std::string(c.port));
    Drucker_aus(app);
    if (!c.file.empty()) {
      EXPECT_TRUE(opened);
      EXPECT_EQ(read_bytes(c.file), std::string(c.port) + "\f");
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    EXPECT_FALSE(opened);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Der Druckeranschluss " + std::string(c.port) + " ist keinem Drucker zugeordnet (Start mit --lpt " +
                            c.port + "=PFAD|BEFEHL). Es wird nichts gedruckt.");
  }
  // None of the refused ports' output reached a mapped file.
  for (const fs::path& f : {lpt1, lpt2, lpt3}) EXPECT_EQ(read_bytes(f).find("LPT4"), std::string::npos);
  // A mapping of LPT1 itself wins over --lpt1.
  app.cLPT = "LPT1";
  app.lpt_targets["LPT1"] = lpt3.string();
  ASSERT_TRUE(Drucker_an(app, 2));
  Sage(app, 0, 0, std::string("eins"));
  Drucker_aus(app);
  // The LPT3 file already held the earlier lpt3 job, and the new job is appended.
  EXPECT_EQ(read_bytes(lpt3), "lpt3\feins\f");
}

TEST_F(Printing, TheTextPortGetsCodePage850) {
  const fs::path port = dir / "lpt.txt";
  app.lpt1_target = port.string();
  ASSERT_TRUE(Drucker_anW(app, 2));
  // Column 2 gives two blanks, and the 15 characters leave the next position at column 17.
  Sage(app, 0, 2, std::string("Grüße äöü ÄÖÜ ß"));
  // From column 17, three blanks reach column 20.
  Sage(app, 0, 20, std::string("€ ½"));  // no euro sign in 850: "?"
  Sage(app, 1, 3, std::string("x"));
  Drucker_aus(app);
  // Row 1 after row 0 adds one CR LF, then three blanks reach column 3, and the job ends with a
  // form feed.
  EXPECT_EQ(read_bytes(port), "  Gr\x81\xE1" "e \x84\x94\x81 \x8E\x99\x9A \xE1   ? \xAB\r\n   x\f");
}

}  // namespace
}  // namespace orvex
