#pragma once
// Opening a URL or a file the way the desktop does: with the user's default application for its
// scheme or content type (GIO's choice from mimeapps.list and the desktop entries), or with a
// program the settings name instead.
#include <chrono>
#include <string>
#include <vector>

#include "platform/core/result.hpp"

namespace platform::opener {

struct Settings {
  // A program and its leading arguments, the target last, found on `search_path` and waited for
  // at most `limit`; empty for the default application, which is started and not waited for.
  std::vector<std::string> program;
  std::string search_path;
  std::chrono::milliseconds limit{30000};
};

enum class Kind { url, path };

// The error is a text fit to show: why nothing was opened.
Result<void, std::string> open(const Settings& s, const std::string& target, Kind kind);

}  // namespace platform::opener
