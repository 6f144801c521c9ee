/*
 * Checks that receipt HTML is written to a temporary file, printed to PDF by a headless browser
 * and opened, with the HTML file itself as the fallback. Shell scripts stand in for browsers and
 * for the opener; they leave their arguments in files under the test's root, and the tests read
 * those to see what ran. The search path, temporary folder, opener and clock are all injected
 * through settings(). Since the clock stands still, the expected file names are known in advance.
 */
#include "kavdron_desktop_core/commands/receipt_pdf.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/runtime/runtime.hpp"

namespace {

namespace pdf = kavdron_desktop_core::commands::receipt_pdf;
namespace fs = std::filesystem;
namespace rt = platform::rt;
using namespace std::chrono_literals;

// A missing file reads as an empty string, so existence needs its own check.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_script(const fs::path& p, const std::string& body) {
  // The stream is a temporary and closes here; Linux refuses to execute a file that is still open
  // for writing.
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
}

// A temporary folder with a bin/ for scripts and tmp/ as the temporary folder.
struct PdfFixture : ::testing::Test {
  fs::path root;
  fs::path bin;
  fs::path tmp;
  // Stands at 1766700000123 ms after the epoch, the number that html_file() and pdf_file() expect
  // in the names.
  rt::ManualClock clock{std::chrono::system_clock::time_point(1766700000123ms)};

  void SetUp() override {
    char pattern[] = "/tmp/kv_pdf_test_XXXXXX";
    root = ::mkdtemp(pattern);
    bin = root / "bin";
    tmp = root / "tmp";
    fs::create_directories(bin);
    fs::create_directories(tmp);
    opener(0);
  }
  void TearDown() override { fs::remove_all(root); }

