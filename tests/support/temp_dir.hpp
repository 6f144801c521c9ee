#pragma once
// A fresh folder of its own under the system's temporary folder for one test, removed with
// everything in it when the object goes. Made with mkdtemp, so parallel test runs never share one.
#include <filesystem>
#include <string_view>

namespace kv_test {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "kv-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace kv_test
