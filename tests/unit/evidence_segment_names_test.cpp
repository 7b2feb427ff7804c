// The names of the segments of a set, in the order they are read.

#include <gtest/gtest.h>

#include "evidence/evidence.h"

namespace tessivar {
namespace {

TEST(EvidenceSegmentNames, FollowTheNamingOfEachSet) {
  const std::pair<const char*, const char*> cases[] = {
      {"/e/disk.001", "/e/disk.002"},   {"/e/disk.009", "/e/disk.010"}, {"/e/disk.998", "/e/disk.999"},
      {"/e/disk.999", ""},              {"/e/disk.E01", "/e/disk.E02"}, {"/e/disk.E09", "/e/disk.E10"},
      {"/e/disk.E99", "/e/disk.EAA"},   {"/e/disk.EAZ", "/e/disk.EBA"}, {"/e/disk.EZZ", "/e/disk.FAA"},
      {"/e/disk.e99", "/e/disk.eaa"},   {"/e/disk.ZZZ", ""},
      {"/e/disk", ""},                  {"/e.d/disk", ""},
  };
  for (const auto& [name, next] : cases) EXPECT_EQ(NextSegmentName(name), next) << name;
}

}  // namespace
}  // namespace tessivar
