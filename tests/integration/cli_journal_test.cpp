// tessivar-cli journal on images whose change journal is built by hand from the documented record
// layouts and placed as $Extend/$UsnJrnl:$J with libntfs-3g's API, against The Sleuth Kit's
// usnjls on the same image; a copied $J and $MFT (icat) read alike; scan rows' journal times.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ntfs/mft_record.h"
#include "ntfs/ntfs_image.h"
#include "ntfs/usn_journal.h"
#include "support/test_support.h"
#include "support/usn_journal_builder.h"

namespace tessivar::test {
namespace {

using nlohmann::json;

constexpr uint64_t kTime = 133000000001234567ULL;  // 2022-06-18T04:26:40.1234567Z
constexpr uint64_t kSparse = 1 << 20;              // the journal's first stored byte
constexpr const char* kPython = "/usr/bin/python3";

class CliJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkntfs", "ntfscp", "usnjls", "icat", "ifind"}) {
      if (RunCommand({tool, "-V"}) == -1 && RunCommand({tool, "--version"}) == -1) {
        if (InCi()) FAIL() << tool << " missing";
        GTEST_SKIP() << tool << " missing";
      }
    }
    image_ = dir_.path() + "/disk.img";
    WriteFile(image_, "");
    std::filesystem::resize_file(image_, 16 << 20);
    ASSERT_EQ(RunCommand({"mkntfs", "-F", "-q", "-Q", image_}), 0);
    ASSERT_TRUE(MakeRootFolder(image_, u"docs"));
    Put("docs/a.txt", "", "base");
    Put("docs/a.txt", "payload", "hidden");
    Put("b.txt", "", "b");
    a_ = Reference("/docs/a.txt");
    b_ = Reference("/b.txt");
    docs_ = Reference("/docs");
  }
  void Put(const std::string& file, const std::string& stream, const std::string& content) {
    std::string src = dir_.path() + "/src";
    WriteFile(src, content);
    std::vector<std::string> argv = {"ntfscp", "-q"};
    if (!stream.empty()) argv.insert(argv.end(), {"-N", stream});
    argv.insert(argv.end(), {image_, src, file});
    ASSERT_EQ(RunCommand(argv), 0) << file;
  }
  uint64_t Reference(const std::string& path) {
    std::string error;
    auto source = OpenNtfsImage(image_, &error);
    EXPECT_TRUE(source) << error;
    auto facts = source ? source->ResolvePath(path, &error) : std::nullopt;
    EXPECT_TRUE(facts) << path << ": " << error;
    return facts ? facts->reference : 0;
  }
  void Place(const JournalBuilder& journal) {
    std::string error;
    ASSERT_TRUE(PlaceUsnJournal(image_, journal.bytes(), journal.base(), &error)) << error;
  }
  int Cli(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
    args.insert(args.begin(), TESSIVAR_CLI);
    return RunCommand(args, out, err);
  }
  std::string JournalInode() {
    std::string out;
    EXPECT_EQ(RunCommand({"ifind", "-n", "/$Extend/$UsnJrnl", image_}, &out), 0);
    return out.substr(0, out.find('\n'));
  }
  // usnjls -m: version|length|file|parent|usn|seconds.nanoseconds|reason|source|security|attributes|name.
  // `status`: what usnjls ends with (1 when it finds what it can't read).
  std::vector<std::vector<std::string>> Usnjls(int status = 0) {
    std::string out, err;
    EXPECT_EQ(RunCommand({"usnjls", "-m", image_, JournalInode()}, &out, &err), status) << err;
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string f; std::getline(parts, f, '|');) fields.push_back(f);
      lines.push_back(fields);
    }
    return lines;
  }

  TempDir dir_;
  std::string image_;
  uint64_t a_ = 0, b_ = 0, docs_ = 0;
};

std::string Ref(uint64_t reference) {
  return std::to_string(MftRecordNumber(reference)) + "-" + std::to_string(MftSequence(reference));
}

