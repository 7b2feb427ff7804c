// Commands on one listed stream, addressed by the stream path a scan prints: cat, save, delete,
// hash, hexdump, info, check-online. Exit codes: kExitStatusTable.

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "actions/delete_stream.h"
#include "actions/online_check.h"
#include "actions/snapshot_data.h"
#include "actions/stream_copy.h"
#include "actions/stream_hash.h"
#include "analysis/content_type.h"
#include "analysis/threat_rating.h"
#include "cli/commands.h"
#include "cli/layout_output.h"
#include "cli/output.h"
#include "cli/scan_setup.h"
#include "cli/usage.h"
#include "cli/verify_command.h"
#include "cli/zone_output.h"
#include "scan/evidence_volumes.h"
#include "ntfs/copied_mft.h"
#include "ntfs/ntfs_image.h"
#include "ntfs/record_streams.h"
#include "platform/output_file.h"
#include "platform/system.h"
#include "scan/device_scan.h"
#include "settings/general_options.h"
#include "settings/ini_reader.h"
#include "settings/scan_options.h"

namespace tessivar::cli {

namespace {

// What the stream commands are given; each command binds only the options it takes.
struct StreamArgs {
  std::string image;
  int partition = 0;
  uint64_t offset = 0;
  int snapshot = 0;  // a shadow copy store of the volume, from 1
  uint64_t record = 0;  // --record: the MFT record the stream is in; STREAM_PATH is then its name
  std::string stream_path;
  std::string target;  // save
  bool yes = false;    // delete
  bool print = false, virustotal = false, threatexpert = false, malwarehash = false;  // check-online
  std::vector<std::string> yara;  // info
};

// Where stream paths are looked up: the mounted file systems, or one NTFS image read directly.
struct StreamTarget {
  SourceRegistry sources;
  std::shared_ptr<NtfsImageSource> image;
  std::shared_ptr<RecordStreamSource> deleted;  // --record of a record no longer in use
  DevicePlan device;  // a mount whose driver shows no streams: read through its device
};

// The mount holding `path` when its driver shows no named streams; null otherwise.
const MountEntry* MountWithoutStreams(const std::string& path, SourceRegistry& sources) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return nullptr;
  std::string real = RealPath(slash == 0 ? "/" : path.substr(0, slash));  // the folder holding the base
  const MountEntry* mount = real.empty() ? nullptr : sources.MountOf(real);
  return mount && sources.KindOf(*mount) == SourceKind::kNtfsNoStreams ? mount : nullptr;
}

// The stream a path names, through the source that serves it; a message on stderr when none.
// Inside an image, paths are "/inner/path:name" and the root folder's streams "/:name".
std::optional<StreamAddress> Resolve(const std::string& command, const std::string& path, StreamTarget& target) {
  std::string error;
  std::optional<StreamAddress> address;
  if (target.image) {
    address = ResolveImageStreamPath(path, *target.image, &error);
  } else if (const MountEntry* mount = MountWithoutStreams(path, target.sources)) {
    // Only the device shows such a volume's streams; it is read by the mount's paths, never written.
    target.device = PlanDeviceScan(ResolveLocation(mount->mount_point, target.sources), MountWay::kAuto, target.sources);
    if (target.device.reader) address = ResolveImageStreamPath(path, *target.device.reader, &error);
    else error = target.device.incomplete;
  } else {
    address = ResolveStreamPath(path, target.sources, &error);
  }
  if (!address) {
    // A path from an image scan looks like a path on this system: point at --image.
    bool missing = error.find("no such file or folder") != std::string::npos || error.find("not an absolute") == 0;
    std::cerr << "tessivar-cli " << command << ": " << ShowableText(error)
              << (!target.image && missing ? ": if it lies inside an image or device, add --image IMAGE" : "") << "\n";
  }
  return address;
}

int RunCat(const StreamAddress& address, const StreamArgs&, bool) {
  OpError error;
  bool ok = ReadStreamChunks(
      address, [](const char* data, size_t size) { return std::fwrite(data, 1, size, stdout) == size; }, &error);
  ok = std::fflush(stdout) == 0 && ok;
  if (!ok) {
    std::cerr << "tessivar-cli cat: " << ShowableText(WithReason("the stream could not be read", error.message)) << "\n";
    return 1;
  }
  return 0;
}

int RunSave(const StreamAddress& address, const StreamArgs& args, bool) {
  // A stopped save leaves no half-written file beside the target, and ends as the signal says.
  OutputFile::RemoveUnfinishedOnSignals();
  std::function<void(uint64_t)> copied;
  if (TestPausePoint() == "save") copied = [](uint64_t) { PauseOnceForTest(); };
  OpError error;
  if (!SaveStreamToFile(address, args.target, &error, copied)) {
    std::cerr << "tessivar-cli save: " << ShowableText(WithReason(kMsgSaveFailed, error.message)) << "\n";
    return 1;
  }
  return 0;
}

int RunDelete(const StreamAddress& address, const StreamArgs& args, bool in_image) {
  if (in_image && !args.yes) {
    std::cerr << "tessivar-cli delete: deleting inside an image needs --yes\n";
    return 2;
  }
  if (!args.yes) {
    std::cerr << "Delete the stream " << ShowableText(address.StreamPath()) << "? [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    if (answer != "y" && answer != "Y" && answer != "yes" && answer != "Yes") {
      std::cerr << "tessivar-cli delete: not deleted\n";
      return 1;
    }
  }
  ActionResult result = DeleteListedStream(address);
  if (!result.done()) {
    std::cerr << "tessivar-cli delete: " << ShowableText(WithReason(kMsgDeleteFailed, result.detail)) << "\n";
    return 1;
  }
  return 0;
}

