#pragma once
// What is worked out from a SQL text alone, kept for the texts seen lately: the page
// sends the same few texts again and again. Texts past the size limit are worked out
// every time; a full cache starts over, which keeps the texts in use now.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kavdron_sync_host::db {

template <class T>
class TextCache {
 public:
  static constexpr std::size_t kMaxTexts = 256;
  static constexpr std::size_t kMaxTextBytes = 16 * 1024;

  // `make(text)` gives the T of a text not kept; it must depend on the text alone.
  template <class Make>
  std::shared_ptr<const T> get(std::string_view text, Make&& make) {
    if (text.size() > kMaxTextBytes) return std::make_shared<const T>(make(text));
    {
      std::lock_guard lock(mu_);
      if (auto it = kept_.find(text); it != kept_.end()) return it->second;
    }
    auto made = std::make_shared<const T>(make(text));
    std::lock_guard lock(mu_);
    if (kept_.size() >= kMaxTexts) kept_.clear();
    kept_.emplace(std::string(text), made);
    return made;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const T>, Hash, std::equal_to<>> kept_;
};

// One cache per kind for the whole process, never destroyed: a blocking job may still run
// while the process's statics go.
template <class T>
TextCache<T>& text_cache() {
  static auto* cache = new TextCache<T>;
  return *cache;
}

}  // namespace kavdron_sync_host::db
