// Which of the addresses a stream path may mean is acted on, and what is said when none can be.

#include <gtest/gtest.h>

#include "stream_actions_fakes.h"

namespace tessivar::test {
namespace {

TEST(PickExistingStream, TheOneThatExistsOrWhyNone) {
  MemoryStreamSource source;
  source.Add("/a", "b:c", "one");
  source.Add("/a:b", "c", "two");
  source.Add("/x", "y", "three");
  const StreamAddress ab{&source, "/a", "b:c"}, abc{&source, "/a:b", "c"}, xy{&source, "/x", "y"};
  const StreamAddress missing{&source, "/gone", "s"}, missing_too{&source, "/gone:s", "t"};
  struct Case {
    const char* what;
    std::vector<StreamAddress> candidates;
    OpError look_failure;
    std::optional<std::string> base;  // of the address picked; none when refused
    std::string error;                // a part of it, when refused
  };
  const OpError eio{EIO, "Can't find /gone in disk.E01: Input/output error: A chunk of disk.E01 is damaged"};
  const std::vector<Case> cases = {
      {"the only one that exists", {missing, xy}, {}, "/x", ""},
      {"none exists: the first, whose action fails on its own", {missing, missing_too}, {}, "/gone", ""},
      {"two exist: ambiguous", {ab, abc}, {}, std::nullopt, "ambiguous"},
      {"looking failed reading: that reason, not \"not found\" later", {missing}, eio, std::nullopt,
       "A chunk of disk.E01 is damaged"},
      {"a read error elsewhere doesn't hide one that exists", {missing, xy}, eio, "/x", ""},
      {"no candidates", {}, {}, std::nullopt, "not a stream path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    source.look_failure = c.look_failure;
    std::string error;
    auto picked = PickExistingStream(c.candidates, &error);
    EXPECT_EQ(picked ? std::optional<std::string>(picked->base) : std::nullopt, c.base);
    if (!c.base) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace tessivar::test
