#pragma once
// What a scan looks at. Defaults are those of a first run.

#include <cstdint>
#include <string>

namespace tessivar {

inline constexpr int64_t kDefaultYaraMaxBytes = int64_t{256} << 20;
inline constexpr int32_t kDefaultYaraTimeoutSeconds = 60;

struct ScanOptions {
  bool ScanSubfolders = true;
  bool CheckStreamInFolder = true;
  bool IgnoreKnownStreams = false;
  bool IgnoreZeroSizeStreams = true;
  bool UseSearchFilter = false;  // stored, never applied by the scan
  std::string ScanSearchFilter = "exe;dll;jpg;bmp;gif;avi;mpeg;wmv";
  // Also known: the streams of today's Windows and programs (analysis/modern_known_streams.h).
  bool ModernKnownStreams = false;
  // Also every Volume Shadow Copy store of a volume read directly (an image, a device, a disk).
  bool ShadowCopies = false;
  // Also the named streams of deleted files: file records no longer in use whose attributes
  // still decode (a volume read directly, and a copied $MFT).
  bool DeletedFiles = false;
  // Hunting in the window's scans (the command line takes its rules and lists as flags): a YARA
  // rules file or folder, a known-bad and a known-good hash list; empty for none.
  std::string YaraRules;
  std::string KnownBadHashes;
  std::string KnownGoodHashes;
  // Rules see at most this much of a stream, and give up on one stream after this long; both
  // hold for the command line too.
  int64_t YaraMaxBytes = kDefaultYaraMaxBytes;
  int32_t YaraTimeoutSeconds = kDefaultYaraTimeoutSeconds;
  // Also list the named streams of the file system's own files ($Secure:$SDS, $Extend/$UsnJrnl:$J),
  // which only a volume read directly shows. Given for one run on the command line, never saved.
  bool SystemStreams = false;
};

inline constexpr char kScanSettingsFileName[] = "Tessivar_ScanSettings.ini";
inline constexpr char kScanSettingsSection[] = "Morvandil_Scan_Settings";

// Reads the scan settings file of `folder` (SettingsFolder() in the program). False when there is no
// readable file; `options` then holds the defaults. A missing or empty key takes its default.
bool LoadScanOptions(const std::string& folder, ScanOptions& options);

// Writes every key into the file of `folder`, creating it when missing. False only when the
// first key can't be written; later failures are passed over and the other keys still written.
bool SaveScanOptions(const std::string& folder, const ScanOptions& options);

}  // namespace tessivar
