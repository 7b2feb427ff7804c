// How a stream a shadow copy lists stands on the live volume: only the very same bytes are
// "same"; what can't be compared is listed, never taken for the same.

#include <gtest/gtest.h>

#include <cerrno>

#include "analysis_fake_source.h"
#include "scan/shadow_scan.h"

namespace tessivar::test {
namespace {

// Sizes as a volume gives them: ENOENT for a missing file or stream.
class SizedFakeSource : public AnalysisFakeSource {
 public:
  // Judges a stream from a stored copy against the live volume and expects same, changed or gone.
  // Each test fills in-memory sources, wraps the live one in LiveStreams and passes both to
  // CompareWithLive with the stored size. This override supplies sizes from the fake's file map,
  // and ENOENT for an absent file or stream is what lets "gone" be told from "changed". It ignores
  // fail_read, so a stream can have a size and still fail when read.
  std::optional<int64_t> StreamSize(const std::string& base, const std::string& name, OpError* error) override {
    auto it = files.find(base);
    if (it != files.end())
      for (const auto& s : it->second.streams)
        if (s.name == name) return static_cast<int64_t>(s.data.size());
    if (error) *error = {ENOENT, "No such file or directory"};
    return std::nullopt;
  }
};

TEST(ShadowCompare, LiveStateOfAStoredStream) {
  // 200002 bytes, with the altered copy differing only in the last one, so a comparison that
  // stopped after its first block would wrongly answer kSame.
  const std::string then = std::string("MZ") + std::string(200000, 'x');  // longer than one compare block
  std::string other = then;
  other.back() = 'y';
  struct Case {
    const char* what;
    bool live_file;
    std::optional<std::string> live_stream;
    bool live_read_fails;
    LiveState expected;
  };
  const Case cases[] = {
      {"same bytes", true, then, false, LiveState::kSame},
      {"last byte changed", true, other, false, LiveState::kChanged},
      {"cut shorter", true, then.substr(0, 10), false, LiveState::kChanged},
      {"stream removed", true, std::nullopt, false, LiveState::kGone},
      {"file removed", false, std::nullopt, false, LiveState::kGone},
      {"live read fails", true, then, true, LiveState::kChanged},
  };
  for (const Case& c : cases) {
    SizedFakeSource store, live;
    store.files["/f"].streams = {{"evil", then}};
    if (c.live_file) {
      // Indexing the map creates the file entry with no streams. That is the "stream removed"
      // case, while "file removed" leaves the map empty.
      live.files["/f"];
      if (c.live_stream) live.files["/f"].streams = {{"evil", *c.live_stream}};
    }
    if (c.live_read_fails) live.fail_read.insert({"/f", "evil"});
    LiveStreams streams(live);
    EXPECT_EQ(CompareWithLive(store, streams, "/f", "evil", static_cast<int64_t>(then.size())), c.expected) << c.what;
  }
}

TEST(ShadowCompare, ALiveStreamIsReadOnceHoweverManyStoresListIt) {
  SizedFakeSource first, second, live;
  first.files["/f"].streams = {{"s", "old"}};
  second.files["/f"].streams = {{"s", "new"}};
  live.files["/f"].streams = {{"s", "new"}};
  LiveStreams streams(live);
  // All three contents are 3 bytes long, so sizes can't decide and the bytes must be compared. The
  // second answer has to come from what LiveStreams kept of the first read, hence one open in
  // total.
  EXPECT_EQ(CompareWithLive(first, streams, "/f", "s", 3), LiveState::kChanged);
  EXPECT_EQ(CompareWithLive(second, streams, "/f", "s", 3), LiveState::kSame);
  EXPECT_EQ(live.Opens("/f", "s"), 1);
}

TEST(ShadowCompare, AStoreStreamThatCantBeReadIsNeverTheSame) {
  SizedFakeSource store, live;
  store.files["/f"].streams = {{"s", "abc"}};
  live.files["/f"].streams = {{"s", "abc"}};
  store.fail_read.insert({"/f", "s"});
  LiveStreams streams(live);
  EXPECT_EQ(CompareWithLive(store, streams, "/f", "s", 3), LiveState::kChanged);
}

}  // namespace
}  // namespace tessivar::test
