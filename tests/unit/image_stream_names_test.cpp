// Stream names inside an image carried as text: whatever UTF-16 units a name holds on disk come
// back unchanged from the text a row prints.

#include <gtest/gtest.h>

#include <string>

#include "ntfs/ntfs_image.h"

namespace tessivar {
namespace {

TEST(ImageStreamNames, TextAndBackKeepEveryUnit) {
  struct Case {
    std::u16string units;
    std::string text;
  };
  const Case cases[] = {
      {u"plain", "plain"},
      {u"r\u00e9sum\u00e9 \u540d", "r\xc3\xa9sum\xc3\xa9 \xe5\x90\x8d"},
      {u"pair \U0001F600", "pair \xf0\x9f\x98\x80"},
      {std::u16string(u"x") + char16_t(0xD800), "x\\uD800"},
      {std::u16string(u"x") + char16_t(0xDC00), "x\\uDC00"},
      {std::u16string(1, char16_t(0xDC00)) + char16_t(0xD800), "\\uDC00\\uD800"},  // reversed pair
      {std::u16string(u"n") + char16_t(0) + u"z", "n\\u0000z"},
      {u"back\\slash", "back\\\\slash"},
      {u"looks\\u0041escaped", "looks\\\\u0041escaped"},
      {u"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImageStreamNameText(c.units), c.text);
    EXPECT_EQ(ImageStreamNameUnits(c.text), c.units) << c.text;
  }
}

TEST(ImageStreamNames, NamesDifferingOnlyInLoneSurrogatesStayApart) {
  std::u16string high = std::u16string(u"x") + char16_t(0xD800);
  std::u16string low = std::u16string(u"x") + char16_t(0xDC00);
  EXPECT_NE(ImageStreamNameText(high), ImageStreamNameText(low));
}

TEST(ImageStreamNames, TypedTextThatIsNoEscapeStandsForItself) {
  EXPECT_EQ(ImageStreamNameUnits("a\\b"), u"a\\b");
  EXPECT_EQ(ImageStreamNameUnits("end\\"), u"end\\");
  EXPECT_EQ(ImageStreamNameUnits("\\u12"), u"\\u12");
  EXPECT_EQ(ImageStreamNameUnits("\\u0041"), u"A");
}

}  // namespace
}  // namespace tessivar
