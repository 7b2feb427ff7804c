#pragma once
// Stand-ins for the tests of stream actions: streams held in memory, and a launcher that records
// what it was asked to start instead of starting it.

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "actions/stream_address.h"
#include "platform/launcher.h"

namespace tessivar::test {

class MemoryStreamSource : public StreamSource {
 public:
  std::map<std::pair<std::string, std::string>, std::string> streams;  // (base, name) -> content
  size_t max_read = 0;          // when set, reads deliver at most this many bytes
  long fail_after_bytes = -1;   // when set, a read past this many bytes fails
  OpError look_failure;         // when set, how looking for a stream that isn't held fails
  std::vector<std::pair<std::string, std::string>> deleted;

  SourceKind Kind() const override { return SourceKind::kBackupRecords; }
  std::unique_ptr<BackupReader> OpenRecords(const std::string&, bool) override { return nullptr; }
  std::unique_ptr<StreamReader> OpenStream(const std::string& base, const std::string& name, OpError* error) override {
    auto it = streams.find({base, name});
    if (it == streams.end()) {
      if (error) *error = {ENOENT, std::strerror(ENOENT)};
      return nullptr;
    }
    return std::make_unique<Reader>(it->second, max_read, fail_after_bytes);
  }
  std::optional<int64_t> StreamSize(const std::string& base, const std::string& name, OpError* error) override {
    auto it = streams.find({base, name});
    if (it == streams.end()) {
      if (error) *error = look_failure.code ? look_failure : OpError{ENOENT, std::strerror(ENOENT)};
      return std::nullopt;
    }
    return static_cast<int64_t>(it->second.size());
  }
  bool DeleteStream(const std::string& base, const std::string& name, OpError* error) override {
    if (streams.erase({base, name}) == 0) {
      if (error) *error = {ENOENT, std::strerror(ENOENT)};
      return false;
    }
    deleted.emplace_back(base, name);
    return true;
  }
  std::optional<int64_t> CreationTime(const std::string&) override { return std::nullopt; }

  StreamAddress Add(const std::string& base, const std::string& name, std::string content) {
    streams[{base, name}] = std::move(content);
    return StreamAddress{this, base, name};
  }

 private:
  class Reader : public StreamReader {
   public:
    Reader(std::string data, size_t max_read, long fail_after)
        : data_(std::move(data)), max_read_(max_read), fail_after_(fail_after) {}
    ssize_t Read(void* buffer, size_t count) override {
      if (fail_after_ >= 0 && pos_ >= static_cast<size_t>(fail_after_)) {
        errno = EIO;
        return -1;
      }
      size_t n = std::min(count, data_.size() - pos_);
      if (max_read_) n = std::min(n, max_read_);
      std::memcpy(buffer, data_.data() + pos_, n);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }

   private:
    std::string data_;
    size_t max_read_;
    long fail_after_;
    size_t pos_ = 0;
  };
};

class RecordingLauncher : public Launcher {
 public:
  bool spawn_result = true;
  bool open_result = true;

  // Programs that are "not there": Spawn fails for them as the system would.
  std::set<std::string> missing;

  bool Spawn(const std::vector<std::string>& argv, std::string* why = nullptr) override {
    std::lock_guard lock(mutex_);
    spawned_.push_back(argv);
    changed_.notify_all();
    if (!argv.empty() && missing.count(argv[0])) {
      if (why) *why = "No such file or directory";
      return false;
    }
    return spawn_result;
  }
  bool OpenWithDesktop(const std::string& target, std::string* why = nullptr) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    if (!open_result && why) *why = "Failed to execute default browser";
    return open_result;
  }
  // Waits until `count` spawns have been asked for (they come from another thread).
  std::vector<std::vector<std::string>> WaitForSpawns(size_t count) {
    std::unique_lock lock(mutex_);
    // Bounded only so that a broken launch fails the test instead of hanging it.
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return spawned_.size() >= count; });
    return spawned_;
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  size_t spawn_count() {
    std::lock_guard lock(mutex_);
    return spawned_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::string>> spawned_;
  std::vector<std::string> opened_;
};

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = std::string(old);
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tessivar::test
