/*
 * Turns receipt HTML into a PDF with a headless browser and opens it with the system's opener,
 * falling back to opening the HTML itself. html_to_pdf() passes convert() to device_blocking() and
 * awaits it. convert() reserves a pair of file names, writes the HTML, runs the first browser
 * found and checks that the PDF has content. The returned text is the path of whichever file was
 * opened, and that file is left in place for the program showing it.
 */
#include "kavdron_desktop_core/commands/receipt_pdf.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/core/opener.hpp"
#include "platform/core/process.hpp"
#include "kavdron_print_core/blocking.hpp"
#include "platform/core/text.hpp"

namespace kavdron_desktop_core::commands::receipt_pdf {

namespace fs = std::filesystem;
namespace process = platform::process;

namespace {

std::string text_of(const fs::path& p) { return platform::text::lossy_utf8(p.native()); }

std::string errno_text(int e) { return std::error_code(e, std::system_category()).message(); }

struct Files {
  fs::path html;
  fs::path pdf;
};

// O_EXCL makes the call fail when the name exists, even as a symbolic link, and mode 0600 keeps
// the receipt readable by its owner only.
int create_exclusive(const fs::path& p) {
  return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Both names are created here, so nothing else can stand in their place; a name
// taken already (another call in the same millisecond) moves on to the next suffix.
platform::Result<Files, std::string> reserve(const fs::path& dir, std::uint64_t stamp, std::string_view html) {
  auto failed = [](int e) { return platform::err(fmt::format("Failed to write HTML to temp file: {}", errno_text(e))); };
  for (unsigned n = 0; n < 1000; ++n) {
    // With stamp 1700 the names tried are kavdron_receipt_1700, then kavdron_receipt_1700_1, up to
    // suffix 999. The .html and .pdf files share one base name, so both must be free.
    const std::string base = n == 0 ? fmt::format("kavdron_receipt_{}", stamp) : fmt::format("kavdron_receipt_{}_{}", stamp, n);
    Files f{dir / (base + ".html"), dir / (base + ".pdf")};
    const int fd = create_exclusive(f.html);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return failed(errno);
    }
    const int pdf = create_exclusive(f.pdf);
    if (pdf < 0) {
      // Saved first, because close and unlink may overwrite errno. The HTML file goes too, so a
      // half-reserved pair is not left behind.
      const int e = errno;
      ::close(fd);
      ::unlink(f.html.c_str());
      if (e == EEXIST) continue;
      return failed(e);
    }
    ::close(pdf);
    std::size_t done = 0;
    while (done < html.size()) {
      const ssize_t w = ::write(fd, html.data() + done, html.size() - done);
      if (w < 0 && errno == EINTR) continue;
      // A write that returns 0 sets no errno and would make the loop spin, so it is treated as an
      // I/O error.
      if (w <= 0) {
        const int e = w < 0 ? errno : EIO;
        ::close(fd);
        ::unlink(f.html.c_str());
        ::unlink(f.pdf.c_str());
        return failed(e);
      }
      done += static_cast<std::size_t>(w);
    }
    // Some file systems report a failed write only at close, so the HTML counts as written only
    // once this succeeds.
    if (::close(fd) != 0) {
      const int e = errno;
      ::unlink(f.html.c_str());
      ::unlink(f.pdf.c_str());
      return failed(e);
    }
    return f;
  }
  return failed(EEXIST);
}

// The order of the configured names is the order of preference; the first one present on the
// search path wins.
std::optional<std::string> first_browser(const PdfSettings& s) {
  for (const auto& name : s.browsers)
    if (auto found = process::find_on_path(name, s.search_path); !found.empty()) return found;
  return std::nullopt;
}

platform::Result<void, std::string> open_with_system(const PdfSettings& s, const fs::path& file) {
  return platform::opener::open({s.opener, s.search_path, s.opener_limit}, file.native(), platform::opener::Kind::path);
}

bool non_empty_file(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

platform::Result<std::string, std::string> convert(const std::string& html, const PdfSettings& s) {
  const auto now = s.clock ? s.clock->now() : std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which would become a huge number when made
  // unsigned, so it is taken as 0. The suffixes in reserve() still keep the names apart.
  const std::uint64_t stamp = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  auto files = reserve(s.temp_dir, stamp, html);
  if (!files) return platform::err(std::move(files).error());

  if (auto browser = first_browser(s)) {
    auto exit = process::run(*browser, browser_args(files->pdf, files->html), s.browser_limit);
    // reserve() has already created the PDF empty, so its existence proves nothing: only a size
    // above zero shows that the browser wrote to it. A browser that fails to start, reports
    // failure or writes nothing leads to the HTML fallback below.
    if (exit && exit->success() && non_empty_file(files->pdf)) {
      std::error_code ignored;
      fs::remove(files->html, ignored);
      // The HTML is gone by now, so a failure to open the PDF is reported and not answered with
      // the fallback.
      if (auto opened = open_with_system(s, files->pdf); !opened)
        return platform::err(fmt::format("Failed to open PDF: {}", opened.error()));
      return text_of(files->pdf);
    }
  }
  // The reserved PDF name holds nothing worth keeping.
  if (!non_empty_file(files->pdf)) {
    std::error_code ignored;
    fs::remove(files->pdf, ignored);
  }
  if (auto opened = open_with_system(s, files->html); !opened)
    return platform::err(fmt::format("Failed to open HTML receipt: {}", opened.error()));
  return text_of(files->html);
}

}  // namespace

std::string file_url(std::string_view path) {
  std::string out = "file://";
  for (unsigned char c : path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// The output is given as a plain path but the input as a URL, so only the input is
// percent-encoded.
std::vector<std::string> browser_args(const fs::path& pdf, const fs::path& html) {
  return {"--headless",
          "--disable-gpu",
          "--no-sandbox",
          "--run-all-compositor-stages-before-draw",
          "--print-to-pdf-no-header",
          "--print-to-pdf=" + text_of(pdf),
          file_url(text_of(html))};
}

platform::rt::Task<platform::Result<std::string, std::string>> html_to_pdf(std::string html, PdfSettings settings) {
  auto work = [html = std::move(html), settings = std::move(settings)] { return convert(html, settings); };
  try {
    auto job = kavdron_print_core::device_blocking(std::move(work));
    // Awaiting inside the try block matters: an exception that surfaces when the job is awaited is
    // then caught and returned as error text.
    co_return co_await std::move(job);
  } catch (const std::exception& e) {
    co_return platform::err(std::string(e.what()));
  }
}

}  // namespace kavdron_desktop_core::commands::receipt_pdf
