#pragma once
// A stream source over files held in memory, for the analysis tests: it lists streams, serves
// their bytes (name "" serves the base file's content, never a folder's), fails opens or reads on
// request and counts what was opened and delivered.

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/backup_records.h"
#include "platform/stream_source.h"

namespace tessivar::test {

struct FakeStream {
  std::string name;
  std::string data;
};

struct FakeFile {
  bool is_folder = false;
  std::string content;  // the base file's own bytes
  std::vector<FakeStream> streams;
};

class AnalysisFakeSource : public StreamSource {
 public:
  using Key = std::pair<std::string, std::string>;  // base, stream name ("" = base content)

  std::map<std::string, FakeFile> files;
  std::set<Key> fail_open;
  std::set<Key> fail_read;
  size_t chunk = 1 << 20;  // the most one Read call delivers
  std::map<Key, int> opens;
  std::map<Key, size_t> delivered;

  SourceKind Kind() const override { return SourceKind::kBackupRecords; }

  std::unique_ptr<BackupReader> OpenRecords(const std::string& path, bool) override {
    auto it = files.find(path);
    if (it == files.end()) return nullptr;
    std::vector<ListedStream> listed;
    for (const auto& s : it->second.streams) listed.push_back({s.name, static_cast<int64_t>(s.data.size())});
    return std::make_unique<ListedStreamReader>(listed);
  }

  std::unique_ptr<StreamReader> OpenStream(const std::string& base, const std::string& name, OpError*) override {
    Key key{base, name};
    ++opens[key];
    if (fail_open.count(key)) return nullptr;
    auto it = files.find(base);
    if (it == files.end()) return nullptr;
    if (name.empty()) {
      if (it->second.is_folder) return nullptr;
      return std::make_unique<Reader>(this, key, it->second.content);
    }
    for (const auto& s : it->second.streams)
      if (s.name == name) return std::make_unique<Reader>(this, key, s.data);
    return nullptr;
  }

  std::optional<int64_t> StreamSize(const std::string&, const std::string&, OpError*) override { return std::nullopt; }
  bool DeleteStream(const std::string&, const std::string&, OpError*) override { return false; }
  std::optional<int64_t> CreationTime(const std::string&) override { return 1299283200; }

  int Opens(const std::string& base, const std::string& name) const {
    auto it = opens.find({base, name});
    return it == opens.end() ? 0 : it->second;
  }
  size_t Delivered(const std::string& base, const std::string& name) const {
    auto it = delivered.find({base, name});
    return it == delivered.end() ? 0 : it->second;
  }

 private:
  class Reader : public StreamReader {
   public:
    Reader(AnalysisFakeSource* owner, Key key, std::string data)
        : owner_(owner), key_(std::move(key)), data_(std::move(data)) {}
    ssize_t Read(void* buffer, size_t count) override {
      if (owner_->fail_read.count(key_)) return -1;
      size_t n = std::min({count, owner_->chunk, data_.size() - pos_});
      std::memcpy(buffer, data_.data() + pos_, n);
      pos_ += n;
      owner_->delivered[key_] += n;
      return static_cast<ssize_t>(n);
    }

   private:
    AnalysisFakeSource* owner_;
    Key key_;
    std::string data_;
    size_t pos_ = 0;
  };
};

// A DOS header whose pointer at 60 names a PE header with the given Characteristics; the header
// is written only where it fits in `size` bytes.
inline std::string PeImage(size_t size, int32_t header_offset = 0x80, uint16_t characteristics = 0x0102) {
  std::string bytes(size, '\0');
  auto put = [&bytes](size_t at, uint64_t value, int width) {
    for (int i = 0; i < width && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  };
  put(0, 'M' | 'Z' << 8, 2);
  put(60, static_cast<uint32_t>(header_offset), 4);
  if (header_offset >= 0 && static_cast<size_t>(header_offset) + 24 <= size) {
    put(static_cast<size_t>(header_offset), 'P' | 'E' << 8, 4);
    put(static_cast<size_t>(header_offset) + 22, characteristics, 2);
  }
  return bytes;
}

}  // namespace tessivar::test
