#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
#include <optional>

#include "cli/bodyfile_output.h"
#include "cli/commands.h"
#include "cli/jsonl_output.h"
#include "cli/scan_command.h"
#include "cli/output.h"
#include "cli/row_journal.h"
#include "cli/scan_setup.h"
#include "cli/terminal.h"
#include "cli/usage.h"
#include "analysis/stream_hunt.h"
#include "platform/system.h"
#include "scan/location.h"
#include "scan/scan_run.h"

namespace tessivar::cli {

namespace {

// The whole of `text` as a number from `least` to `most`; none otherwise.
std::optional<int64_t> WholeNumber(const std::string& text, int64_t least, int64_t most) {
  try {
    size_t used = 0;
    long long n = std::stoll(text, &used);
    if (used == text.size() && n >= least && n <= most) return n;
  } catch (...) {
  }
  return std::nullopt;
}

// Checks what the options mean together; false with `error` set when they can't be run.
bool CheckScanArgs(const CLI::App& command, ScanArgs& out, std::string& error) {
  if (command.count("--threads")) {
    try {
      size_t used = 0;
      long n = std::stol(out.threads, &used);
      if (used != out.threads.size() || n < 0 || n > 5000) throw std::invalid_argument("");
      out.flags.threads = n;
    } catch (...) {
      return error = "--threads takes a number from 0 to 5000", false;
    }
  }
  if (command.count("--yara-max-bytes")) {
    auto n = WholeNumber(out.flags.yara_max_bytes, 1, int64_t{1} << 40);
    if (!n) return error = "--yara-max-bytes takes a number of bytes from 1 to 1099511627776", false;
    out.flags.max_bytes = *n;
  }
  if (command.count("--yara-timeout")) {
    auto n = WholeNumber(out.flags.yara_timeout, 1, 86400);
    if (!n) return error = "--yara-timeout takes a number of seconds from 1 to 86400", false;
    out.flags.timeout_seconds = static_cast<int32_t>(*n);
  }
  ReadScanToggles(command, out.flags);
  // The last of --via-device and --via-mount counts.
  for (const CLI::Option* option : command.parse_order()) {
    if (option->check_lname("via-device")) out.mount_way = MountWay::kDevice;
    if (option->check_lname("via-mount")) out.mount_way = MountWay::kMount;
  }
  if (!out.image.empty()) {
    if (out.all) return error = "--image and --all exclude each other", false;
    if (!out.location.empty() && out.location[0] != '/')
      return error = "'" + out.location + "' inside the image is relative: give it from the volume's root, e.g. /" +
                     out.location, false;
  } else if (out.all == !out.location.empty()) {
    return error = "give a location or --all", false;
  } else if (out.all) {
    // Every volume: no location to check.
  } else if (out.location[0] != '/') {
    return error = "'" + out.location + "' is a relative path: give it from the root, e.g. \"$PWD/" + out.location +
                   "\"", false;
  } else if (!PathExists(out.location)) {
    return error = out.location + ": no such file or folder: give an existing folder, or an NTFS image file or device",
           false;
  } else if (IsFileOrBlockDevice(out.location)) {
    out.image = out.location;  // a file or device given as location is read as a volume
    out.location.clear();
  }
  if (command.count("--partition") || command.count("--offset") || out.sweep) {
    const char* given = command.count("--partition") ? "--partition" : command.count("--offset") ? "--offset" : "--sweep";
    if (out.image.empty()) return error = std::string(given) + " reads a disk image: give one (as LOCATION or with --image)", false;
    if (command.count("--partition") && command.count("--offset")) return error = "--partition and --offset exclude each other", false;
    if (command.count("--partition") && (out.partition < 1 || out.partition > (1 << 20)))
      return error = "--partition takes a number from 1 to 1048576, as a scan lists it", false;
  }
  if (!out.flags.shadows.empty()) {
    if (out.flags.shadows != "changed" && out.flags.shadows != "all")
      return error = "--shadows takes no value or =all", false;
    if (out.image.empty()) return error = "--shadows reads an image, a device or a disk: give one", false;
  }
  // A walk of a mount never sees the file system's own files: only a volume read directly does.
  if (out.flags.system_streams && out.image.empty())
    return error = std::string(out.all ? "--all" : "a folder location") +
                   " can't show the file system's own streams: give --system-streams an NTFS image, device or "
                   "disk image (as LOCATION or with --image)",
           false;
  if (out.json + out.csv + out.jsonl + out.bodyfile > 1) {
    std::string given;
    for (auto [on, name] : {std::pair{out.json, "--json"}, {out.csv, "--csv"}, {out.jsonl, "--jsonl"},
                            {out.bodyfile, "--bodyfile"}})
      if (on) given += given.empty() ? name : std::string(" and ") + name;
    return error = given + " exclude each other", false;
  }
  if (out.max_line > 0 && !out.jsonl) return error = "--max-line needs --jsonl", false;
  if (out.max_line > 0 && out.max_line < kMinMaxLine)
    return error = "--max-line is at least " + std::to_string(kMinMaxLine) + " bytes", false;
  if (out.flags.no_rating && (!out.yara.empty() || !out.known_bad.empty() || !out.known_good.empty()))
    return error = "--no-rating leaves nothing for --yara, --known-bad or --known-good to rate", false;
  return true;
}

// A refused location in this program's words: what is wrong and what to give instead.
std::string RefusalText(const std::string& refusal, const ScanArgs& a) {
  if (refusal == kMsgNoStreamSupport)
    return a.location + ": its file system holds no named streams (not NTFS): give a folder on an NTFS volume, "
                        "or the volume's image or device";
  if (refusal == kMsgFolderMissing) return a.location + ": no such folder: give an existing one";
  if (refusal == kMsgInvalidLocation) return a.location + ": give an absolute folder, or an NTFS image file or device";
  return refusal;
}

// Once the first rows are rated, the process stops for a test to signal it, and the scan then waits
// until it is asked to stop, so the signal always lands mid-scan.
void HoldScanForTest(ScanRequest& request) {
  request.analyzer = [rate = request.analyzer](ScanEngine& engine, StreamSource& source, const std::vector<RowId>& rows) {
    if (rate) rate(engine, source, rows);
    if (!PauseOnceForTest()) return;
    for (int i = 0; i < 1000 && !engine.StopRequested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
}

// One line on stderr, rewritten in place: what a long scan is doing. A volume read directly has a
// known end: how far its $MFT is read and the time left; a walk of folders says its pace.
void ShowProgress(const ScanRun& run, uint64_t elapsed_ms) {
  if (auto [searched, total] = run.SweepFigures(); total > 0 && searched < total) {
    std::fprintf(stderr, "\r\x1b[Ksearching unallocated space: %llu of %llu MiB (%.0f%%)",
                 static_cast<unsigned long long>(searched >> 20), static_cast<unsigned long long>(total >> 20),
                 100.0 * double(searched) / double(total));
    std::fflush(stderr);
    return;
  }
  ScanCountValues c = run.Counters();
  ScanStatus s = run.Status();
  if (s.records.total > 0) {
    std::fprintf(stderr, "\r\x1b[K%ld folders, %ld files, %ld streams, reading the MFT: %s", static_cast<long>(c.folders),
                 static_cast<long>(c.files), static_cast<long>(c.total), s.records.text.c_str());
    std::fflush(stderr);
    return;
  }
  long files = c.files;
  double rate = elapsed_ms ? files * 1000.0 / static_cast<double>(elapsed_ms) : 0.0;
  std::string path = ShowableText(s.now_scanning);
  if (path.size() > 60) path = "..." + path.substr(path.size() - 57);
  std::fprintf(stderr, "\r\x1b[K%ld folders, %ld files, %ld streams, %.0f files/s  %s", static_cast<long>(c.folders),
               files, static_cast<long>(c.total), rate, path.c_str());
  std::fflush(stderr);
}

}  // namespace

void AddScanOptions(CLI::App& c, ScanArgs& a) {
  c.add_flag("--json", a.json, "Print one JSON document");
  c.add_flag("--csv", a.csv, "Print one CSV row per stream");
  c.add_flag("--jsonl", a.jsonl, "Print JSON Lines (Elastic Common Schema): each row once final, then a summary");
  c.add_option("--max-line", a.max_line,
               "With --jsonl: no line longer than BYTES; the longest fields of a line are cut to fit")
      ->type_name("BYTES");
  c.add_option("--report", a.report, "Write the HTML report to FILE as well")->type_name("FILE");
  // Each setting of the scan settings file that narrows the scan, both ways.
  AddScanToggles(c);
  c.add_flag("--no-rating", a.flags.no_rating, "List streams without typing or rating them");
  c.add_flag("--shadows{changed}", a.flags.shadows,
             "Also scan every shadow copy of the volume: its streams the live volume lacks or holds changed "
             "(--shadows=all: every stream)")
      ->type_name("");
  c.add_flag("--deleted", a.flags.deleted,
             "Also list the named streams of deleted files (MFT records no longer in use), each rated from the bytes "
             "still its own; images, devices, disk images, copied $MFTs and mounts read through their device");
  c.add_flag("--system-streams", a.flags.system_streams,
             "Also list the file system's own streams ($Secure:$SDS, $Extend/$UsnJrnl:$J, ...); images, devices "
             "and disk images only. A hunt reads them too: YARA up to --yara-max-bytes, hash lists whole "
             "($BadClus:$Bad is the volume's size)");
  c.add_option("--threads", a.threads, "At most about N worker threads (0 keeps one)")->type_name("N");
  c.add_option("--yara-max-bytes", a.flags.yara_max_bytes, "YARA rules see at most N bytes of a stream (default 268435456)")
      ->type_name("N");
  c.add_option("--yara-timeout", a.flags.yara_timeout, "YARA gives up on one stream after S seconds (default 60)")
      ->type_name("S");
  c.add_option("--partition", a.partition, "In a disk image: scan only partition N, as a scan lists it")->type_name("N");
  c.add_option("--offset", a.offset, "In a disk image: scan only the volume starting BYTES from its start (one no table lists)")
      ->type_name("BYTES");
  c.add_flag("--sweep", a.sweep,
             "In a disk image: search every sector of the space no partition holds for NTFS volumes (not only each MiB)");
  c.add_flag("--all", a.all, "Scan every volume on a fixed disk, unmounted NTFS ones too");
  c.add_option("--image", a.image, "Read an NTFS image or device directly; LOCATION is a folder in it")
      ->type_name("IMAGE");
  c.add_flag("--via-device")->description("Read the device behind a read-write NTFS mount (a read-only one: always)");
  c.add_flag("--via-mount")->description("Always walk the mount");
  c.add_option("LOCATION", a.location,
               "An absolute folder on a volume with named streams, or an NTFS image file or block device")
      ->type_name("");
  // As before CLI11: a value option given twice takes the last.
  for (CLI::Option* option : c.get_options())
    if (option->get_items_expected_max() > 0) option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Rules and lists add up instead.
  c.add_option("--yara", a.yara, "Rate with the YARA rules of FILE, or of every .yar/.yara file in FOLDER (repeatable)")
      ->type_name("PATH")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  c.add_option("--known-bad", a.known_bad, "Streams whose MD5, SHA-1 or SHA-256 is in FILE are dangerous (repeatable)")
      ->type_name("FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  c.add_option("--known-good", a.known_good, "Streams whose MD5, SHA-1 or SHA-256 is in FILE are known (repeatable)")
      ->type_name("FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
}

FinishedScan RunScanFromArguments(const CLI::App& command, ScanArgs a,
                                  const std::function<void(ScanRequest&)>& adjust, RowSink sink) {
  FinishedScan done;
  std::string error;
  if (!CheckScanArgs(command, a, error)) {
    UsageError(command.get_name(), error);
    return done;
  }
  auto sources = std::make_shared<SourceRegistry>();
  auto list = std::make_shared<ResultList>();
  ScanRequest request = MakeScanRequest(a.flags, command.get_name());
  std::shared_ptr<const HuntTally> tally;
  if (!a.yara.empty() || !a.known_bad.empty() || !a.known_good.empty()) {
    // Everything is compiled and read before anything is scanned.
    auto hunt = LoadHunt(request.options, a.yara, a.known_bad, a.known_good, &error);
    if (!hunt) {
      std::cerr << "tessivar-cli " << command.get_name() << ": " << ShowableText(error) << "\n";
      return done;
    }
    tally = hunt->tally;
    request.hunt = std::move(hunt);
  }
  request.location = a.location;
  request.image = a.image;
  request.whole_computer = a.all;
  request.mount_way = a.mount_way;
  if (command.count("--partition")) request.partition = a.partition;
  if (command.count("--offset")) request.offset = a.offset;
  request.sweep = a.sweep;
  if (adjust) adjust(request);
  done.figures.options = request.options;
  done.figures.rating = !a.flags.no_rating;
  if (TestPausePoint() == "scan") HoldScanForTest(request);
  if (sink) {
    request.row_feed = [list, sink = std::move(sink)](const std::vector<RowId>& ids) {
      std::vector<ResultRow> rows;
      rows.reserve(ids.size());
      for (RowId id : ids)
        if (auto row = list->Find(id)) rows.push_back(std::move(*row));
      sink(rows);
    };
  }

  // Before the start: checking the location may hang on a dead mount.
  InstallInterruptFlag();
  ScanRun run(list, sources);
  std::string refusal = run.Start(request);
  if (!refusal.empty()) {
    std::cerr << "tessivar-cli " << command.get_name() << ": " << ShowableText(RefusalText(refusal, a)) << "\n";
    return done;
  }
  if (InterruptRequested()) run.RequestStop();
  bool progress = IsTerminal(2);
  auto started = std::chrono::steady_clock::now();
  int tick = 0;
  while (!run.WaitFor(50)) {
    if (InterruptRequested()) run.RequestStop();
    if (progress && ++tick % 4 == 0) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      ShowProgress(run, static_cast<uint64_t>(ms.count()));
    }
  }
  run.Wait();
  if (progress) std::fputs("\r\x1b[K", stderr);
  // Evidence that could not be opened is refused as a location is, only later: by the scan thread.
  if (std::string refused = run.Refusal(); !refused.empty()) {
    std::cerr << "tessivar-cli " << command.get_name() << ": " << ShowableText(RefusalText(refused, a)) << "\n";
    return done;
  }
  for (const auto& notice : run.DeviceNotices())
    std::cerr << "tessivar-cli " << command.get_name() << ": " << ShowableText(notice) << "\n";
  done.figures.layout = run.Layout();
  if (done.figures.layout)
    for (const auto& note : done.figures.layout->notes)
      std::cerr << "tessivar-cli " << command.get_name() << ": " << ShowableText(a.image) << ": " << ShowableText(note) << "\n";

  ScanCountValues c = run.Counters();
  ScanFigures& f = done.figures;
  f.location = a.all ? "*" : a.image.empty() ? a.location : a.image + (a.location.empty() ? "" : ":" + a.location);
  if (a.image.empty()) f.method = run.Method();
  f.folders = c.folders;
  f.files = c.files;
  f.total = c.total;
  f.dangerous = c.dangerous;
  f.suspicious = c.suspicious;
  f.analysis = c.analysis;
  f.elapsed_ms = run.ElapsedMs();
  f.aborted = run.Stopped();
  f.message = run.FinalMessage();
  f.incomplete = run.IncompleteReason();
  f.errors = run.Errors();
  f.shadows = request.options.ShadowCopies;
  f.snapshots = run.Snapshots();
  // A caller that looks only at `errors` sees why a volume was not read whole as well.
  std::vector<ScanError> reasons = run.IncompleteReasons();
  f.volume_errors = reasons.size();
  f.errors.insert(f.errors.end(), reasons.begin(), reasons.end());
  if (f.aborted) {
    // A stop is a reason like the others: what was not reached is not clean.
    f.errors.push_back({f.location, kStoppedReason});
    ++f.volume_errors;
  }
  f.complete = run.Complete();
  f.yara = !a.yara.empty();
  if (tally)
    f.hunt = HuntFigures{static_cast<long>(tally->read.load()), static_cast<long>(tally->matched.load()),
                         static_cast<long>(tally->cut.load()), static_cast<long>(tally->timed_out.load()),
                         static_cast<long>(tally->failed.load())};
  done.rows = list->Snapshot();
  const auto& rows = done.rows;

  int status = (f.dangerous > 0 || f.suspicious > 0) ? 1 : 0;
  if (!f.complete) {
    std::cerr << "tessivar-cli " << command.get_name() << ": incomplete: " << IncompleteSummary(f) << "\n";
    status = 3;
  }
  if (!a.report.empty() && !WriteReport(a.report, f, run.Status(), c, rows, error)) {
    std::cerr << "tessivar-cli " << command.get_name() << ": " << error << "\n";
    status = 2;
  }
  done.ran = true;
  done.status = status;
  done.json = a.json;
  done.csv = a.csv;
  return done;
}

namespace {

constexpr char kScanFooter[] =
    "LOCATION | --all | IMAGE | --image IMAGE FOLDER: an absolute folder, every volume on a fixed\n"
    "disk (unmounted NTFS ones read from their devices), an NTFS image file or block device, or one\n"
    "folder inside it, e.g. /Users.";

int RunScan(const CLI::App& command, const ScanArgs& args) {
  if (args.jsonl) return RunScanAsJsonLines(command, args, kDatasetStreams);
  FinishedScan done = RunScanFromArguments(command, args);
  if (!done.ran) return done.status;
  const ScanFigures& f = done.figures;
  const auto& rows = done.rows;
  if (done.json) {
    // An image row's file: when the change journal last saw one of its named streams change.
    RowJournal journal(rows);
    ScanFigures with_journal = f;
    with_journal.journal = &journal;
    PrintJson(std::cout, with_journal, rows, IsTerminal(1));
  }
  else if (done.csv) PrintCsv(std::cout, rows, IsTerminal(1), f.yara);
  else if (args.bodyfile) PrintBodyfile(std::cout, rows);
  else PrintTable(std::cout, f, rows, IsTerminal(1));
  std::cout.flush();
  return done.status;
}

}  // namespace

int RunScanAsJsonLines(const CLI::App& command, const ScanArgs& args, const std::string& dataset,
                       const std::function<void(ScanRequest&)>& adjust,
                       const std::function<bool(const ResultRow&)>& keep) {
  JsonlWriter writer(std::cout, FeedContext{dataset, HostName(), args.max_line});
  RowSink sink = [&writer, &keep](const std::vector<ResultRow>& rows) {
    if (!keep) return writer.WriteRows(rows);
    std::vector<ResultRow> kept;
    for (const auto& row : rows)
      if (keep(row)) kept.push_back(row);
    writer.WriteRows(kept);
  };
  FinishedScan done = RunScanFromArguments(command, args, adjust, sink);
  if (done.ran) writer.WriteSummary(done.figures);
  return done.status;
}

Command AddScanCommand(CLI::App& app) {
  CLI::App* command =
      app.add_subcommand("scan", "Find the named streams of a folder, an NTFS image or device, or every volume");
  command->footer(std::string(kScanFooter) + "\n" + kExitStatusTable);
  auto args = std::make_shared<ScanArgs>();
  AddScanOptions(*command, *args);
  command->add_flag("--bodyfile", args->bodyfile, "Print The Sleuth Kit's body format, one line per stream");
  return {command, [command, args] { return RunScan(*command, *args); }, "more than one location", true};
}

}  // namespace tessivar::cli