// A journal of version 2 records after a sparse start: every record as usnjls lists it, the paths
// named from the volume's $MFT, and the default listing only what touches named streams.
TEST_F(CliJournal, ListsAHandBuiltJournalAsUsnjlsDoes) {
  JournalBuilder journal(kSparse);
  const uint64_t stale = MakeMftReference(MftRecordNumber(b_), uint16_t(MftSequence(b_) + 7));
  const uint64_t beyond = MakeMftReference(900000, 1);
  struct Built {
    uint64_t file;
    uint32_t reason;
    std::u16string name;
    const char* path_state;
    const char* path;
  };
  const Built built[] = {
      {a_, 0x00000100, u"a.txt", "current", "/docs/a.txt"},                      // FILE_CREATE
      {a_, kUsnNamedDataExtend | 0x80000000u, u"a.txt", "current", "/docs/a.txt"},  // ... | CLOSE
      {a_, kUsnStreamChange, u"a.txt", "current", "/docs/a.txt"},
      {stale, kUsnNamedDataOverwrite, u"gone.exe", "reused", nullptr},  // the record holds b.txt now
      {beyond, kUsnNamedDataTruncation, u"far.txt", "unknown", nullptr},
      {b_, 0x00000200, u"b \u00e9 x.txt", "current", "/b.txt"},  // FILE_DELETE
  };
  for (int round = 0; round < 30; ++round)  // enough to fill a few pages, so pages end in padding
    for (size_t i = 0; i < std::size(built); ++i)
      journal.Add({2, built[i].file, docs_, kTime + uint64_t(round) * 10000000 + i, built[i].reason, 0x20,
                   built[i].name, {}});
  journal.PadPage();
  Place(journal);

  std::string out, err;
  ASSERT_EQ(Cli({"journal", "--all-events", "--json", image_}, &out, &err), 0) << err;
  json doc = json::parse(out);
  EXPECT_EQ(doc["complete"], true);
  EXPECT_EQ(doc["errors"], json::array());
  auto theirs = Usnjls();
  ASSERT_EQ(doc["events"].size(), 30 * std::size(built));
  ASSERT_EQ(theirs.size(), doc["events"].size()) << "usnjls lists every record too";
  for (size_t i = 0; i < theirs.size(); ++i) {
    const json& e = doc["events"][i];
    const auto& t = theirs[i];
    ASSERT_EQ(t.size(), 11u) << i;
    const Built& b = built[i % std::size(built)];
    EXPECT_EQ(t[0], e["version"]) << i;
    EXPECT_EQ(t[2], std::to_string(int(e["file_record"])) + "-" + std::to_string(int(e["file_sequence"]))) << i;
    EXPECT_EQ(t[3], Ref(docs_)) << i;
    EXPECT_EQ(t[3], std::to_string(int(e["parent_record"])) + "-" + std::to_string(int(e["parent_sequence"]))) << i;
    EXPECT_EQ(t[4], std::to_string(int64_t(e["usn"]))) << i;
    EXPECT_EQ(t[6], std::to_string(uint32_t(e["reason"]))) << i;
    EXPECT_EQ(t[9], std::to_string(int(e["attributes"]))) << i;
    EXPECT_EQ(t[10], e["name"]) << i;
    // Seconds and nanoseconds there; the 100 ns steps here.
    std::string time = e["time"];
    EXPECT_EQ(t[5].substr(t[5].find('.') + 1, 7), time.substr(20, 7)) << i;
    EXPECT_EQ(e["path_state"], b.path_state) << i;
    EXPECT_EQ(e["path"], b.path ? json(b.path) : json(nullptr)) << i;
  }
  EXPECT_EQ(doc["events"][0]["usn"], kSparse) << "the sparse start is skipped, the USNs are the offsets";
  EXPECT_EQ(doc["events"][1]["reasons"], json({"NAMED_DATA_EXTEND", "CLOSE"}));
  EXPECT_EQ(doc["events"][0]["time"], "2022-06-18T04:26:40.1234567Z");

  // By default only what touched a named stream: four of each six.
  ASSERT_EQ(Cli({"journal", "--json", image_}, &out, &err), 0) << err;
  doc = json::parse(out);
  ASSERT_EQ(doc["events"].size(), 30 * 4u);
  for (const auto& e : doc["events"]) EXPECT_NE(uint32_t(e["reason"]) & kUsnNamedStreamReasons, 0u) << e.dump();

  // The other outputs carry the same records.
  ASSERT_EQ(Cli({"journal", "--csv", image_}, &out), 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 30 * 4);
  EXPECT_NE(out.find("/docs/a.txt,current"), std::string::npos) << out.substr(0, 400);
  ASSERT_EQ(Cli({"journal", "--bodyfile", image_}, &out), 0);
  EXPECT_NE(out.find("0|/docs/a.txt ($UsnJrnl: NAMED_DATA_EXTEND,CLOSE)|" + std::to_string(MftRecordNumber(a_)) +
                     "|r/rrwxrwxrwx|0|0|0|0|0|1655526400|0\n"),
            std::string::npos)
      << out.substr(0, 400);
  ASSERT_EQ(Cli({"journal", "--jsonl", image_}, &out), 0);
  std::string lines = dir_.path() + "/journal.jsonl";
  WriteFile(lines, out);
  EXPECT_EQ(RunCommand({kPython, TESSIVAR_SOURCE_DIR "/tests/support/check_feeds.py", "lines",
                        TESSIVAR_SOURCE_DIR "/docs/feeds.schema.json", lines}, &out, &err), 0)
      << err;
  ASSERT_EQ(Cli({"journal", image_}, &out), 0);
  EXPECT_NE(out.find("120 events listed of 180 records read (1048576 sparse bytes at the start skipped)"),
            std::string::npos)
      << out.substr(out.size() > 300 ? out.size() - 300 : 0);
}

