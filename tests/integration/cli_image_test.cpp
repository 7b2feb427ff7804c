// tessivar-cli on an NTFS image read directly: scan, the stream commands with --image, a refused
// non-NTFS file and a truncated image. The image is built with mkntfs and ntfscp, unmounted.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace tessivar::test {
namespace {

using nlohmann::json;

class CliImage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunCommand({"mkntfs", "--version"}) == -1 || RunCommand({"ntfscp", "--version"}) == -1) {
      if (InCi()) FAIL() << "mkntfs/ntfscp missing";
      GTEST_SKIP() << "mkntfs/ntfscp missing";
    }
    image_ = dir_.path() + "/disk.img";
    std::filesystem::resize_file(Touch(image_), 16 << 20);
    ASSERT_EQ(RunCommand({"mkntfs", "-F", "-q", "-Q", image_}), 0);
    Put("a.txt", "", "base content");
    Put("a.txt", "hidden", "first hidden stream");
    Put("a.txt", "other", std::string(5000, 'o'));
    Put("b.txt", "", "b");
  }
  const std::string& Touch(const std::string& path) {
    WriteFile(path, "");
    return path;
  }
  void Put(const std::string& file, const std::string& stream, const std::string& content) {
    std::string src = dir_.path() + "/src";
    WriteFile(src, content);
    std::vector<std::string> argv = {"ntfscp", "-q"};
    if (!stream.empty()) argv.insert(argv.end(), {"-N", stream});
    argv.insert(argv.end(), {image_, src, file});
    ASSERT_EQ(RunCommand(argv), 0) << file << ":" << stream;
  }
  int Cli(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
    args.insert(args.begin(), TESSIVAR_CLI);
    return RunCommand(args, out, err);
  }
  TempDir dir_;
  std::string image_;
};

TEST_F(CliImage, ScanThenActOnAStreamInside) {
  std::string out, err;
  ASSERT_LE(Cli({"scan", "--json", image_}, &out, &err), 1) << err;
  json doc = json::parse(out);
  std::set<std::string> paths;
  for (const auto& row : doc["rows"]) paths.insert(row["stream_path"]);
  EXPECT_EQ(paths, (std::set<std::string>{"/a.txt:hidden", "/a.txt:other"}));
  EXPECT_EQ(doc["complete"], true) << "a whole read is complete";
  EXPECT_EQ(doc["errors"], json::array());
  EXPECT_EQ(doc.count("error"), 0u);
  for (const auto& row : doc["rows"]) EXPECT_EQ(row["source"], "image");

  ASSERT_EQ(Cli({"cat", "--image", image_, "/a.txt:hidden"}, &out), 0);
  EXPECT_EQ(out, "first hidden stream");
  ASSERT_EQ(Cli({"hash", "--image", image_, "/a.txt:hidden"}, &out), 0);
  EXPECT_EQ(out.substr(0, 4), "MD5 ");

  EXPECT_EQ(Cli({"delete", "--image", image_, "/a.txt:hidden"}, nullptr, &err), 2) << "inside an image only with --yes";
  ASSERT_EQ(Cli({"delete", "--yes", "--image", image_, "/a.txt:hidden"}, nullptr, &err), 0) << err;
  ASSERT_EQ(Cli({"cat", "--image", image_, "/a.txt:other"}, &out), 0);
  EXPECT_EQ(out, std::string(5000, 'o'));
  ASSERT_EQ(Cli({"cat", "--image", image_, "/a.txt:hidden"}, &out), 2) << "the stream is gone: it names none now";
  // The base file's own content is untouched.
  ASSERT_EQ(RunCommand({"ntfscat", image_, "a.txt"}, &out), 0);
  EXPECT_EQ(out, "base content");
}

TEST_F(CliImage, RefusesWhatIsNoNtfsAndFlagsATruncatedImage) {
  std::string out, err;
  std::string text = dir_.path() + "/notes.txt";
  WriteFile(text, "just text, no volume");
  EXPECT_EQ(Cli({"scan", text}, &out, &err), 2);
  EXPECT_FALSE(err.empty());

  std::string cut = dir_.path() + "/cut.img";
  std::filesystem::copy_file(image_, cut);
  std::filesystem::resize_file(cut, 4 << 20);  // the $MFT of a 16 MiB volume lies past this
  int code = Cli({"scan", "--json", cut}, &out, &err);
  EXPECT_TRUE(code == 2 || code == 3) << code << " " << err;
  if (code == 3) {
    json doc = json::parse(out);
    EXPECT_EQ(doc["complete"], false);
    EXPECT_FALSE(doc["error"].get<std::string>().empty());
  }
}

}  // namespace
}  // namespace tessivar::test
