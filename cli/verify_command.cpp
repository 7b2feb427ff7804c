// tessivar-cli verify IMAGE: the whole media read once and hashed, compared with the hashes the
// container stores. The reading and the hashing overlap: one block is hashed (each digest on its
// own thread) while the next is read.

#include "cli/verify_command.h"

#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "cli/commands.h"
#include "cli/terminal.h"
#include "cli/usage.h"
#include "platform/digest.h"

namespace tessivar::cli {

namespace {

constexpr size_t kBlock = 4 << 20;

struct Check {
  const char* name;  // "MD5", "SHA-1"
  std::string stored;
  std::unique_ptr<Digest> digest;
  std::string computed;
};

// Progress on a terminal only: a line rewritten in place, at most twice a second.
class Progress {
 public:
  explicit Progress(uint64_t total) : total_(total), shown_(IsTerminal(2)) {}
  void At(uint64_t done) {
    if (!shown_) return;
    auto now = std::chrono::steady_clock::now();
    if (done < total_ && now - last_ < std::chrono::milliseconds(500)) return;
    last_ = now;
    std::cerr << "\rverify: " << (total_ ? done * 100 / total_ : 100) << "% (" << (done >> 20) << " of " << (total_ >> 20)
              << " MiB)" << std::flush;
  }
  void End() {
    if (shown_) std::cerr << "\r\033[K" << std::flush;
  }

 private:
  uint64_t total_;
  bool shown_;
  std::chrono::steady_clock::time_point last_{};
};

int RunVerify(const std::string& image) {
  std::string error;
  std::shared_ptr<EvidenceRange> evidence = OpenEvidence(image, false, &error);
  if (!evidence) return UsageError("verify", error);
  StoredFacts stored = evidence->Stored();
  std::vector<Check> checks;
  if (!stored.md5.empty()) checks.push_back({"MD5", stored.md5, std::make_unique<Digest>(DigestAlgorithm::kMd5), {}});
  if (!stored.sha1.empty()) checks.push_back({"SHA-1", stored.sha1, std::make_unique<Digest>(DigestAlgorithm::kSha1), {}});
  std::string label = ShowableText(image);
  if (checks.empty()) {
    // Nothing to compare with is no proof the media is whole: never a clean result.
    std::cout << label << ": " << EvidenceFormatName(evidence->Format())
              << " stores no hash of its media, so there is nothing to verify it against\n";
    std::cerr << "tessivar-cli verify: " << label << " stores no hash: not verified\n";
    return 3;
  }

  const uint64_t size = evidence->Size();
  std::vector<char> blocks[2] = {std::vector<char>(kBlock), std::vector<char>(kBlock)};
  std::vector<std::string> unread;
  Progress progress(size);
  std::vector<std::future<bool>> hashing;
  bool whole = true;
  InstallInterruptFlag();
  for (uint64_t at = 0, index = 0; at < size; at += kBlock, ++index) {
    if (InterruptRequested()) {
      progress.End();
      std::cerr << "tessivar-cli verify: stopped at byte " << at << " of " << size << ": not verified\n";
      return 3;
    }
    size_t want = size_t(std::min<uint64_t>(kBlock, size - at));
    std::vector<char>& block = blocks[index % 2];
    std::string why;
    bool read = evidence->ReadAt(block.data(), want, at, &why);
    for (auto& h : hashing) whole = h.get() && whole;
    hashing.clear();
    if (!read) {
      // The rest is still read, so that every damaged range is named.
      whole = false;
      if (unread.size() < 100) unread.push_back("bytes " + std::to_string(at) + " to " + std::to_string(at + want) + ": " + why);
      progress.At(at + want);
      continue;
    }
    if (whole) {
      for (Check& c : checks)
        hashing.push_back(std::async(std::launch::async, [&c, &block, want] { return c.digest->Update(block.data(), want); }));
    }
    progress.At(at + want);
  }
  for (auto& h : hashing) whole = h.get() && whole;
  progress.End();

  std::cout << label << ": " << EvidenceFormatName(evidence->Format()) << ", " << size << " bytes of media\n";
  if (!unread.empty()) {
    for (const auto& u : unread) std::cerr << "tessivar-cli verify: " << label << ": " << ShowableText(u) << "\n";
    std::cout << "Not verified: " << unread.size() << (unread.size() == 1 ? " range" : " ranges")
              << " of the media can't be read, so its hashes can't be computed\n";
    return 3;
  }
  if (!whole) {
    std::cerr << "tessivar-cli verify: the digests could not be computed\n";
    return 3;
  }
  bool match = true;
  for (Check& c : checks) {
    c.computed = c.digest->FinishHex();
    bool same = c.computed == c.stored;
    match = match && same;
    std::cout << c.name << " stored:   " << ShowableText(c.stored) << "\n"
              << c.name << " computed: " << c.computed << (same ? " (match)" : " (MISMATCH)") << "\n";
    if (!same)
      std::cerr << "tessivar-cli verify: " << label << ": the " << c.name << " the container stores (" << ShowableText(c.stored)
                << ") differs from the media's (" << c.computed << ")\n";
  }
  std::cout << (match ? "Verified: the media matches every hash the container stores\n"
                      : "Not verified: the media does not match the hash the container stores\n");
  return match ? 0 : 3;
}

}  // namespace

void PrintStoredFacts(std::ostream& out, const EvidenceRange& evidence) {
  StoredFacts stored = evidence.Stored();
  out << "Format: " << EvidenceFormatName(evidence.Format()) << "\n"
      << "Media size: " << evidence.Size() << " bytes\n";
  if (evidence.SectorSize()) out << "Bytes per sector: " << evidence.SectorSize() << "\n";
  if (stored.md5.empty() && stored.sha1.empty()) out << "Stored hashes: none (the container stores no hash of its media)\n";
  if (!stored.md5.empty()) out << "Stored MD5: " << ShowableText(stored.md5) << "\n";
  if (!stored.sha1.empty()) out << "Stored SHA-1: " << ShowableText(stored.sha1) << "\n";
  for (const auto& [label, value] : stored.facts) out << label << ": " << ShowableText(value) << "\n";
}

Command AddVerifyCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand(
      "verify", "Read the whole media of an evidence container and compare it with the hashes it stores");
  auto image = std::make_shared<std::string>();
  command->add_option("IMAGE", *image, "The container (an E01: its first segment)")->required()->type_name("");
  command->footer(kExitStatusTable);
  return {command, [image] { return RunVerify(*image); }, "more than one image"};
}

}  // namespace tessivar::cli