int RunHash(const StreamAddress& address, const StreamArgs&, bool) {
  std::string md5, sha256;
  OpError error;
  if (!GetStreamChecksums(address, md5, sha256, &error)) {
    std::cerr << "tessivar-cli hash: " << ShowableText(WithReason("the stream could not be read", error.message)) << "\n";
    return 1;
  }
  std::cout << "MD5 " << md5 << "\nSHA256 " << sha256 << "\n";
  return 0;
}

int RunHexdump(const StreamAddress& address, const StreamArgs&, bool) {
  std::string head;
  if (!ReadStreamStart(address, kSnapshotDumpBytes, head)) {
    std::cerr << "tessivar-cli hexdump: the stream could not be read\n";
    return 1;
  }
  for (const auto& line : HexDumpLines(head)) std::cout << line << "\n";
  return 0;
}

// The rules `info --yara` matches with, under the scan settings' limits; null (with the message
// said) when they don't compile.
std::shared_ptr<Hunt> LoadInfoRules(const std::vector<std::string>& paths) {
  ScanOptions options;
  LoadScanOptions(SettingsFolder(), options);
  std::string error;
  auto hunt = LoadHunt(options, paths, {}, {}, &error);
  if (!hunt) std::cerr << "tessivar-cli info: " << ShowableText(error) << "\n";
  return hunt;
}

void PrintYaraInfo(const StreamAddress& address, const Hunt& hunt, int64_t size) {
  StreamFindings found = HuntStream(hunt, *address.source, address.base, address.name, size);
  std::string names;
  for (const auto& rule : YaraRuleNames(found)) names += (names.empty() ? "" : ", ") + rule;
  std::cout << "YARA rules: " << ShowableText(names.empty() ? "none" : names) << "\n";
  std::string note = found.opened ? found.Note(hunt) : "the stream could not be opened";
  if (!note.empty()) std::cout << "YARA: " << note << "\n";
}

