#pragma once
// What a watch remembers per file so that nothing is alerted twice: the newest bar it has
// handled (its stamp and prices, to tell a changed forming bar) and the keys of the alerts it
// raised. Workers get their files' part from the main process when they start; with --state the
// whole is kept in a file across restarts, written atomically.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>

#include "host/io/qelCsv.h"

namespace qelhost {

struct FileMemory {
  bool haveBar = false;
  Bar bar;  // the newest bar handled
  std::deque<std::string> keys;  // oldest first
  std::unordered_set<std::string> keySet;
  // True when `key` is new (it is then remembered; the oldest go past a few hundred).
  bool addKey(const std::string& key);
};

class WatchMemory {
 public:
  FileMemory& file(const std::string& path) { return files_[path]; }
  const std::map<std::string, FileMemory>& files() const { return files_; }
  // The text form; `want` chooses the files (all when empty).
  std::string serialize(const std::function<bool(const std::string&)>& want = {}) const;
  // Reads the text form (what a malformed text leaves is empty); false with `error`.
  bool parse(const std::string& text, std::string& error);
  bool load(const std::string& path, std::string& error);  // a missing file is an empty memory
  bool save(const std::string& path, std::string& error) const;

 private:
  std::map<std::string, FileMemory> files_;
};

bool sameBar(const Bar& a, const Bar& b);

}  // namespace qelhost
