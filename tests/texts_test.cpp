// The CP932 bytes of every text the tool prints or writes. The expected
// bytes were produced by an encoder independent of the C library's iconv.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support.h"
#include "texts.h"

using testing_support::Hex;

namespace {

// One row of the table. Rows are matched to nothing by name: the test converts `text` and compares
// the result with `hex`, and `name` serves only to tell in a failure which text is wrong.
struct Expected {
  const char* name;
  // The text before conversion, with its conversions such as %s unfilled. Most rows pass the
  // `utf8` member of a message; kUserPrefix is handed over as it is.
  const char* text;
  // Must be spelled exactly as Hex prints, because the two are compared as strings: two upper-case
  // digits a byte, one space between bytes, none at the end. A row split over several literals
  // therefore keeps a space before each closing quote but the last.
  const char* hex;
};

// One row for each entry of text::kAll, even where two texts have the same bytes, as kCountLine
// and kEchoMenuItems do. Format conversions appear as plain ASCII, so 25 73 is %s and 25 64 is %d,
// and a line end is 0A alone.
const Expected kExpected[] = {
    {"kUsage", text::kUsage.utf8,
         "4B 45 4D 55 2D 4C 31 20 4C 6F 6D 62 61 72 69 78 20 56 65 72 2E 31 2E 30 32 0A 43 6F 70 79 72 69 "
         "67 68 74 20 28 43 29 20 32 30 32 36 20 74 68 65 20 4C 6F 6D 62 61 72 69 78 20 64 65 76 65 6C 6F "
         "70 65 72 73 2E 20 41 6C 6C 20 72 69 67 68 74 73 20 72 65 73 65 72 76 65 64 2E 0A 0A 8E 67 97 70 "
         "96 40 31 3A 20 4C 4F 4D 42 41 52 49 58 20 3C 53 55 46 83 74 83 40 83 43 83 8B 3E 20 3C 42 4D 50 "
         "83 74 83 40 83 43 83 8B 3E 20 5B 3C 46 45 4C 44 4F 31 2E 49 4E 49 82 CC 82 A0 82 E9 83 66 83 42 "
         "83 8C 83 4E 83 67 83 8A 3E 5D 0A 20 20 20 20 20 20 20 20 83 70 81 5B 83 63 82 F0 90 56 8B 4B 82 "
         "C9 93 6F 98 5E 82 B5 82 DC 82 B7 0A 20 20 20 20 20 20 20 20 83 66 83 42 83 8C 83 4E 83 67 83 8A "
         "96 B3 8E 77 92 E8 8E 9E 82 CD 4C 4F 4D 42 41 52 49 58 2E 45 58 45 82 C6 93 AF 82 B6 83 66 83 42 "
         "83 8C 83 4E 83 67 83 8A 82 C9 82 A0 82 E9 46 45 4C 44 4F 31 2E 49 4E 49 82 F0 93 C7 82 DD 82 DC "
         "82 B7 81 42 0A 8E 67 97 70 96 40 32 3A 20 4C 4F 4D 42 41 52 49 58 20 3C 53 55 46 83 74 83 40 83 "
         "43 83 8B 3E 20 3C 42 4D 50 83 74 83 40 83 43 83 8B 3E 20 3C 46 45 4C 44 4F 31 2E 49 4E 49 82 CC "
         "82 A0 82 E9 83 66 83 42 83 8C 83 4E 83 67 83 8A 3E 20 3C 93 6F 98 5E 96 BC 3E 0A 20 20 20 20 20 "
         "20 20 20 8A F9 91 B6 82 CC 83 70 81 5B 83 63 82 C6 8D B7 82 B5 91 D6 82 A6 82 DC 82 B7 81 42 93 "
         "6F 98 5E 96 BC 82 CD 20 60 55 31 30 32 27 20 82 CC 82 E6 82 A4 82 C9 8E 77 92 E8 82 B7 82 E9 0A "
         "42 4D 50 82 CD 81 41 31 32 38 81 7E 39 36 83 68 83 62 83 67 81 45 83 74 83 8B 83 4A 83 89 81 5B "
         "81 45 96 B3 88 B3 8F 6B 82 CC 82 E0 82 CC 82 C9 8C C0 82 E8 82 DC 82 B7 81 42"},
    {"kBadName", text::kBadName.utf8,
         "93 6F 98 5E 96 BC 82 AA 8A D4 88 E1 82 C1 82 C4 82 DC 82 B7 81 42 0A"},
    {"kLockFailed", text::kLockFailed.utf8,
         "90 DD 92 E8 83 74 83 48 83 8B 83 5F 20 27 25 73 27 20 82 F0 83 8D 83 62 83 4E 82 C5 82 AB 82 DC "
         "82 B9 82 F1 81 42 0A"},
    {"kFolderLockFailed", text::kFolderLockFailed.utf8,
         "83 74 83 48 83 8B 83 5F 20 27 25 73 27 20 82 F0 83 8D 83 62 83 4E 82 C5 82 AB 82 DC 82 B9 82 F1 81 42 0A"},
    {"kShapeUnreadable", text::kShapeUnreadable.utf8,
         "8C 60 8F F3 83 66 81 5B 83 5E 27 25 73 27 82 AA 93 C7 82 DD 8D 9E 82 DF 82 DC 82 B9 82 F1 0A"},
    {"kImageUnreadable", text::kImageUnreadable.utf8,
         "83 4A 83 5E 83 8D 83 4F 89 E6 91 9C 83 66 81 5B 83 5E 27 25 73 27 82 AA 93 C7 82 DD 8D 9E 82 DF "
         "82 DC 82 B9 82 F1 0A"},
    {"kImageFormat", text::kImageFormat.utf8,
         "83 4A 83 5E 83 8D 83 4F 89 E6 91 9C 82 AA 20 25 64 81 7E 25 64 83 68 83 62 83 67 81 41 25 64 83 "
         "72 83 62 83 67 88 C8 8A 4F 82 CC 8C 60 8E AE 82 C5 82 B7 81 42 0A"},
    {"kEchoCatalogDir", text::kEchoCatalogDir.utf8,
         "43 61 74 61 6C 6F 67 44 69 72 3D 25 73 0A"},
    {"kEchoPartsDir", text::kEchoPartsDir.utf8,
         "50 61 72 74 73 44 69 72 3D 25 73 0A"},
    {"kEchoSimplePartsDir", text::kEchoSimplePartsDir.utf8,
         "53 69 6D 70 6C 65 50 61 72 74 73 44 69 72 3D 25 73 0A"},
    {"kIniMissing", text::kIniMissing.utf8,
         "25 73 82 AA 82 A0 82 E8 82 DC 82 B9 82 F1 81 42"},
    {"kIniNoKey", text::kIniNoKey.utf8,
         "25 73 82 C9 5B 25 73 5D 25 73 3D 82 AA 82 A0 82 E8 82 DC 82 B9 82 F1 81 42 0A"},
    {"kUpdateIni", text::kUpdateIni.utf8,
         "55 70 64 61 74 65 49 4E 49 20 25 73 0A"},
    {"kIniUnreadable", text::kIniUnreadable.utf8,
         "90 DD 92 E8 83 74 83 40 83 43 83 8B 20 27 25 73 27 20 82 F0 93 C7 82 DD 8D 9E 82 DF 82 DC 82 B9 "
         "82 F1 81 42 0A"},
    {"kIniUnwritable", text::kIniUnwritable.utf8,
         "90 DD 92 E8 83 74 83 40 83 43 83 8B 20 27 25 73 27 20 82 F0 8F 91 82 AB 8D 9E 82 DF 82 DC 82 B9 "
         "82 F1 81 42 0A"},
    {"kCountLine", text::kCountLine.utf8,
         "4D 65 6E 75 49 74 65 6D 73 3D 25 64 0A"},
    {"kEntryLine", text::kEntryLine.utf8,
         "4D 65 6E 75 25 64 3D 83 86 81 5B 83 55 25 64 2C 55 25 64 2E 42 4D 50 2C 55 25 64 5C 55 25 64 0A"},
    {"kUserPrefix", text::kUserPrefix,
         "83 86 81 5B 83 55"},
    {"kEchoMenuItems", text::kEchoMenuItems.utf8,
         "4D 65 6E 75 49 74 65 6D 73 3D 25 64 0A"},
    {"kCallIniUpdate", text::kCallIniUpdate.utf8,
         "43 61 6C 6C 20 49 6E 69 55 70 64 61 74 65 20 25 73 0A"},
    {"kDone", text::kDone.utf8,
         "83 70 81 5B 83 63 83 66 81 5B 83 5E 82 CC 83 43 83 93 83 58 83 67 81 5B 83 8B 82 CD 8F 49 97 B9 "
         "82 B5 82 DC 82 B5 82 BD 81 42 0A"},
    {"kCopySuf", text::kCopySuf.utf8,
         "43 6F 70 79 53 75 66 20 25 73 20 74 6F 20 25 73 20 28 25 73 29 0A"},
    {"kShapeFileUnreadable", text::kShapeFileUnreadable.utf8,
         "8C 60 8F F3 83 74 83 40 83 43 83 8B 20 27 25 73 27 20 82 F0 93 C7 82 DD 8D 9E 82 DF 82 DC 82 B9 "
         "82 F1 81 42 0A"},
    {"kShapeFileUnwritable", text::kShapeFileUnwritable.utf8,
         "8C 60 8F F3 83 74 83 40 83 43 83 8B 20 27 25 73 27 20 82 F0 8F 91 82 AB 8D 9E 82 DF 82 DC 82 B9 "
         "82 F1 81 42 0A"},
    {"kHeaderOpen", text::kHeaderOpen.utf8,
         "6F 62 6A 20 73 75 66 20 25 73 20 7B 0A"},
    {"kHeaderPlain", text::kHeaderPlain.utf8,
         "6F 62 6A 20 73 75 66 20 25 73 0A"},
    {"kAddCatalog", text::kAddCatalog.utf8,
         "41 64 64 43 61 74 61 6C 6F 67 20 25 73 20 74 6F 20 25 73 20 28 25 64 29 0A"},
    {"kNoMemory", text::kNoMemory.utf8,
         "83 81 83 82 83 8A 82 AA 91 AB 82 E8 82 DC 82 B9 82 F1 81 42 0A"},
    {"kSheetUnreadable", text::kSheetUnreadable.utf8,
         "83 4A 83 5E 83 8D 83 4F 88 EA 97 97 89 E6 91 9C 83 66 81 5B 83 5E 27 25 73 27 82 AA 93 C7 82 DD "
         "8D 9E 82 DF 82 DC 82 B9 82 F1 0A"},
    {"kSheetUnwritable", text::kSheetUnwritable.utf8,
         "83 4A 83 5E 83 8D 83 4F 88 EA 97 97 89 E6 91 9C 83 66 81 5B 83 5E 27 25 73 27 82 AA 8F 91 82 AB "
         "8D 9E 82 DF 82 DC 82 B9 82 F1 0A"},
    {"kSheetFormat", text::kSheetFormat.utf8,
         "83 4A 83 5E 83 8D 83 4F 88 EA 97 97 89 E6 91 9C 82 AA 20 25 64 81 7E 25 64 83 68 83 62 83 67 81 "
         "41 25 64 83 72 83 62 83 67 88 C8 8A 4F 82 CC 8C 60 8E AE 82 C5 82 B7 81 42 0A"},
};

TEST(Texts, EveryTextHasItsCp932Bytes) {
  // Only the two counts are compared, so a text added to kAll needs a row here as well. Being an
  // ASSERT, a mismatch ends the test before any row is compared.
  ASSERT_EQ(std::size(kExpected), std::size(text::kAll)) << "a text is missing from this table";
  for (const Expected& e : kExpected) {
    // A wrong row does not stop the loop, so one run reports every text that differs.
    EXPECT_EQ(Hex(Sjis(e.text)), e.hex) << e.name;
  }
}

// These bytes are spelled out apart from the table, so changing a text together with its row in
// kExpected is not enough to pass here.
TEST(Texts, UserPrefixAndTimesSignAreTheSuiteBytes) {
  // Three characters of two bytes each. The same six bytes stand in the kEntryLine row between =
  // (3D) and %d (25 64), so changing one of the two texts alone makes them differ.
  EXPECT_EQ(Hex(Sjis(text::kUserPrefix)), "83 86 81 5B 83 55");
  // The sign is the pair 81 7E, whose second byte alone would read as an ASCII tilde. The search
  // covers just the sign between the two sizes; the rest of the message is left to the table.
  EXPECT_NE(std::strstr(Sjis(text::kImageFormat.utf8), "%d\x81\x7E%d"), nullptr);
}

// A line of a file the tool writes: the CP932 bytes, the arguments in
// place, cut to the buffer as snprintf cuts (the length of the whole told).
TEST(Texts, FormatTextFillsInTheCp932Bytes) {
  // Shared by all the calls below, each of which writes from its start again. The longest result
  // takes 28 bytes and its NUL.
  char buf[64];
  // The length counts CP932 bytes, not characters: 7 for "Menu10=", 6 for the prefix, 1 for "3", 7
  // for ",U3.BMP", 3 for ",U3", 3 for "\U3" and 1 for the line end make 28. In UTF-8 the prefix
  // would take 9 bytes and the total would be 31.
  EXPECT_EQ(FormatText(buf, sizeof buf, text::kEntryLine, 10, 3, 3, 3, 3), 28u);
  // The literal is split after \x55 because a hex escape takes in every hex digit that follows,
  // and the 3 would become part of it. Both sides go through Hex so that a failure shows readable
  // bytes.
  EXPECT_EQ(Hex(buf), Hex("Menu10=\x83\x86\x81\x5B\x83\x55"
                          "3,U3.BMP,U3\\U3\n"));
  // This result is shorter than the one before it, so the comparison also needs the NUL written
  // right after the line end; otherwise the tail of the menu line would show.
  FormatText(buf, sizeof buf, text::kHeaderOpen, "U301");
  EXPECT_STREQ(buf, "obj suf U301 {\n");
  // A message made on the spot, its type list giving one argument type for each conversion in
  // order: int for %d, const char* for %H. %% takes no argument and leaves a single percent sign.
  FormatText(buf, sizeof buf, Message<int, const char*>("%d%% of %H"), -5, "/a");
  EXPECT_STREQ(buf, "-5% of /a");
  // The size passed is 8, not that of buf. "MenuItems=123" and its line end make 14, which is
  // returned although only 7 bytes and the NUL fit, so a result not below the size passed means
  // the text was cut.
  EXPECT_EQ(FormatText(buf, 8, text::kCountLine, 123), 14u);
  EXPECT_STREQ(buf, "MenuIte");
}

TEST(Texts, UsageEndsWithoutLineEnd) {
  std::string usage = Sjis(text::kUsage.utf8);
  EXPECT_NE(usage.back(), '\n');
  // Counting bytes is enough here, since the second byte of a CP932 character is 0x40 or above and
  // cannot be mistaken for a line end.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 8);
}

}  // namespace
