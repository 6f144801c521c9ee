#pragma once
// The in-memory copy of the usable rows (cached and stale), keyed by media key, and the
// ids of rows used since the last access flush. The two parts have their own locks and no
// operation holds both, nor either across a database or file operation.
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kavdron_media_core {

struct IndexEntry {
  std::int64_t id = 0;
  std::string local_path;
  std::optional<std::int64_t> version;
  bool stale = false;
  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

class MediaIndex {
 public:
  // A copy of the entry, taken under the shared lock.
  std::optional<IndexEntry> get(const std::string& key) const;
  // The map is built outside the lock; readers see all of the old or all of the new content.
  void replace_all(std::vector<std::pair<std::string, IndexEntry>> entries);
  void insert(std::string key, IndexEntry entry);
  void mark_stale(const std::string& key);
  void remove(const std::string& key);
  std::size_t size() const;

  void touch(std::int64_t id);
  // Every touched id, once each, in no particular order; the set is left empty.
  std::vector<std::int64_t> take_touched();

 private:
  mutable std::shared_mutex entries_mu_;
  std::unordered_map<std::string, IndexEntry> entries_;  // guarded by entries_mu_

  mutable std::mutex touched_mu_;
  std::unordered_set<std::int64_t> touched_;  // guarded by touched_mu_
};

}  // namespace kavdron_media_core
