#include <iostream>
#include <memory>
#include <unordered_set>

#include "cli/commands.h"
#include "cli/output.h"
#include "scan/location.h"
#include "scan/scan_engine.h"
#include "scan/thread_count.h"

namespace tessivar::cli {

namespace {

struct ScanArgs {
  std::string location;
  bool all = false;
  bool json = false;
  ScanOptions options;
  long threads = -1;
};

bool ParseScanArgs(const std::vector<std::string>& args, ScanArgs& out, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") out.json = true;
    else if (a == "--no-subfolders") out.options.ScanSubfolders = false;
    else if (a == "--no-folder-streams") out.options.CheckStreamInFolder = false;
    else if (a == "--ignore-known") out.options.IgnoreKnownStreams = true;
    else if (a == "--list-empty") out.options.IgnoreZeroSizeStreams = false;
    else if (a == "--all") out.all = true;
    else if (a == "--threads") {
      if (++i >= args.size()) return error = "--threads needs a number", false;
      try {
        size_t used = 0;
        out.threads = std::stol(args[i], &used);
        if (used != args[i].size() || out.threads < 0 || out.threads > 5000) throw std::invalid_argument("");
      } catch (...) {
        return error = "--threads takes a number from 0 to 5000", false;
      }
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
      return error = "unknown option '" + a + "'", false;
    } else {
      if (!out.location.empty()) return error = "more than one location", false;
      out.location = a == "--" && i + 1 < args.size() ? args[++i] : a;
    }
  }
  if (out.all == !out.location.empty()) return error = "give a location or --all", false;
  return true;
}

}  // namespace

int RunScanCommand(const std::vector<std::string>& args) {
  ScanArgs a;
  std::string error;
  if (!ParseScanArgs(args, a, error)) {
    std::cerr << "tessivar-cli scan: " << error << "\n";
    return 2;
  }
  auto sources = std::make_shared<SourceRegistry>();
  if (!a.all) {
    std::string refusal = CheckScanLocation(a.location, *sources);
    if (!refusal.empty()) {
      std::cerr << refusal << "\n";
      return 2;
    }
  }
  auto list = std::make_shared<ResultList>();
  auto engine = ScanEngine::Create(list, sources);
  engine->SetOptions(a.options);
  engine->SetMaximumThreadCount(a.threads >= 0 ? static_cast<uint32_t>(a.threads) : GetDefaultThreadCount());
  engine->counters().Reset();
  engine->MarkStart();
  if (a.all) {
    std::vector<std::string> roots = GetFixedDrives(*sources);
    engine->SetSeparateRoots(std::unordered_set<std::string>(roots.begin(), roots.end()));
    for (const auto& root : roots) {
      engine->WalkLocation(root);
      if (engine->StopRequested()) break;
    }
  } else {
    engine->WalkLocation(a.location);
  }
  engine->WaitForWorkers();
  engine->MarkEnd();
  engine->DisplayScanStatistics("completed");

  ScanFigures f;
  f.location = a.all ? "*" : a.location;
  auto& c = engine->counters();
  f.folders = c.folders;
  f.files = c.files;
  f.total = c.total;
  f.dangerous = c.dangerous;
  f.suspicious = c.suspicious;
  f.analysis = c.analysis;
  f.elapsed_ms = engine->ElapsedMs();
  f.aborted = engine->StopRequested();
  auto rows = list->Snapshot();
  if (a.json) PrintJson(std::cout, f, rows);
  else PrintTable(std::cout, f, rows);
  return (f.dangerous > 0 || f.suspicious > 0) ? 1 : 0;
}

}  // namespace tessivar::cli