int RunInfo(const StreamAddress& address, const StreamArgs& args, bool) {
  std::shared_ptr<Hunt> hunt;
  if (!args.yara.empty() && !(hunt = LoadInfoRules(args.yara))) return 2;
  OpError error;
  auto size = address.source->StreamSize(address.base, address.name, &error);
  ContentType type;
  if (!size || !GetStreamFileType(*address.source, address.base, address.name, StreamExtension(address.name), type)) {
    std::cerr << "tessivar-cli info: " << ShowableText(WithReason("the stream could not be read", error.message)) << "\n";
    return 1;
  }
  VersionDetails version = SnapshotVersionDetails(&address, type.display_name);
  std::cout << "Stream name: " << ShowableText(address.name) << "\n"
            << "Stream file size: " << SnapshotSizeText(FormatSizeText(*size)) << "\n"
            << "File type: " << type.display_name << "\n"
            << "Original name: " << ShowableText(version.original_name) << "\n"
            << "Company name: " << ShowableText(version.company) << "\n";
  if (IsZoneIdentifierName(address.name)) PrintZoneInfo(std::cout, address);
  if (hunt && hunt->rules) PrintYaraInfo(address, *hunt, *size);
  return 0;
}

int RunCheckOnline(const StreamAddress& address, const StreamArgs& args, bool) {
  WarnOfRefusedSettings();
  GeneralOptions options;
  LoadGeneralOptions(SettingsFolder(), options);
  if (args.virustotal || args.threatexpert || args.malwarehash) {
    options.Threat_VirusTotal = args.virustotal;
    options.Threat_Expert = args.threatexpert;
    options.Threat_Malwarehash = args.malwarehash;
  }
  std::string md5, sha256;
  OpError error;
  if (!GetStreamChecksums(address, md5, sha256, &error)) {
    std::cerr << "tessivar-cli check-online: "
              << ShowableText(WithReason("the stream could not be read to hash it", error.message)) << "\n";
    return 1;
  }
  // Addresses only: no page is written, so nothing is left behind and nothing goes over plain http.
  std::vector<std::string> urls = OnlineLookupUrls(md5, sha256, options);
  if (urls.empty()) {
    std::cerr << "tessivar-cli check-online: no service is chosen: add --virustotal, --threatexpert or --malwarehash\n";
    return 2;
  }
  if (args.print) {
    for (const auto& url : urls) std::cout << url << "\n";
    return 0;
  }
  int opened = 0;
  for (const auto& url : urls) opened += SystemLauncher().OpenWithDesktop(url) ? 1 : 0;
  if (opened == 0) {
    std::cerr << "tessivar-cli check-online: no browser could be opened (is there a display?): "
                 "run it again with --print and open the address yourself\n";
    return 1;
  }
  return 0;
}

// The stream `name` of MFT record `record`: read through the volume while the record is in use,
// else from the record alone, as a scan of deleted files lists it.
std::optional<StreamAddress> ResolveRecord(const std::string& command, uint64_t record, const std::string& name,
                                           StreamTarget& target) {
  std::optional<RecordName> found = ReadRecordName(*target.image, record);
  if (!found) {
    std::cerr << "tessivar-cli " << command << ": MFT record " << record << " of " << ShowableText(target.image->ImagePath())
              << " holds no file record that can be read\n";
    return std::nullopt;
  }
  std::string base = "MFT record " + std::to_string(record);
  if (found->in_use) {
    ImageRecordFacts facts;
    facts.reference = MakeMftReference(record, found->sequence);
    facts.is_folder = found->is_directory;
    target.image->RememberRecord(base, facts);
    return StreamAddress{target.image.get(), base, name};
  }
  std::string why;
  target.deleted = OpenDeletedStreams(target.image, &why);
  if (!target.deleted) {
    std::cerr << "tessivar-cli " << command << ": " << ShowableText(why) << "\n";
    return std::nullopt;
  }
  return StreamAddress{target.deleted.get(), target.deleted->AddressRecord(record), name};
}

// One stream command. The opening is the same for all: --image IMAGE, STREAM_PATH, the stream it
// names; `add_options` adds what the command takes beyond that.
struct StreamCommand {
  const char* name;
  const char* description;
  void (*add_options)(CLI::App&, StreamArgs&);
  int (*run)(const StreamAddress& address, const StreamArgs& args, bool in_image);
};

