// `journal`: the records of a volume's change journal ($Extend/$UsnJrnl:$J), or of a copied $J
// file, with the path of each record's file where its MFT record still holds it.

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/journal_output.h"
#include "cli/terminal.h"
#include "cli/usage.h"
#include "ntfs/mft_name_index.h"
#include "ntfs/usn_journal_bytes.h"
#include "scan/evidence_volumes.h"

namespace tessivar::cli {

namespace {

struct JournalArgs {
  std::string image;
  int partition = 0;
  uint64_t offset = 0;
  std::string usn_journal;  // a copied $J
  std::string mft;          // a copied $MFT, to name paths
  bool all_events = false;
  bool json = false, csv = false, jsonl = false, bodyfile = false;
};

int Refuse(const std::string& message) {
  std::cerr << "tessivar-cli journal: " << ShowableText(message) << "\n";
  return 2;
}

std::unique_ptr<NtfsImageSource> OpenVolume(const CLI::App& c, const JournalArgs& a, std::string* error) {
  std::optional<uint64_t> offset;
  if (c.count("--offset")) offset = a.offset;
  if (c.count("--partition") || c.count("--offset") || !IsNtfsImage(a.image))
    return OpenEvidenceVolume(a.image, a.partition, offset, error);
  return OpenNtfsImage(a.image, error);
}

int RunJournal(const CLI::App& c, const JournalArgs& a) {
  if (a.image.empty() == a.usn_journal.empty())
    return UsageError("journal", a.image.empty() ? "give an IMAGE or --usn-journal FILE"
                                                 : "IMAGE and --usn-journal exclude each other");
  if (a.image.empty() && (c.count("--partition") || c.count("--offset")))
    return UsageError("journal", "--partition and --offset need an IMAGE");
  if (c.count("--partition") && c.count("--offset")) return UsageError("journal", "--partition and --offset exclude each other");
  if (c.count("--partition") && (a.partition < 1 || a.partition > (1 << 20)))
    return UsageError("journal", "--partition takes a number from 1 to 1048576, as a scan lists it");
  if (a.json + a.csv + a.jsonl + a.bodyfile > 1) return UsageError("journal", "--json, --csv, --jsonl and --bodyfile exclude each other");

  std::string error;
  std::unique_ptr<NtfsImageSource> volume;
  std::unique_ptr<UsnJournalBytes> bytes;
  if (!a.image.empty()) {
    if (!(volume = OpenVolume(c, a, &error))) return Refuse(error);
    if (!(bytes = OpenVolumeJournal(*volume, &error))) return Refuse(error);
  } else {
    auto file = OpenRandomAccessFile(a.usn_journal, false);
    if (!file) return Refuse(a.usn_journal + ": " + std::strerror(errno));
    bytes = JournalOfFile(std::move(file));
  }
  // Paths from a copied $MFT when one is given, else from the volume's own.
  std::unique_ptr<MftNameIndex> index;
  if (!a.mft.empty()) {
    auto file = OpenRandomAccessFile(a.mft, false);
    if (!file) return Refuse(a.mft + ": " + std::strerror(errno));
    index = std::make_unique<MftNameIndex>();
    if (!index->Build(*file, &error)) return Refuse(a.mft + " is no copied $MFT: " + error);
  } else if (volume) {
    index = std::make_unique<MftNameIndex>();
    index->Build(*volume);
  }

  JournalFormat format = a.json ? JournalFormat::kJson : a.csv ? JournalFormat::kCsv
                         : a.jsonl ? JournalFormat::kJsonl : a.bodyfile ? JournalFormat::kBodyfile
                                                                        : JournalFormat::kTable;
  auto writer = MakeJournalWriter(format, std::cout, IsTerminal(1));
  UsnJournalRead read = ReadUsnJournal(*bytes, [&](const UsnRecord& record) {
    if (a.all_events || (record.reason & kUsnNamedStreamReasons)) writer->Event(NameEvent(record, index.get()));
  });
  std::string location = a.image.empty() ? a.usn_journal : a.image;
  std::vector<UsnJournalError> errors = read.errors;
  // Records of the $MFT that could not be read leave some paths untold.
  if (index && index->unreadable() > 0)
    errors.push_back({0, std::to_string(index->unreadable()) + " MFT records could not be read, so some paths are "
                         "unknown: " + index->first_error()});
  bool complete = errors.empty();
  writer->End(location, read, complete, errors);
  std::cout.flush();
  if (!complete) {
    std::cerr << "tessivar-cli journal: incomplete: " << errors.size()
              << (errors.size() == 1 ? " part" : " parts") << " of the journal could not be read: "
              << ShowableText(errors.front().error) << "\n";
    return 3;
  }
  return 0;
}

}  // namespace

Command AddJournalCommand(CLI::App& app) {
  CLI::App* c = app.add_subcommand(
      "journal", "List the change journal's records that touch named streams ($Extend/$UsnJrnl:$J)");
  auto a = std::make_shared<JournalArgs>();
  c->add_option("IMAGE", a->image, "An NTFS image file, block device, disk image or container")->type_name("");
  c->add_option("--partition", a->partition, "In a disk image: the partition N, as a scan lists it")->type_name("N");
  c->add_option("--offset", a->offset, "In a disk image: the volume starting BYTES from its start")->type_name("BYTES");
  c->add_option("--usn-journal", a->usn_journal, "Read a copied $J file instead of an image's journal")
      ->type_name("FILE");
  c->add_option("--mft", a->mft, "Name the paths from a copied $MFT (beside an IMAGE: instead of its own)")
      ->type_name("FILE");
  c->add_flag("--all-events", a->all_events, "List every record, not only those that touch named streams");
  c->add_flag("--json", a->json, "Print one JSON document");
  c->add_flag("--csv", a->csv, "Print one CSV row per record");
  c->add_flag("--jsonl", a->jsonl, "Print JSON Lines (Elastic Common Schema): one record a line, then a summary");
  c->add_flag("--bodyfile", a->bodyfile, "Print The Sleuth Kit's body format, one line per record");
  for (CLI::Option* option : c->get_options())
    if (option->get_items_expected_max() > 0) option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  c->footer(kExitStatusTable);
  return {c, [c, a] { return RunJournal(*c, *a); }, "more than one IMAGE"};
}

}  // namespace tessivar::cli
