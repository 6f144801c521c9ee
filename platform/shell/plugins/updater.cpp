/*
 * Asks an endpoint for an update, downloads and verifies the package, and puts it in place of the
 * program file. The start hook fills in the endpoint, key and version, which the operations need.
 * `check` records a Release and gives the page its resource id, `download` attaches the verified
 * bytes to that release, and `install` takes them from there, so the page calls them in that order
 * or uses `download_and_install`. The operations share one Updater through a shared pointer, which
 * keeps it alive while their coroutines run detached.
 */
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/invoke.hpp"
#include "platform/shell/plugins/minisign.hpp"
#include "platform/shell/plugins/plugins.hpp"

namespace platform::shell::plugins {

namespace {

namespace stdfs = std::filesystem;

struct Release {
  std::string url;
  std::string signature;
  std::optional<std::string> bytes;  // downloaded and verified
};

// Settings, endpoint, key and version are set before the operations run and then read without a
// lock. `mu` guards `next_rid`, `releases` and the creation of `client`.
struct Updater {
  UpdaterSettings settings;
  std::string endpoint;
  std::string pubkey;
  std::string version;
  std::mutex mu;
  std::uint64_t next_rid = 1;
  std::map<std::uint64_t, Release> releases;
  std::unique_ptr<http::Client> client;