const StreamCommand kStreamCommands[] = {
    {"cat", "Write the stream's bytes to standard output", nullptr, RunCat},
    {"save", "Write a copy of the stream to TARGET, landing only once it is whole",
     [](CLI::App& c, StreamArgs& a) {
       c.add_option("TARGET", a.target, "The file the copy goes to")->required()->type_name("");
     },
     RunSave},
    {"delete", "Remove only that stream (asks first unless --yes; inside an image it needs --yes)",
     [](CLI::App& c, StreamArgs& a) { c.add_flag("-y,--yes", a.yes, "Delete without asking"); }, RunDelete},
    {"hash", "Print the stream's MD5 and SHA-256", nullptr, RunHash},
    {"hexdump", "Print the stream's first 96 bytes as the snapshot shows them", nullptr, RunHexdump},
    {"info",
     "Print the stream's type and size, and the original and company name of a PE image (--image DISK alone: "
     "its stored hashes and layout)",
     [](CLI::App& c, StreamArgs& a) {
       c.add_option("--yara", a.yara, "Also print which YARA rules of FILE or FOLDER match it (repeatable)")
           ->type_name("PATH")
           ->allow_extra_args(false);
     },
     RunInfo},
    {"check-online", "Look the stream's hash up with the services chosen in the settings, or those named",
     [](CLI::App& c, StreamArgs& a) {
       c.add_flag("--print", a.print, "Print the lookup addresses (https) instead of opening them in the browser");
       c.add_flag("--virustotal", a.virustotal, "Look it up on VirusTotal");
       c.add_flag("--threatexpert", a.threatexpert, "Look it up on ThreatExpert");
       c.add_flag("--malwarehash", a.malwarehash, "Look it up on Malware Hash");
     },
     RunCheckOnline},
};

// info --image DISK without a stream: what the container stores of its media, then the disk's
// layout, every byte of it.
int PrintImageLayout(const StreamArgs& args) {
  EvidenceDisk disk;
  std::string error;
  bool opened = OpenEvidenceDisk(args.image, disk, &error);
  if (disk.evidence) {
    PrintStoredFacts(std::cout, *disk.evidence);
    std::cout << "\n";
  }
  if (!opened) {
    std::cerr << "tessivar-cli info: " << ShowableText(error) << "\n";
    return 2;
  }
  PrintLayoutTable(std::cout, disk.layout);
  for (const auto& e : disk.errors) std::cout << "Error: " << ShowableText(e) << "\n";
  return 0;
}

