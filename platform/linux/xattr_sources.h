#pragma once
// Named-stream sources of mounted file systems, all reached through paths and extended
// attributes: ntfs-3g with either stream interface, and Samba's convention on other file systems.

#include "platform/stream_source.h"

namespace tessivar {

// The file system's times of `path` (links not followed), with their 100 ns steps; the creation
// time as `created` and `created_ticks` give it.
FileTimes StatTimes(const std::string& path, std::optional<int64_t> created, uint32_t created_ticks = 0);
// The same, the creation time from ntfs-3g's system.ntfs_crtime (else the birth time).
FileTimes NtfsStatTimes(const std::string& path);

class NtfsWindowsSource final : public StreamSource {
 public:
  SourceKind Kind() const override { return SourceKind::kNtfs3gWindows; }
  std::unique_ptr<BackupReader> OpenRecords(const std::string& path, bool is_folder) override;
  std::unique_ptr<StreamReader> OpenStream(const std::string& base, const std::string& name,
                                           OpError* error) override;
  std::optional<int64_t> StreamSize(const std::string& base, const std::string& name,
                                    OpError* error) override;
  bool DeleteStream(const std::string& base, const std::string& name, OpError* error) override;
  std::optional<int64_t> CreationTime(const std::string& path) override;
  FileTimes Times(const std::string& path) override { return NtfsStatTimes(path); }
};

// Streams as extended attributes under a name prefix (and, for Samba, a ":$DATA" suffix).
class XattrStreamSource : public StreamSource {
 public:
  std::unique_ptr<BackupReader> OpenRecords(const std::string& path, bool is_folder) override;
  std::unique_ptr<StreamReader> OpenStream(const std::string& base, const std::string& name,
                                           OpError* error) override;
  std::optional<int64_t> StreamSize(const std::string& base, const std::string& name,
                                    OpError* error) override;
  bool DeleteStream(const std::string& base, const std::string& name, OpError* error) override;

 protected:
  // The stream name an attribute name stands for; empty when it holds no stream.
  virtual std::string StreamNameOf(const std::string& attribute) const = 0;
  virtual std::string AttributeOf(const std::string& stream) const = 0;
  // Samba may store one trailing NUL after the content.
  virtual bool TrimsTrailingNul() const { return false; }
  bool ReadValue(const std::string& base, const std::string& attribute, std::string& value,
                 OpError* error) const;
};

class NtfsXattrSource final : public XattrStreamSource {
 public:
  SourceKind Kind() const override { return SourceKind::kNtfs3gXattr; }
  std::optional<int64_t> CreationTime(const std::string& path) override;
  FileTimes Times(const std::string& path) override { return NtfsStatTimes(path); }

 protected:
  std::string StreamNameOf(const std::string& attribute) const override;
  std::string AttributeOf(const std::string& stream) const override { return "user." + stream; }
};

class SambaXattrSource final : public XattrStreamSource {
 public:
  SourceKind Kind() const override { return SourceKind::kSambaXattr; }
  std::optional<int64_t> CreationTime(const std::string& path) override;
  FileTimes Times(const std::string& path) override;

 protected:
  std::string StreamNameOf(const std::string& attribute) const override;
  std::string AttributeOf(const std::string& stream) const override {
    return "user.DosStream." + stream + ":$DATA";
  }
  bool TrimsTrailingNul() const override { return true; }
};

// Creation time as the OS knows it (statx birth time), without following a last link; `ticks`,
// when given, receives its 100 ns steps past the second.
std::optional<int64_t> BirthTime(const std::string& path, uint32_t* ticks = nullptr);
// ntfs-3g's system.ntfs_crtime (an NTFS time), else the birth time.
std::optional<int64_t> NtfsCreationTime(const std::string& path, uint32_t* ticks = nullptr);

}  // namespace tessivar
