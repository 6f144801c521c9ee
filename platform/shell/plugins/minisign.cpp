/*
 * Checks a minisign signature with libsodium. Both texts are unwrapped twice: the outer base64
 * yields a small text file, and certain lines of it are base64 again. The sizes are checked before
 * any fixed offset is used, then the key ids are compared, the data is verified, and last the
 * trusted comment. The first step that fails returns its error, so success is reached only past
 * all of them.
 */
#include "platform/shell/plugins/minisign.hpp"

#include <sodium.h>

#include <array>
#include <optional>
#include <vector>

namespace platform::shell::plugins::minisign {

namespace {

// Decoded data is shorter than its text (4 characters give at most 3 bytes), so a buffer of the
// text's size is enough; it is cut to the real length afterwards. Blanks and line ends are
// ignored.
std::optional<std::string> base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// Splits at "\n" and drops a "\r" before it: "a\r\nb\n" gives "a" and "b". Blank lines inside the
// text are kept, so the line positions that verify relies on do not shift.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return out;
}

const unsigned char* bytes(const std::string& s, std::size_t at = 0) {
  return reinterpret_cast<const unsigned char*>(s.data()) + at;
}

}  // namespace

Result<void, std::string> verify(std::string_view data, std::string_view signature_b64, std::string_view pubkey_b64) {
  if (sodium_init() < 0) return err(std::string("the signature library cannot start"));
  auto key_file = base64(pubkey_b64);
  if (!key_file) return err(std::string("the update public key is not valid base64"));
  auto key_lines = lines(*key_file);
  if (key_lines.size() < 2) return err(std::string("the update public key is malformed"));
  auto key = base64(key_lines[1]);
  if (!key || key->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || key->compare(0, 2, "Ed") != 0)
    return err(std::string("the update public key is malformed"));

  auto sig_file = base64(signature_b64);
  if (!sig_file) return err(std::string("the signature is not valid base64"));
  auto sig_lines = lines(*sig_file);
  constexpr std::string_view trusted = "trusted comment: ";
  if (sig_lines.size() < 4 || !sig_lines[2].starts_with(trusted)) return err(std::string("the signature is malformed"));
  auto sig = base64(sig_lines[1]);
  auto global = base64(sig_lines[3]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return err(std::string("the signature is malformed"));
  const std::string alg = sig->substr(0, 2);
  if (alg != "Ed" && alg != "ED") return err(std::string("the signature's algorithm is not supported"));
  // The id sits at bytes 2 to 9 in both. It only tells a wrong key from a wrong package; the proof
  // is the verification below.
  if (sig->compare(2, 8, *key, 2, 8) != 0) return err(std::string("the signature was made with another key"));

  const unsigned char* pk = bytes(*key, 10);
  int bad;
  if (alg == "ED") {
    // The maximum size is 64 bytes, the 512 bits this form signs; another length would give a
    // different hash.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    bad = crypto_sign_verify_detached(bytes(*sig, 10), hash.data(), hash.size(), pk);
  } else {
    bad = crypto_sign_verify_detached(bytes(*sig, 10), reinterpret_cast<const unsigned char*>(data.data()),
                                      data.size(), pk);
  }
  if (bad) return err(std::string("the signature does not match the package"));
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix: "trusted comment: v2" adds just "v2". This ties the comment to this one signature.
  std::string signed_comment = sig->substr(10) + sig_lines[2].substr(trusted.size());
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_comment), signed_comment.size(), pk))
    return err(std::string("the signature's trusted comment does not verify"));
  return {};
}

}  // namespace platform::shell::plugins::minisign