int RunStreamCommand(const StreamCommand& command, const CLI::App& parsed, const StreamArgs& args) {
  StreamTarget target;
  if (args.stream_path.empty()) {
    if (std::string(command.name) == "info" && parsed.count("--image") && !parsed.count("--partition") && !parsed.count("--record") &&
        !parsed.count("--offset") && !parsed.count("--snapshot"))
      return PrintImageLayout(args);
    std::cerr << "tessivar-cli " << command.name << ": give a STREAM_PATH"
              << (std::string(command.name) == "info" ? " (or --image DISK alone for the disk's layout)" : "") << "\n";
    return 2;
  }
  if (!parsed.count("--image") && (parsed.count("--partition") || parsed.count("--offset"))) {
    std::cerr << "tessivar-cli " << command.name << ": --partition and --offset need --image\n";
    return 2;
  }
  if (parsed.count("--partition") && (args.partition < 1 || args.partition > (1 << 20))) {
    std::cerr << "tessivar-cli " << command.name << ": --partition takes a number from 1 to 1048576, as a scan lists it\n";
    return 2;
  }
  if (parsed.count("--partition") && parsed.count("--offset")) {
    std::cerr << "tessivar-cli " << command.name << ": --partition and --offset exclude each other\n";
    return 2;
  }
  if (parsed.count("--snapshot") && !parsed.count("--image")) {
    std::cerr << "tessivar-cli " << command.name << ": --snapshot needs --image\n";
    return 2;
  }
  if (parsed.count("--snapshot") && std::string(command.name) == "delete") {
    std::cerr << "tessivar-cli delete: a shadow copy is only ever read: its streams can't be deleted\n";
    return 2;
  }
  if (parsed.count("--image")) {
    std::string error;
    std::optional<uint64_t> offset;
    if (parsed.count("--offset")) offset = args.offset;
    // A bare NTFS volume keeps its direct way; a disk image or container goes through its reader.
    if (parsed.count("--snapshot")) {
      target.image = OpenShadowCopyVolume(args.image, args.partition, offset, args.snapshot, &error);
    } else if (parsed.count("--partition") || parsed.count("--offset") || (!IsNtfsImage(args.image) && !IsCopiedMft(args.image))) {
      target.image = OpenEvidenceVolume(args.image, args.partition, offset, &error);
    } else {
      target.image = OpenNtfsImage(args.image, &error);
    }
    if (!target.image) {
      std::cerr << "tessivar-cli " << command.name << ": " << ShowableText(error) << "\n";
      return 2;
    }
  }
  if (parsed.count("--record") && !target.image) {
    std::cerr << "tessivar-cli " << command.name << ": --record needs --image\n";
    return 2;
  }
  auto address = parsed.count("--record") ? ResolveRecord(command.name, args.record, args.stream_path, target)
                                          : Resolve(command.name, args.stream_path, target);
  if (!address) return 2;
  if (std::string(command.name) == "delete" && target.deleted) {
    std::cerr << "tessivar-cli delete: " << ShowableText(target.deleted->DeleteRefusal()) << "\n";
    return 2;
  }
  // A path that names no stream is refused before anything is read or written; a stream that is
  // there but can't be read is the action's failure (1).
  OpError why;
  if (!address->source->StreamSize(address->base, address->name, &why) && why.code != EIO && why.code != EACCES &&
      why.code != EPERM) {
    std::cerr << "tessivar-cli " << command.name << ": " << ShowableText(args.stream_path)
              << ": no such stream: give a stream_path as a scan prints it"
              << (target.image ? " inside the image" : "") << "\n";
    return 2;
  }
  return command.run(*address, args, target.image != nullptr);
}

}  // namespace

std::vector<Command> AddStreamCommands(CLI::App& app) {
  // Only one command is parsed, so they share what they are given.
  auto args = std::make_shared<StreamArgs>();
  std::vector<Command> commands;
  for (const StreamCommand& s : kStreamCommands) {
    CLI::App* c = app.add_subcommand(s.name, s.description);
    c->add_option("--image", args->image, "The stream is inside this NTFS image file or block device, read directly")
        ->type_name("IMAGE");
    c->add_option("--partition", args->partition, "In a disk image: the partition N the stream is in, as a scan lists it")
        ->type_name("N");
    c->add_option("--offset", args->offset, "In a disk image: the volume starting BYTES from its start, which no table lists")
        ->type_name("BYTES");
    c->add_option("--snapshot", args->snapshot, "In an image: read the volume's shadow copy N (as scan --shadows lists it)")
        ->type_name("N")
        ->check(CLI::Range(1, 1 << 20));
    c->add_option("--record", args->record,
                  "With --image: the stream is in MFT record N (a deleted file's too, as scan --deleted lists it); "
                  "STREAM_PATH is then the stream's name alone")
        ->type_name("N");
    c->add_option("STREAM_PATH", args->stream_path,
                  std::string("The stream_path a scan printed (inside an image: /inner/path:name)") +
                      (std::string(s.name) == "info" ? "; without it, info --image DISK prints the disk's stored hashes and layout" : ""))
        ->required(std::string(s.name) != "info")
        ->type_name("");
    c->footer(kExitStatusTable);
    if (s.add_options) s.add_options(*c, *args);
    commands.push_back({c, [&s, c, args] { return RunStreamCommand(s, *c, *args); }, "too many operands"});
  }
  return commands;
}

}  // namespace tessivar::cli
