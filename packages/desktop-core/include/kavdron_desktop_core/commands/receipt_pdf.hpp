#pragma once
// html_to_pdf: the page's receipt HTML to a PDF through the first Chromium-family
// browser found, run headless, opened with the user's default application; without a PDF the HTML
// file itself is opened. Answers the path of the file that was opened.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/task.hpp"

namespace kavdron_desktop_core::commands::receipt_pdf {

using namespace std::chrono_literals;

struct PdfSettings {
  // Looked up in this order on `search_path` (names) or taken as they are (paths).
  std::vector<std::string> browsers = {"google-chrome", "chromium", "microsoft-edge", "brave-browser"};
  // The colon-separated program search path (the environment's PATH).
  std::string search_path = "/usr/local/bin:/usr/bin:/bin";
  // The process's temporary folder.
  std::filesystem::path temp_dir = "/tmp";
  // A program and its leading arguments that opens the file instead of the user's default
  // application; the file's path comes last.
  std::vector<std::string> opener;
  // A browser still running after this is ended.
  std::chrono::milliseconds browser_limit = 60s;
  std::chrono::milliseconds opener_limit = 60s;
  // Gives the millisecond stamp of the file names; the system clock when empty.
  std::shared_ptr<const platform::rt::WallClock> clock;
};

// The seven browser arguments for these two files.
std::vector<std::string> browser_args(const std::filesystem::path& pdf, const std::filesystem::path& html);

// "file://" and the path with everything but unreserved characters and "/" percent-encoded.
std::string file_url(std::string_view path);

platform::rt::Task<platform::Result<std::string, std::string>> html_to_pdf(std::string html, PdfSettings settings);

}  // namespace kavdron_desktop_core::commands::receipt_pdf