  // Built on first use and then kept, so the reference stays valid after the lock is released, as
  // long as the Updater lives.
  http::Client& http() {
    std::lock_guard lock(mu);
    if (!client) client = std::make_unique<http::Client>(http::Options{std::chrono::seconds(10), std::chrono::minutes(10)});
    return *client;
  }
};

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, or the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

std::string text_of(const nlohmann::json& j, std::string_view key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

rt::Task<CommandResult> check(std::shared_ptr<Updater> u) {
  std::string url = u->endpoint;
  replace_all(url, "{{target}}", u->settings.target);
  replace_all(url, "{{arch}}", u->settings.arch);
  replace_all(url, "{{current_version}}", u->version);
  auto request = u->http().get(url);
  auto reply = co_await std::move(request);
  if (!reply) co_return fail(reply.error().message());
  // With a 204 there is nothing to offer: the page gets null and no release is recorded.
  if (reply->status() == 204) co_return ok(nullptr);
  if (!reply->head.success()) co_return fail("update endpoint did not respond with a successful status code");
  // With exceptions off, a malformed body gives a discarded value, which is not an object and so
  // meets the error below.
  auto doc = nlohmann::json::parse(reply->body, nullptr, false);
  if (!doc.is_object()) co_return fail("the updater response is not a JSON object");
  const nlohmann::json* where = &doc;
  // With target `linux` and arch `x86_64` the entry is `linux-x86_64`. A reply without a
  // `platforms` object carries url and signature at its top level.
  if (auto p = doc.find("platforms"); p != doc.end() && p->is_object()) {
    auto entry = p->find(u->settings.target + "-" + u->settings.arch);
    if (entry == p->end() || !entry->is_object()) co_return fail("the platform `" + u->settings.target + "-" + u->settings.arch + "` was not found on the response `platforms` object");
    where = &*entry;
  }
  Release r{text_of(*where, "url"), text_of(*where, "signature"), std::nullopt};
  if (r.url.empty()) co_return fail("the `url` field was not set on the updater response");
  if (r.signature.empty()) co_return fail("the `signature` field was not set on the updater response");
  std::uint64_t rid;
  {
    std::lock_guard lock(u->mu);
    rid = u->next_rid++;
    u->releases[rid] = r;
  }
  // Version, date and notes come from the top level even when a platform entry was used. The body
  // has parsed once already, so the second parse does not throw.
  nlohmann::ordered_json out = {{"rid", rid},
                                {"currentVersion", u->version},
                                {"version", text_of(doc, "version")},
                                {"date", doc.contains("pub_date") ? doc["pub_date"] : nlohmann::json()},
                                {"body", doc.contains("notes") ? doc["notes"] : nlohmann::json()},
                                {"rawJson", nlohmann::ordered_json::parse(reply->body)}};
  co_return ok(out);
}

// Returns a copy, so a coroutine can keep it across an await without holding the lock.
std::optional<Release> release(Updater& u, std::uint64_t rid) {
  std::lock_guard lock(u.mu);
  auto it = u.releases.find(rid);
  if (it == u.releases.end()) return std::nullopt;
  return it->second;
}

// Downloads the package and keeps it only when its signature verifies.
rt::Task<CommandResult> download(std::shared_ptr<Updater> u, std::uint64_t rid) {
  auto r = release(*u, rid);
  if (!r) co_return fail("no update with this resource id");
  auto request = u->http().get(r->url);
  auto reply = co_await std::move(request);
  if (!reply) co_return fail(reply.error().message());
  if (!reply->head.success()) co_return fail("Download request failed with status: " + std::to_string(reply->status()));
  if (auto v = minisign::verify(reply->body, r->signature, u->pubkey); !v) co_return fail(v.error());
  std::lock_guard lock(u->mu);
  // Looked up afresh, because the lock was not held during the download.
  if (auto it = u->releases.find(rid); it != u->releases.end()) it->second.bytes = std::move(reply->body);
  co_return ok(nullptr);
}

// Written beside the program, then renamed over it, so the program file is never half new.
CommandResult install_file(const stdfs::path& program, const std::string& bytes) {
  std::error_code ec;
  // Symbolic links are resolved first, so the rename replaces the real file and not the link, and
  // the part file lies in that file's own folder.
  auto target = stdfs::canonical(program, ec);
  if (ec) return fail("the program file cannot be found: " + program.string());
  auto part = target;
  part += ".update";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, so a failure while flushing the last bytes shows too.
    out.close();
    if (!out) {
      stdfs::remove(part, ec);
      return fail("the update could not be written: " + part.string());
    }
  }
  // The old file's permission bits are applied before the rename, since a newly created file has
  // no execute permission.
  struct stat st {};
  ::chmod(part.c_str(), ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755);
  stdfs::rename(part, target, ec);
  if (ec) {
    stdfs::remove(part, ec);
    return fail("the update could not be installed: " + ec.message());
  }
  return ok(nullptr);
}

rt::Task<CommandResult> install(std::shared_ptr<Updater> u, std::uint64_t rid) {
  auto r = release(*u, rid);
  if (!r) co_return fail("no update with this resource id");
  if (!r->bytes) co_return fail("the update has not been downloaded");
  // Checked once more right before it replaces the program.
  if (auto v = minisign::verify(*r->bytes, r->signature, u->pubkey); !v) co_return fail(v.error());
  auto program = u->settings.program;
  auto bytes = std::move(*r->bytes);
  // The job carries its own path and bytes, so it needs neither the Updater nor its lock.
  auto job = [program, bytes] { return install_file(program, bytes); };
  // Named before awaiting: g++ 12 may destroy an awaited temporary twice.
  auto work = rt::blocking(std::move(job));
  co_return co_await std::move(work);
}

rt::Task<CommandResult> download_and_install(std::shared_ptr<Updater> u, std::uint64_t rid) {
  auto got = download(u, rid);
  auto downloaded = co_await std::move(got);
  if (!downloaded) co_return downloaded;
  auto work = install(u, rid);
  co_return co_await std::move(work);
}

using Body = rt::Task<CommandResult> (*)(std::shared_ptr<Updater>, std::uint64_t);

// The coroutine's frame shares ownership of the Invoke, so the reply can still be sent once the
// work has finished.
rt::Task<void> answer(std::shared_ptr<Invoke> inv, rt::Task<CommandResult> work) {
  auto result = co_await std::move(work);
  inv->reply.send(std::move(result));
}

Operation by_rid(std::shared_ptr<Updater> u, Body body) {
  return [u, body](Invoke& inv, const Admission&) {
    auto rid = inv.args.get<std::uint64_t>("rid");
    // A bad id is answered here, while `inv` is still whole; it is moved away just below.
    if (!rid) return inv.reply.err(JsonText::string(rid.error()));
    auto box = std::make_shared<Invoke>(std::move(inv));
    rt::spawn_detached(answer(box, body(u, *rid)));
  };
}

}  // namespace

Plugin updater(UpdaterSettings settings) {
  auto u = std::make_shared<Updater>();
  u->settings = std::move(settings);
  Plugin p{"updater", nlohmann::ordered_json::object(), {}, {}, {}};
  p.start = [u](const App& app) -> Result<void, Error> {
    const auto& entry = app.context().plugins;
    auto it = entry.find("updater");
    // A missing entry is no error, but one that is present must be complete. Only the first
    // endpoint is used.
    if (it == entry.end()) return {};
    const auto& s = *it;
    if (!s.contains("endpoints") || !s["endpoints"].is_array() || s["endpoints"].empty() ||
        !s["endpoints"][0].is_string() || !s.contains("pubkey") || !s["pubkey"].is_string())
      return err(Error{"the updater needs an endpoint and a public key"});
    u->endpoint = s["endpoints"][0].get<std::string>();
    u->pubkey = s["pubkey"].get<std::string>();
    u->version = app.context().version;
    return {};
  };
  p.operations["check"] = [u](Invoke& inv, const Admission&) {
    auto box = std::make_shared<Invoke>(std::move(inv));
    rt::spawn_detached(answer(box, check(u)));
  };
  p.operations["download"] = by_rid(u, &download);
  p.operations["install"] = by_rid(u, &install);
  p.operations["download_and_install"] = by_rid(u, &download_and_install);
  return p;
}

}  // namespace platform::shell::plugins