// Versions 3 and 4, and a record cut by the end of its page: all read or told, and the read goes on.
// usnjls (4.11) lists the version 2 records only, and reads the cut record on into the next page,
// though the journal never lets a record cross a page: there it lists a record we count damaged.
TEST_F(CliJournal, ReadsVersionsThreeAndFourAndTellsACutRecord) {
  JournalBuilder journal(kSparse);
  journal.Add({2, a_, docs_, kTime, kUsnNamedDataExtend, 0x20, u"a.txt", {}});
  journal.Add({3, a_, docs_, kTime + 1, kUsnStreamChange, 0x20, u"a.txt", {}});
  journal.Add({4, a_, docs_, 0, kUsnNamedDataOverwrite, 0, u"", {{0, 4096}}});
  uint64_t cut = journal.AddCut({2, a_, docs_, kTime, kUsnNamedDataExtend, 0x20, u"cut.txt", {}});
  journal.Add({2, b_, MakeMftReference(5, 5), kTime + 2, kUsnNamedDataTruncation, 0x20, u"b.txt", {}});
  journal.PadPage();
  Place(journal);

  std::string out, err;
  ASSERT_EQ(Cli({"journal", "--json", image_}, &out, &err), 3) << "a damaged record leaves the list incomplete";
  EXPECT_NE(err.find("incomplete"), std::string::npos) << err;
  json doc = json::parse(out);
  EXPECT_EQ(doc["complete"], false);
  ASSERT_EQ(doc["errors"].size(), 1u);
  std::string told = doc["errors"][0]["error"];
  EXPECT_NE(told.find("record at byte " + std::to_string(cut)), std::string::npos) << told;
  EXPECT_NE(told.find("past the end of its page"), std::string::npos) << told;
  ASSERT_EQ(doc["events"].size(), 4u);
  EXPECT_EQ(doc["events"][1]["version"], "3.0");
  EXPECT_EQ(doc["events"][1]["time"], "2022-06-18T04:26:40.1234568Z");
  EXPECT_EQ(doc["events"][1]["path"], "/docs/a.txt");
  EXPECT_EQ(doc["events"][2]["version"], "4.0");
  EXPECT_EQ(doc["events"][2]["name"], nullptr);
  EXPECT_EQ(doc["events"][2]["time"], nullptr);
  EXPECT_EQ(doc["events"][2]["attributes"], nullptr);
  EXPECT_EQ(doc["events"][2]["path_state"], "current");
  EXPECT_EQ(doc["events"][3]["usn"], kSparse + 4096) << "the page after the cut record";
  EXPECT_EQ(doc["events"][3]["path"], "/b.txt");

  std::map<std::string, std::string> theirs;  // usn -> name
  // Past the cut record it reads on from the middle of the next page's first record, and fails.
  for (const auto& t : Usnjls(1))
    if (t.size() == 11) theirs[t[4]] = t[10];
  EXPECT_EQ(theirs[std::to_string(kSparse)], "a.txt");
  EXPECT_EQ(theirs.count(std::to_string(uint64_t(doc["events"][1]["usn"]))), 0u) << "usnjls skips version 3";
  EXPECT_EQ(theirs.count(std::to_string(uint64_t(doc["events"][2]["usn"]))), 0u) << "and version 4";
  EXPECT_EQ(theirs.count(std::to_string(cut)), 1u) << "and reads the cut record across the page";
}

