/*
 * Builds the sign-in landing page as one HTML string: a constant head, the logo's base64 text and
 * a constant tail. In the browser, the page's script takes the payload from the address's
 * fragment, or from the query when the fragment is empty, and requests "/token?" followed by it;
 * "#a=1" becomes "/token?a=1". Browsers do not send a fragment to the server, so without that
 * second request the listener would not see it. The success card needs both a good reply and a
 * payload without an "error" parameter; a failed request shows a card asking the user to try
 * again.
 */
#include "commands/oauth_page.hpp"

#include <string>

namespace kavdron_desktop_core::commands::oauth {

// A const at namespace scope is private to its file by default, so extern is needed for the
// definition in the other file to link. The text lands inside the quoted src attribute that kHead
// opens and kTail closes, so it must be bare base64: a quote in it would end the attribute early.
extern const std::string_view kLogoWebpBase64;  // logo_webp.cpp, made at build time

namespace {

// The logo (the program's icon as a WebP, drawn at build time) is embedded, so the page
// needs nothing but itself. The empty icon link keeps browsers from asking for
// /favicon.ico, which would otherwise take the listener's second turn.
constexpr std::string_view kHead = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="dark">
<link rel="icon" href="data:,">
<title>Kavdron sign-in</title>
<style>
  :root { color-scheme: dark; }
  * { box-sizing: border-box; }
  body {
    margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
    background: #0f1115; color: #e7e9ee;
    font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  }
  .card {
    width: calc(100% - 32px); max-width: 380px; padding: 32px 28px; border-radius: 18px;
    background: #181b22; border: 1px solid #262a33; box-shadow: 0 12px 40px rgba(0, 0, 0, .45);
    text-align: center;
  }
  .logo { position: relative; width: 72px; height: 72px; margin: 0 auto 20px; }
  .logo > img { width: 72px; height: 72px; border-radius: 16px; display: block; }
  .badge {
    position: absolute; right: -6px; bottom: -6px; width: 28px; height: 28px; border-radius: 50%;
    display: flex; align-items: center; justify-content: center;
    background: #3a3f4b; border: 3px solid #181b22;
  }
  .badge svg { width: 14px; height: 14px; display: none; }
  .card.wait #ic-wait, .card.ok #ic-ok, .card.err #ic-err { display: block; }
  .card.ok .badge { background: #1f9d55; }
  .card.err .badge { background: #d64545; }
  #ic-wait { animation: spin 0.9s linear infinite; }
  @keyframes spin { to { transform: rotate(360deg); } }
  h1 { margin: 0 0 8px; font-size: 20px; font-weight: 600; }
  p { margin: 0; font-size: 14px; line-height: 1.5; color: #a9afbc; }
</style>
</head>
<body>
<main id="card" class="card wait">
  <div class="logo">
    <img src="data:image/webp;base64,)HTML";

// After the logo's base64 text.
constexpr std::string_view kTail = R"HTML(" width="72" height="72" alt="">
    <div class="badge">
      <svg id="ic-wait" viewBox="0 0 16 16"><path d="M8 2a6 6 0 1 1-6 6" stroke="#fff" stroke-width="2.4" fill="none" stroke-linecap="round"/></svg>
      <svg id="ic-ok" viewBox="0 0 16 16"><path d="M3.5 8.5l3 3 6-7" stroke="#fff" stroke-width="2.4" fill="none" stroke-linecap="round" stroke-linejoin="round"/></svg>
      <svg id="ic-err" viewBox="0 0 16 16"><path d="M8 3v6" stroke="#fff" stroke-width="2.6" stroke-linecap="round"/><circle cx="8" cy="12.6" r="1.5" fill="#fff"/></svg>
    </div>
  </div>
  <h1 id="title">Finishing sign-in…</h1>
  <p id="body">Hold on while we hand you back to Kavdron.</p>
</main>
<script>
(function () {
  var card = document.getElementById("card");
  function show(state, title, body) {
    card.className = "card " + state;
    document.getElementById("title").textContent = title;
    document.getElementById("body").textContent = body;
  }
  var payload = location.hash.replace(/^#/, "");
  if (!payload) payload = location.search.replace(/^\?/, "");
  fetch("/token?" + payload).then(function (res) {
    if (!res.ok) throw new Error("status " + res.status);
    if (new URLSearchParams(payload).has("error")) {
      show("err", "Sign-in didn't complete", "Return to Kavdron to see why.");
    } else {
      show("ok", "You're signed in", "You can close this tab and head back to Kavdron.");
    }
  }).catch(function () {
    show("err", "Couldn't finish sign-in", "Close this tab and try signing in again from the Kavdron app.");
  });
})();
</script>
</body>
</html>
)HTML";

}  // namespace

// The view points into a string that lives until the program exits, so callers may keep it without
// copying. Its size is a count of bytes, not characters, which is what page_response() needs for
// Content-Length, as the page holds a multi-byte character in its title.
std::string_view sign_in_page() {
  // Joined once, on the first call, and the language makes that safe when several threads arrive
  // together. Building it at namespace scope instead could run before the logo's view is
  // initialised, since the order between source files is not fixed.
  static const std::string page = std::string(kHead) + std::string(kLogoWebpBase64) + std::string(kTail);
  return page;
}

}  // namespace kavdron_desktop_core::commands::oauth
