/*
 * Extracts the text of inline script elements from HTML and turns such a text into a
 * Content-Security-Policy hash source. inline_scripts() goes from one '<' to the next, skipping
 * comments, and uses scan_attributes() to find where a script's text starts and whether it has a
 * src. The text must match what a browser hashes, so its newlines are normalised before it is
 * returned for csp_hash().
 */
#include "tools/embed/html_scripts.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cctype>

namespace tools::embed {
namespace {

bool iequal_at(std::string_view s, std::size_t at, std::string_view word) {
  // The first test keeps the subtraction in the second from wrapping around.
  if (at > s.size() || s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Only `s` is lowered, so `word` must be given in lower case.
    if (std::tolower(static_cast<unsigned char>(s[at + i])) != word[i]) return false;
  }
  return true;
}

std::size_t ifind(std::string_view s, std::string_view word, std::size_t from) {
  for (std::size_t i = from; i + word.size() <= s.size(); ++i) {
    if (iequal_at(s, i, word)) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Scans the attributes of a start tag from `at` (just after the tag name) to its '>'.
// Returns the position after '>' and whether a src attribute was present.
std::size_t scan_attributes(std::string_view html, std::size_t at, bool& has_src) {
  has_src = false;
  std::size_t i = at;
  while (i < html.size()) {
    char c = html[i];
    if (c == '>') return i + 1;
    if (is_space(c) || c == '/') { ++i; continue; }
    std::size_t name_start = i;
    while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>') ++i;
    std::string name(html.substr(name_start, i - name_start));
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The whole name is compared, so data-src does not count as src.
    if (name == "src") has_src = true;
    while (i < html.size() && is_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      // A quoted value is skipped up to its own quote, so the '>' in data-x="a>b" does not end the
      // tag.
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        char q = html[i++];
        while (i < html.size() && html[i] != q) ++i;
        if (i < html.size()) ++i;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return html.size();
}

std::string normalise_newlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // "a\r\nb\rc" becomes "a\nb\nc": a pair gives one newline, and so does a lone carriage return.
    if (s[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t i = 0;
  while (i < html.size()) {
    std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    if (html.compare(lt, 4, "<!--") == 0) {
      std::size_t end = html.find("-->", lt + 4);
      // A comment without an end swallows the rest of the input.
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    // The character after the seven of "<script" must end the name, so <scripts> is passed over.
    if (!iequal_at(html, lt, "<script") ||
        !(lt + 7 < html.size() && (is_space(html[lt + 7]) || html[lt + 7] == '>' || html[lt + 7] == '/'))) {
      i = lt + 1;
      continue;
    }
    bool has_src = false;
    std::size_t body = scan_attributes(html, lt + 7, has_src);
    std::size_t close = ifind(html, "</script", body);
    // An unclosed script runs to the end of the input.
    if (close == std::string_view::npos) close = html.size();
    if (!has_src) scripts.push_back(normalise_newlines(html.substr(body, close - body)));
    // Continues at the closing tag, so a "<script" or "<!--" inside the text is not taken for
    // markup, even for scripts with a src.
    i = close;
  }
  return scripts;
}

std::string csp_hash(std::string_view script) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int len = 0;
  EVP_Digest(script.data(), script.size(), digest, &len, EVP_sha256(), nullptr);
  // Base64 turns 3 bytes into 4 characters: 32 bytes make 11 groups, so 44 characters, plus one
  // for the NUL that EVP_EncodeBlock adds. The returned `n` leaves the NUL out.
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  // The single quotes belong to the policy's syntax, so the result goes into script-src as it is.
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

}  // namespace tools::embed
