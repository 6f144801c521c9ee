// The updater against a feed of the test's own on 127.0.0.1, with signing keys made here.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>

#include "tests/invoke/child.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Standard-alphabet Base64 with padding and no line breaks.
std::string b64(std::string_view bytes) {
  // The length macro counts libsodium's terminating NUL: 3 input bytes give 5, of which 4 are
  // text. The resize below drops that last byte, which would otherwise end up inside the encoded
  // keys and signatures.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// An ephemeral minisign key pair.
struct Key {
  Key() {
    // sodium_init returns 1 when the library is already set up, so only a negative value is a
    // failure and a second Key in the same process is fine.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
  }
  std::string pubkey() const {
    // The binary record is 2 + 8 + 32 = 42 bytes, which encodes to 56 characters.
    std::string line = "Ed" + std::string(reinterpret_cast<const char*>(id), 8) +
                       std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    // Encoded twice: the record becomes one line of the key text, then the whole text is encoded
    // again, so its newlines don't reach the environment variable.
    return b64("untrusted comment: minisign public key\n" + b64(line) + "\n");
  }
  std::string sign_raw(std::string_view msg) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk);
    return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
  }
  // "ED": over the BLAKE2b-512 hash; "Ed": over the data itself.
  std::string signature(std::string_view data, bool prehash = true) const {
    std::string msg(data);
    if (prehash) {
      unsigned char h[64];
      crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      msg.assign(reinterpret_cast<const char*>(h), sizeof h);
    }
    // Always 64 bytes, whether msg is the hash or the data itself.
    std::string sig = sign_raw(msg);
    const std::string comment = "timestamp:1700000000\tfile:kavdron-pos";
    // This second signature covers the first one followed by the trusted comment, so the same
    // comment string has to be printed below or it won't verify.
    std::string global = sign_raw(sig + comment);
    // The key id sits between the algorithm tag and the signature, 2 + 8 + 64 = 74 bytes in all.
    std::string line = (prehash ? "ED" : "Ed") + std::string(reinterpret_cast<const char*>(id), 8) + sig;
    return b64("untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " + comment +
               "\n" + b64(global) + "\n");
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char id[8];
};

// The endpoint template from env() with its three placeholders filled in, which ties these tests
// to a linux x86_64 build reporting version 0.1.41.
constexpr std::string_view kFeed = "/api/desktop/update/linux/x86_64/0.1.41";

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    std::ofstream(program) << "old program";
    // Includes the execute bit, which the install test expects to find on the replaced program
    // too.
    fs::permissions(program, fs::perms::owner_all);
  }
  std::vector<std::string> env() const {
    return {"HOME=" + tmp.path().string(), "PATH=/usr/bin:/bin",
            "KAVDRON_UPDATE_ENDPOINT=" + server.url("/api/desktop/update/{{target}}/{{arch}}/{{current_version}}"),
            "KAVDRON_UPDATE_PUBKEY=" + key.pubkey(), "KAVDRON_UPDATE_PROGRAM=" + program.string()};
  }
  // One request after another, each answered before the next is sent.
  std::vector<std::string> session(const std::vector<std::string>& lines) {
    // Each session gets a fresh child, so a check and the install that relies on its rid must go
    // in the same call.
    invoke_test::Running child(KAVDRON_INVOKE_BIN, env());
    std::vector<std::string> replies;
    for (const auto& l : lines) {
      child.write(l + "\n");
      auto reply = child.read_line();
      if (!reply.empty() && reply.back() == '\n') reply.pop_back();
      replies.push_back(reply);
    }
    // End of input is what lets the child finish, so it has to come before the wait.
    child.close_input();
    EXPECT_EQ(child.wait().exit_code, 0);
    return replies;
  }
  // The signature is pasted in without JSON escaping, which works because Base64 contains no
  // quotes or backslashes.
  std::string release(std::string_view sig) const {
    return R"({"version":"0.1.42","notes":"n","pub_date":"2024-05-09T14:03:07Z","platforms":{"linux-x86_64":{"url":")" +
           server.url("/pkg") + R"(","signature":")" + std::string(sig) + R"("}}})";
  }
  std::string program_text() const {
    std::ifstream in(program);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  kv_test::TempDir tmp{"kv-update"};
  // Built from tmp, so it must stay declared after it.
  fs::path program = tmp / "kavdron-pos";
  kv_test::HttpServer server;
  Key key;
};

const std::string kCheck = R"({"id":1,"op":"plugin:updater|check"})";
// The rid of 1 is the one the check reply hands out in a new child.
const std::string kInstall = R"({"id":2,"op":"plugin:updater|download_and_install","args":{"rid":1}})";

TEST_F(Updater, FeedAnswersBecomeTheUpdatersTexts) {
  struct Case {
    kv_test::ScriptedResponse feed;
    std::string reply;
  } cases[] = {
      {kv_test::ScriptedResponse::text(204, ""), R"({"id":1,"ok":null})"},
      {kv_test::ScriptedResponse::text(500, "boom"),
       R"({"id":1,"err":"update endpoint did not respond with a successful status code"})"},
      {kv_test::ScriptedResponse::json(200, "{}"), R"({"id":1,"err":"the `url` field was not set on the updater response"})"},
      {kv_test::ScriptedResponse::json(200, R"({"url":"http://127.0.0.1:1/p"})"),
       R"({"id":1,"err":"the `signature` field was not set on the updater response"})"},
  };
  // An empty object lacks both fields yet reports `url`, so that one is checked first.
  for (auto& c : cases) {
    server.on(std::string(kFeed), c.feed);
    EXPECT_EQ(session({kCheck})[0], c.reply);
  }
  // Stops the test here, since front() on an empty list is undefined.
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests().front().path, kFeed);
}

TEST_F(Updater, OnlyAPackageThatVerifiesReplacesTheProgram) {
  const std::string good = "new program";
  // Differs from the fixture's key in both id and key pair, while env() still gives the child the
  // fixture's public key.
  Key other;
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    bool installed;
  } cases[] = {
      {"tampered", good + "!", key.signature(good), false},
      {"another key", good, other.signature(good), false},
      {"not prehashed", good, key.signature(good, false), true},
      {"good", good, key.signature(good), true},
  };
  for (auto& c : cases) {
    // Puts the old text back so an earlier install can't affect this case; truncating an existing
    // file keeps its permissions.
    std::ofstream(program) << "old program";
    server.on(std::string(kFeed), kv_test::ScriptedResponse::json(200, release(c.signature)));
    server.on("/pkg", kv_test::ScriptedResponse::text(200, c.served, "application/octet-stream"));
    auto replies = session({kCheck, kInstall});
    // The check succeeds even for the bad packages; the refusal comes only from the install.
    EXPECT_NE(replies[0].find(R"("rid":1,"currentVersion":"0.1.41","version":"0.1.42")"), std::string::npos)
        << replies[0];
    if (c.installed) {
      EXPECT_EQ(replies[1], R"({"id":2,"ok":null})") << c.name;
      EXPECT_EQ(program_text(), good) << c.name;
      EXPECT_TRUE((fs::status(program).permissions() & fs::perms::owner_exec) != fs::perms::none);
    } else {
      EXPECT_NE(replies[1].find("\"err\""), std::string::npos) << c.name << replies[1];
      EXPECT_EQ(program_text(), "old program") << c.name;
    }
    // No partial download may stay beside the program, whether the install succeeded or was
    // refused.
    EXPECT_FALSE(fs::exists(tmp / "kavdron-pos.update")) << c.name;
  }
}

}  // namespace