  // A browser that records its arguments, then writes the PDF (or not) and exits with `code`.
  void browser(const std::string& name, bool writes_pdf, int code = 0, const std::string& before = "") {
    // printf repeats its format for each argument, giving one per line. The text in before runs
    // ahead of this, so a script can be made to hang first.
    std::string body = before + "printf '%s\\n' \"$@\" > '" + (root / (name + ".args")).string() + "'\n";
    // The script finds its output path by stripping "--print-to-pdf=" from the matching argument.
    // "--print-to-pdf-no-header" doesn't match, as it has no "=" in that place.
    if (writes_pdf)
      body += "for a; do case \"$a\" in --print-to-pdf=*) printf '%%PDF-1.4 fake' > \"${a#--print-to-pdf=}\";; esac; done\n";
    body += "exit " + std::to_string(code) + "\n";
    write_script(bin / name, body);
  }
  // Appends rather than overwrites, so opening twice would leave two lines and fail the
  // comparisons.
  void opener(int code) {
    write_script(bin / "opener", "printf '%s\\n' \"$1\" >> '" + (root / "opened").string() + "'\nexit " +
                                     std::to_string(code) + "\n");
  }
  std::vector<std::string> lines(const fs::path& p) const {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  pdf::PdfSettings settings() const {
    pdf::PdfSettings s;
    // Only bin/ can supply a browser, so one installed on the machine isn't picked up. The second
    // entry shows that a missing folder in the path does no harm.
    s.search_path = bin.string() + ":/nonexistent";
    s.temp_dir = tmp;
    s.opener = {"opener"};
    s.clock = clock.clocks().wall;
    return s;
  }
  platform::Result<std::string, std::string> run(const std::string& html, const pdf::PdfSettings& s) {
    return rt::block_on(pdf::html_to_pdf(html, s));
  }
  fs::path html_file() const { return tmp / "kavdron_receipt_1766700000123.html"; }
  fs::path pdf_file() const { return tmp / "kavdron_receipt_1766700000123.pdf"; }
};

TEST_F(PdfFixture, OnlyTheFirstBrowserFoundRunsAndItsPdfIsOpened) {
  browser("chromium", true);
  browser("brave-browser", true);
  auto r = run("<p>Receipt</p>", settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, pdf_file().string());
  EXPECT_EQ(lines(root / "chromium.args"), pdf::browser_args(pdf_file(), html_file()));
  EXPECT_EQ(pdf::browser_args(pdf_file(), html_file()),
            (std::vector<std::string>{"--headless", "--disable-gpu", "--no-sandbox",
                                      "--run-all-compositor-stages-before-draw", "--print-to-pdf-no-header",
                                      "--print-to-pdf=" + pdf_file().string(), "file://" + html_file().string()}));
  EXPECT_FALSE(fs::exists(root / "brave-browser.args"));
  // After a successful print the HTML file has served its purpose and must be gone; only the PDF
  // is left to open.
  EXPECT_FALSE(fs::exists(html_file()));
  EXPECT_EQ(read(pdf_file()), "%PDF-1.4 fake");
  EXPECT_EQ(lines(root / "opened"), std::vector<std::string>{pdf_file().string()});
}

TEST_F(PdfFixture, WithoutAPdfTheHtmlFileIsKeptAndOpened) {
  struct Case {
    const char* name;
    std::function<void(PdfFixture&)> setup;
  } cases[] = {
      {"no browser", [](PdfFixture&) {}},
      {"exit 0 without a PDF", [](PdfFixture& f) { f.browser("google-chrome", false); }},
      {"exit 3", [](PdfFixture& f) {
         // A working chromium is present too, but the first browser found has failed and no second
         // one is tried. The missing chromium.args below proves it.
         f.browser("google-chrome", false, 3);
         f.browser("chromium", true);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case. The clock doesn't move, so a leftover receipt would occupy the
    // expected name and push the next call to another one.
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    fs::remove(bin / "google-chrome");
    fs::remove(bin / "chromium");
    fs::remove(root / "opened");
    c.setup(*this);
    auto r = run("", settings());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, html_file().string());
    EXPECT_TRUE(fs::exists(html_file()));
    // An empty receipt is still written and opened as a file of zero bytes.
    EXPECT_EQ(fs::file_size(html_file()), 0u);
    EXPECT_FALSE(fs::exists(pdf_file()));
    EXPECT_FALSE(fs::exists(root / "chromium.args"));
    EXPECT_EQ(lines(root / "opened"), std::vector<std::string>{html_file().string()});
  }
}

// The steps build on each other: chromium stays installed for the opener failure on a PDF, then is
// removed so that the same opener fails on the HTML file. The error text names which of the two
// was being opened.
TEST_F(PdfFixture, FailuresAnswerTheirTexts) {
  auto s = settings();
  s.temp_dir = root / "missing";
  browser("chromium", true);
  auto r = run("<p/>", s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write HTML to temp file: No such file or directory");
  // A failed write ends the command before any browser starts.
  EXPECT_FALSE(fs::exists(root / "chromium.args"));

  opener(4);
  r = run("<p/>", settings());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to open PDF: opener exited with status 4");

  fs::remove(bin / "chromium");
  r = run("<p/>", settings());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to open HTML receipt: opener exited with status 4");

  s = settings();
  s.opener = {"no-such-opener"};
  r = run("<p/>", s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to open HTML receipt: no-such-opener was not found");
}

// No browser is installed, so both HTML files remain. The clock gives both calls the same
// millisecond, and the second must still choose a free name.
TEST_F(PdfFixture, CallsInOneMillisecondKeepTheirFilesApart) {
  auto first = run("<p>1</p>", settings());
  auto second = run("<p>2</p>", settings());
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(read(*first), "<p>1</p>");
  EXPECT_EQ(read(*second), "<p>2</p>");
}

// A symlink already sits at the expected name. Writing through it would replace "keep", so the
// command has to take another name and leave the link's target alone.
TEST_F(PdfFixture, AFileInThePlaceOfTheNameIsNeverWrittenThrough) {
  const fs::path victim = root / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, html_file());
  auto r = run("<p>x</p>", settings());
  ASSERT_TRUE(r);
  EXPECT_NE(*r, html_file().string());
  EXPECT_EQ(read(victim), "keep");
}

TEST_F(PdfFixture, ABrowserPastItsTimeLimitIsEnded) {
  // The script would sleep 30 s before writing. With a 200 ms limit the call must return well
  // within 5 s and fall back to the HTML file.
  browser("chromium", true, 0, "sleep 30\n");
  auto s = settings();
  s.browser_limit = 200ms;
  const auto start = std::chrono::steady_clock::now();
  auto r = run("<p/>", s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, html_file().string());
}

// Slashes stay as separators, while space, "#", "?" and "%" are escaped. Non-ASCII text is escaped
// byte by byte: the UTF-8 pair C3 A9 becomes %C3%A9.
TEST(PdfFileUrl, PercentEncodesThePath) {
  EXPECT_EQ(pdf::file_url("/tmp/kavdron_receipt_1.html"), "file:///tmp/kavdron_receipt_1.html");
  EXPECT_EQ(pdf::file_url("/tmp/a b/#?%.html"), "file:///tmp/a%20b/%23%3F%25.html");
  EXPECT_EQ(pdf::file_url("/tmp/\xc3\xa9"), "file:///tmp/%C3%A9");
}

// The real browser of this machine (Debian's chromium), with the opener still a script.
TEST_F(PdfFixture, IntegrationChromiumPrintsAPdf) {
  if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  auto s = settings();
  s.browsers = {"chromium"};
  s.search_path = "/usr/bin";
  // Given as a full path, because the search path now points to /usr/bin and no longer covers the
  // script folder.
  s.opener = {(bin / "opener").string()};
  auto r = run("<html><body><h1>Kavdron</h1><p>Tea 2.50</p></body></html>", s);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(*r, pdf_file().string());
  EXPECT_EQ(read(pdf_file()).substr(0, 5), "%PDF-");
  EXPECT_FALSE(fs::exists(html_file()));
}

}  // namespace
