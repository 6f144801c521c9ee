/*
 * Serves the page's file operations. Each one is a small body wrapped by FsPlugin::op, which moves
 * the call to a blocking task, turns the named arguments into admitted paths and sends the body's
 * result as the reply. Bodies therefore start with paths that have passed the scopes, in the order
 * of their keys. remove, rename and truncate also ask not_kept before they touch the disk. The
 * plugin object is shared by the operations and is only read once it is set up.
 */
#include <algorithm>
#include <fstream>
#include <memory>
#include <system_error>

#include "platform/runtime/runtime.hpp"
#include "platform/shell/invoke.hpp"
#include "platform/shell/plugins/plugins.hpp"

namespace platform::shell::plugins {

namespace {

namespace stdfs = std::filesystem;

// What a task needs after the handler has returned: the invoke with its reply, and the admission
// to check paths against.
struct Call {
  Invoke invoke;
  Admission admission;
};

// True when one path equals the other or lies above it, in either direction. Whole components are
// compared: /d/users and /d/users/a.txt are related, /d/users and /d/users2 are not, which a plain
// string prefix test would get wrong.
bool related(const stdfs::path& a, const stdfs::path& b) {
  auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return ia == a.end() || ib == b.end();
}

// Holds the settings and the checks that the operations share. It must be owned by a shared_ptr
// with self_ set before op is called, because op takes its owning reference from there.
class FsPlugin {
 public:
  explicit FsPlugin(FsSettings s) : settings_(std::move(s)) {}

  // The argument `key` as a path the scopes admit.
  Result<stdfs::path, std::string> admitted(const Call& c, std::string_view key) const {
    auto text = c.invoke.args.get<std::string>(key);
    if (!text) return err(text.error());
    auto path = scoped_path(*text);
    if (!path) return err(path.error());
    if (!path_admitted(c.admission, *path, c.invoke.app.base_dirs())) return err(forbidden_path(*text));
    return *path;
  }

  // The program's own data is never removed, renamed or truncated, whatever the scopes say:
  // neither a kept file, nor a folder that holds one, nor anything inside a kept folder.
  Result<void, std::string> not_kept(const stdfs::path& path, const App& app) const {
    for (const auto& value : settings_.kept) {
      // "$APPDATA/users" splits at its first slash into the base name "$APPDATA" and the rest,
      // "users". The joined path goes through scoped_path just as the page's paths do in
      // `admitted`, so that both sides are compared in the same form.
      auto slash = value.find('/');
      auto base = app.base_dirs().find(std::string_view(value).substr(0, slash));
      if (base == app.base_dirs().end()) continue;
      auto kept = scoped_path((base->second / value.substr(slash + 1)).string());
      if (kept && related(path, *kept)) return err(forbidden_path(path.string()));
    }
    return {};
  }

  // Makes the operation `name` from `body`. `keys` names the path arguments; the body gets them in
  // that order, so for rename p[0] is oldPath and p[1] is newPath. An empty body stands for an
  // operation that is not supported.
  Operation op(std::string name, std::vector<std::string> keys,
               std::function<CommandResult(const FsPlugin&, const Call&, std::vector<stdfs::path>)> body) const {
    // Captured by the returned operation, so the plugin lives as long as one of its operations
    // does.
    auto self = shared();
    return [self, name, keys, body](Invoke& inv, const Admission& a) {
      // The handler's references end when it returns, before the task may have run, so the invoke
      // is moved and the admission copied into a shared Call. From here on the reply goes through
      // `call`, as `inv` has been moved from.
      auto call = std::make_shared<Call>(Call{std::move(inv), a});
      // Paths are resolved and files touched off the UI thread.
      rt::spawn_blocking([self, call, name, keys, body] {
        std::vector<stdfs::path> paths;
        for (const auto& k : keys) {
          auto p = self->admitted(*call, k);
          // The first path that fails answers the call and ends it, so the body never sees a
          // partial list.
          if (!p) return call->invoke.reply.err(JsonText::string(p.error()));
          paths.push_back(std::move(*p));
        }
        if (!body) return call->invoke.reply.err(JsonText::string(not_supported("fs:" + name)));
        call->invoke.reply.send(body(*self, *call, std::move(paths)));
      });
    };
  }

