#pragma once
#include <string_view>

namespace kavdron_desktop_core::commands::oauth {

// The sign-in landing page: shows progress, hands the credentials in its own
// address to the listener at "/token?", and tells the user how it went.
std::string_view sign_in_page();

}  // namespace kavdron_desktop_core::commands::oauth