// A copied $J and $MFT, as collection tools copy them (icat), list what the image lists; the scan's
// rows carry the first and last named-stream event of their file.
TEST_F(CliJournal, ACopiedJournalAndMftReadAsTheImageAndScanRowsCarryTheirEvents) {
  JournalBuilder journal(kSparse);
  journal.Add({2, a_, docs_, kTime, kUsnNamedDataExtend, 0x20, u"a.txt", {}});
  journal.Add({2, b_, MakeMftReference(5, 5), kTime, 0x100, 0x20, u"b.txt", {}});
  journal.Add({3, a_, docs_, kTime + 50000000, kUsnNamedDataOverwrite, 0x20, u"a.txt", {}});
  Place(journal);

  std::string inode = JournalInode(), j, mft, istat;
  ASSERT_EQ(RunCommand({"istat", image_, inode}, &istat), 0);
  size_t at = istat.find("Name: $J");
  ASSERT_NE(at, std::string::npos) << istat;
  std::string id = istat.substr(istat.rfind("(128-", at) + 5);
  id = id.substr(0, id.find(')'));
  ASSERT_EQ(RunCommand({"icat", image_, inode + "-128-" + id}, &j), 0);
  ASSERT_EQ(RunCommand({"icat", image_, "0"}, &mft), 0);
  EXPECT_EQ(j.size(), kSparse + journal.bytes().size()) << "icat writes the sparse start as zeros";
  WriteFile(dir_.path() + "/J", j);
  WriteFile(dir_.path() + "/MFT", mft);

  std::string own, copied, err;
  ASSERT_EQ(Cli({"journal", "--all-events", "--json", image_}, &own, &err), 0) << err;
  ASSERT_EQ(Cli({"journal", "--all-events", "--json", "--usn-journal", dir_.path() + "/J", "--mft", dir_.path() + "/MFT"},
                &copied, &err), 0)
      << err;
  EXPECT_EQ(json::parse(copied), json::parse(own));
  ASSERT_EQ(Cli({"journal", "--all-events", "--json", "--mft", dir_.path() + "/MFT", image_}, &copied, &err), 0) << err;
  EXPECT_EQ(json::parse(copied), json::parse(own)) << "--mft beside the image's own name";
  ASSERT_EQ(Cli({"journal", "--json", "--usn-journal", dir_.path() + "/J"}, &copied, &err), 0) << err;
  json unnamed = json::parse(copied);
  ASSERT_EQ(unnamed["events"].size(), 2u);
  for (const auto& e : unnamed["events"]) EXPECT_EQ(e["path_state"], "unknown") << "no $MFT to name paths";
  EXPECT_EQ(Cli({"journal", "--usn-journal", dir_.path() + "/J", "--mft", dir_.path() + "/J"}, nullptr, &err), 2);
  EXPECT_NE(err.find("no copied $MFT"), std::string::npos) << err;

  ASSERT_EQ(Cli({"scan", "--json", image_}, &own, &err), 0) << err;
  json scan = json::parse(own);
  ASSERT_EQ(scan["rows"].size(), 1u);
  EXPECT_EQ(scan["rows"][0]["stream_path"], "/docs/a.txt:payload");
  EXPECT_EQ(scan["rows"][0]["journal"], json({{"first", "2022-06-18T04:26:40.1234567Z"},
                                              {"last", "2022-06-18T04:26:45.1234567Z"}}));
}

TEST_F(CliJournal, RefusesWhatHoldsNoJournalAndBadArguments) {
  std::string err;
  EXPECT_EQ(Cli({"journal", image_}, nullptr, &err), 2);
  EXPECT_NE(err.find("keeps no change journal"), std::string::npos) << err;
  EXPECT_EQ(Cli({"journal"}, nullptr, &err), 2);
  EXPECT_NE(err.find("give an IMAGE or --usn-journal FILE"), std::string::npos) << err;
  EXPECT_EQ(Cli({"journal", "--usn-journal", image_, image_}, nullptr, &err), 2);
  EXPECT_EQ(Cli({"journal", "--json", "--csv", image_}, nullptr, &err), 2);
  EXPECT_EQ(Cli({"journal", "--partition", "1", "--usn-journal", image_}, nullptr, &err), 2);
  EXPECT_EQ(Cli({"journal", "--usn-journal", dir_.path() + "/none"}, nullptr, &err), 2);
  std::string scan;
  ASSERT_EQ(Cli({"scan", "--json", image_}, &scan, &err), 0) << err;
  json rows = json::parse(scan)["rows"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].count("journal"), 0u) << "no journal, no times";
}

}  // namespace
}  // namespace tessivar::test
