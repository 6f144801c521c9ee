#pragma once
// The handler of the kavdron-media scheme: files below "kavdron_media" in the application
// cache folder, resolved anew for every request.
#include "platform/shell/app.hpp"
#include "platform/shell/scheme.hpp"

namespace kavdron_desktop_core::media::protocol {

inline constexpr std::string_view kScheme = "kavdron-media";

// Never fails: 200 with the file, or 404 "Not Found" (also when the cache folder cannot be
// resolved). Blocks on the file read, so the shell should call it off the UI thread.
platform::shell::SchemeResponse serve(const platform::shell::App& app, const platform::shell::SchemeRequest& request);

}  // namespace kavdron_desktop_core::media::protocol