  std::shared_ptr<const FsPlugin> shared() const { return self_.lock(); }
  // Weak, because a shared_ptr to itself would keep the object alive for ever.
  std::weak_ptr<const FsPlugin> self_;
  FsSettings settings_;
};

CommandResult io_error(const std::error_code& ec, const stdfs::path& p) {
  return fail(ec.message() + ": " + p.string());
}

// Replaces the whole content of the file, creating it if needed. The stream is tested again after
// close because buffered bytes may only be written then, and a full disk would show up there.
CommandResult write(const stdfs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return fail("failed to open file: " + p.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail("failed to write file: " + p.string());
  return ok(nullptr);
}

}  // namespace

Plugin fs(FsSettings settings) {
  auto plugin = std::make_shared<FsPlugin>(std::move(settings));
  // Must come before the first op call, which locks this pointer.
  plugin->self_ = plugin;
  Plugin made{"fs", nlohmann::ordered_json::object(), {}, {}, {}};
  auto& ops = made.operations;
  using Paths = std::vector<stdfs::path>;
  ops["write_text_file"] = plugin->op("write_text_file", {"path"}, [](const FsPlugin&, const Call& c, Paths p) {
    auto contents = c.invoke.args.get<std::string>("contents");
    if (!contents) return CommandResult(fail(contents.error()));
    return write(p[0], *contents);
  });
  ops["write_file"] = plugin->op("write_file", {"path"}, [](const FsPlugin&, const Call& c, Paths p) {
    auto data = c.invoke.args.get<std::vector<std::uint8_t>>("data");
    if (!data) return CommandResult(fail(data.error()));
    return write(p[0], std::string(data->begin(), data->end()));
  });
  ops["read_text_file"] = plugin->op("read_text_file", {"path"}, [](const FsPlugin&, const Call&, Paths p) {
    std::ifstream in(p[0], std::ios::binary);
    if (!in) return CommandResult(fail("failed to open file: " + p[0].string()));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ok(nlohmann::json(text));
  });
  ops["exists"] = plugin->op("exists", {"path"}, [](const FsPlugin&, const Call&, Paths p) {
    // With an error code the check does not throw; a path that cannot be examined answers false.
    std::error_code ec;
    return ok(nlohmann::json(stdfs::exists(p[0], ec)));
  });
  ops["read_dir"] = plugin->op("read_dir", {"path"}, [](const FsPlugin&, const Call&, Paths p) {
    std::error_code ec;
    nlohmann::json out = nlohmann::json::array();
    // A failed step ends the loop with `ec` set, and the page then gets the error, not a partial
    // list. Type queries use their own code, so one unreadable entry shows false flags without
    // stopping the listing. isDirectory and isFile follow links: a link to a folder has both
    // isDirectory and isSymlink true.
    for (stdfs::directory_iterator it(p[0], ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      out.push_back({{"name", it->path().filename().string()},
                     {"isDirectory", it->is_directory(type_ec)},
                     {"isFile", it->is_regular_file(type_ec)},
                     {"isSymlink", it->is_symlink(type_ec)}});
    }
    if (ec) return io_error(ec, p[0]);
    return ok(out);
  });
  ops["mkdir"] = plugin->op("mkdir", {"path"}, [](const FsPlugin&, const Call& c, Paths p) {
    // Missing parents are created only on a readable, true "recursive"; otherwise a missing parent
    // is an error. A folder that already exists is a success either way.
    auto recursive = c.invoke.args.optional<bool>("recursive");
    std::error_code ec;
    if (recursive && recursive->value_or(false)) stdfs::create_directories(p[0], ec);
    else stdfs::create_directory(p[0], ec);
    if (ec) return io_error(ec, p[0]);
    return ok(nullptr);
  });
  ops["remove"] = plugin->op("remove", {"path"}, [](const FsPlugin& self, const Call& c, Paths p) {
    if (auto kept = self.not_kept(p[0], c.invoke.app); !kept) return CommandResult(fail(kept.error()));
    auto recursive = c.invoke.args.optional<bool>("recursive");
    std::error_code ec;
    // Without "recursive" a folder that still has entries is an error. A path that does not exist
    // counts as removed in both forms.
    if (recursive && recursive->value_or(false)) stdfs::remove_all(p[0], ec);
    else stdfs::remove(p[0], ec);
    if (ec) return io_error(ec, p[0]);
    return ok(nullptr);
  });
  ops["rename"] = plugin->op("rename", {"oldPath", "newPath"}, [](const FsPlugin& self, const Call& c, Paths p) {
    // Both ends are checked, since renaming onto a kept file would replace it.
    for (const auto& path : p)
      if (auto kept = self.not_kept(path, c.invoke.app); !kept) return CommandResult(fail(kept.error()));
    std::error_code ec;
    stdfs::rename(p[0], p[1], ec);
    if (ec) return io_error(ec, p[0]);
    return ok(nullptr);
  });
  ops["truncate"] = plugin->op("truncate", {"path"}, [](const FsPlugin& self, const Call& c, Paths p) {
    if (auto kept = self.not_kept(p[0], c.invoke.app); !kept) return CommandResult(fail(kept.error()));
    // Without "len" the file is cut to 0 bytes. A length beyond the current size extends the file
    // with zeros, and a missing file is an error, not created.
    auto len = c.invoke.args.optional<std::uint64_t>("len");
    std::error_code ec;
    stdfs::resize_file(p[0], len && *len ? **len : 0, ec);
    if (ec) return io_error(ec, p[0]);
    return ok(nullptr);
  });
  // Checked against the scopes like the rest, then answered "not supported".
  for (const char* name : {"open", "create", "stat", "lstat", "size", "watch", "read_file", "read_text_file_lines"})
    ops[name] = plugin->op(name, {"path"}, nullptr);
  ops["copy_file"] = plugin->op("copy_file", {"fromPath", "toPath"}, nullptr);
  return made;
}

}  // namespace platform::shell::plugins
