// Hostile and broken input, run end to end: each bad file or argument ends
// the run with its one clear message and status 1, or with a clean result
// and status 0; never a crash, never a status above 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bmp.h"
#include "support.h"

using namespace testing_support;
using namespace std::string_literals;

namespace {

// The last menu entry is user category 1, still empty: mode 1 takes slot 1.
const std::string kMenu = "[RudirOdiverezi]\nMenuItems=1\nMenu1=ユーザ1,U1.BMP,U1\\U1\n";

const std::string kPreamble =
    "CatalogDir=C:\\SUITE\\CATALOG\\\r\nPartsDir=C:\\SUITE\\PARTS\\\r\nSimplePartsDir=C:\\SUITE\\SPARTS\\\r\n";
const std::string kCopies =
    "CopySuf CHAIR.SUF to C:\\SUITE\\PARTS\\U1\\U101.SUF (U101)\r\n"
    "CopySuf CHAIR.SUF to C:\\SUITE\\SPARTS\\U1\\U101.SUF (U101)\r\n"
    "AddCatalog CHAIR.BMP to C:\\SUITE\\CATALOG\\U1.BMP (1)\r\n";

std::string Done() { return Out("パーツデータのインストールは終了しました。\n"); }
std::string NoKey(const std::string& key) {
  return Out("C:\\SUITE\\KEMUL1.INIに[KEMU-L1]" + key + "=がありません。\n");
}
std::string ImageFormat() { return Out("カタログ画像が 128×96ドット、24ビット以外の形式です。\n"); }
std::string ImageUnreadable(const std::string& bmp) { return Out("カタログ画像データ'") + bmp + Out("'が読み込めません\n"); }
std::string SheetFormat() { return Out("カタログ一覧画像が 512×384ドット、8ビット以外の形式です。\n"); }
std::string SheetUnreadable() { return Out("カタログ一覧画像データ'C:\\SUITE\\CATALOG\\U1.BMP'が読み込めません\n"); }

// Bytes of no text at all: a fixed pseudo-random run, NUL, CR and 0x1A among them.
std::string Binary(std::size_t n) {
  std::string out(n, '\0');
  uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16 & 0xFF);
  }
  return out;
}

// A suite on a scratch drive C: the settings, the part's files, and the
// library folders with those of category 1, all good until a case spoils one of them.
class Suite : public Drive {
 public:
  Suite() {
    for (const char* d : {"SUITE/CATALOG", "SUITE/PARTS/U1", "SUITE/SPARTS/U1"}) Folder(d);
    Put("SUITE/KEMUL1.INI", Out(kKemu + kMenu));
    Put("CHAIR.SUF", "obj suf CHAIR {\r\n}\r\n");
    Put("CHAIR.BMP", Image(0));
  }
};

// A blank catalog list image as the tool makes it.
std::string BlankSheet() {
  TempDir dir;
  EXPECT_EQ(CreateBMP(dir / "U1.BMP", 512, 384, 8), 1);
  return ReadFile(dir / "U1.BMP");
}

const std::vector<std::string> kAdd = {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"};
const std::vector<std::string> kReplace = {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE", "U101"};

// One bad input file each; a file not given stays good (the sheet: absent).
struct BadFile {
  const char* what;
  std::optional<std::string> ini, bmp, sheet;
  std::vector<std::string> args;
  std::string out;
  int status;
};

TEST(Hostile, BadFilesGiveOneClearMessageOrACleanRun) {
  const std::string image = Image(0), sheet = BlankSheet(), mb(1 << 20, 'x');
  const std::string ok_add = kPreamble + "MenuItems=1\r\n" + kCopies + Done();
  const auto none = std::nullopt;
  const BadFile cases[] = {
      // Settings files: no section is ever found in them.
      {"a binary file as the settings file", Binary(8192), none, none, kAdd, NoKey("CatalogDir"), 1},
      {"a catalog image as the settings file", image, none, none, kAdd, NoKey("CatalogDir"), 1},
      {"one 1 MB line, no line end", mb, none, none, kAdd, NoKey("CatalogDir"), 1},
      {"one 1 MB line, then the settings", mb + "\r\n" + Out(kKemu + kMenu), none, none, kAdd, ok_add, 0},
      // Catalog images: the pixels start at 14 + biSize, taken in 16 bits.
      {"biSize 0: the pixels are read from byte 14", none, WithBmpField(image, kBiSize, 0), none, kAdd, ok_add, 0},
      {"biSize 0xFFFFFFF0: an offset before the file", none, WithBmpField(image, kBiSize, 0xFFFFFFF0), none, kAdd,
       ImageUnreadable("CHAIR.BMP"), 1},
      {"biSize 65522: the offset wraps to 0", none, WithBmpField(image, kBiSize, 65522), none, kAdd, ImageFormat(), 1},
      {"an empty catalog image", none, "", none, kAdd, ImageFormat(), 1},
      {"a catalog image cut in its file header", none, image.substr(0, 13), none, kAdd, ImageFormat(), 1},
      {"a catalog image cut in its compression field", none, image.substr(0, 33), none, kAdd, ImageFormat(), 1},
      {"a catalog image of its 34 tested bytes alone", none, image.substr(0, 34), none, kAdd,
       ImageUnreadable("CHAIR.BMP"), 1},
      {"a catalog image one pixel byte short", none, image.substr(0, image.size() - 1), none, kAdd,
       ImageUnreadable("CHAIR.BMP"), 1},
      // Catalog list images, in a replacement: the shape files are copied first.
      {"a sheet cut in its width", none, none, sheet.substr(0, 20), kReplace, kPreamble + kCopies + SheetFormat(), 1},
      {"a sheet of its headers and palette alone", none, none, sheet.substr(0, 1078), kReplace,
       kPreamble + kCopies + SheetUnreadable(), 1},
      {"a sheet one byte short of slot 1's span", none, none, sheet.substr(0, 148534 + 48768 - 1), kReplace,
       kPreamble + kCopies + SheetUnreadable(), 1},
      {"a sheet whose biSize wraps the offset to 0", none, none, WithBmpField(sheet, kBiSize, 65522), kReplace,
       kPreamble + kCopies + SheetFormat(), 1},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.what);
    Suite suite;
    if (c.ini) suite.Put("SUITE/KEMUL1.INI", *c.ini);
    if (c.bmp) suite.Put("CHAIR.BMP", *c.bmp);
    if (c.sheet) suite.Put("SUITE/CATALOG/U1.BMP", *c.sheet);
    const std::string ini = suite.File("SUITE/KEMUL1.INI");
    RunResult r = suite.Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(suite.File("SUITE/KEMUL1.INI"), ini);  // no case opens a category
    if (c.sheet && c.status == 1) {
      EXPECT_EQ(suite.File("SUITE/CATALOG/U1.BMP"), *c.sheet);
    }
  }
}

// Text that is partly binary: each junk line is read as the text mode reads
// it (a NUL ends what is seen of a line, a lone CR is dropped, 0x1A ends
// the file), and the good lines still work.
TEST(Hostile, BinaryJunkAmongTheSettings) {
  Suite suite;
  suite.Put("SUITE/KEMUL1.INI",
            "\x89PNG\r\n\0\0\x01\x02\r\n"
            "[KEMU-L1]\r\n"
            "\0CatalogDir=WRONG\r\n"          // seen as an empty line
            "\x01\x02\x03\x1b\x7f\r\n"        // blank bytes and DEL: no key
            "\xff\xfe\x80=\x81\r\n"           // a key of high bytes
            "CatalogDir=CATALOG\0junk\r\n"    // the value ends at the NUL
            "Parts\rDir=PARTS\r\n"            // the lone CR is dropped
            "SimplePartsDir=SPARTS\r\n"s +
                Out(kMenu) + "\x1a[KEMU-L1]\r\nCatalogDir=AFTER THE END\r\n");
  const std::string ini = suite.File("SUITE/KEMUL1.INI");
  RunResult r = suite.Run(kAdd);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kPreamble + "MenuItems=1\r\n" + kCopies + Done());
  EXPECT_EQ(suite.File("SUITE/KEMUL1.INI"), ini);
}

// A 1 MB line in the menu section goes through the menu update whole.
TEST(Hostile, MegabyteLineSurvivesTheMenuUpdate) {
  Suite suite;
  const std::string note = "Note=" + std::string(1 << 20, 'x') + "\n";
  const std::string old = Out(kKemu + "[RudirOdiverezi]\nMenuItems=1\n" + note + "Menu1=基本,B.BMP,B\\B\n");
  suite.Put("SUITE/KEMUL1.INI", old);
  RunResult r = suite.Run(kAdd);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kPreamble + "MenuItems=1\r\n" + kCopies +
                       "Call IniUpdate C:\\SUITE\\KEMUL1.INI\r\nUpdateINI C:\\SUITE\\KEMUL1.INI\r\n" + Done());
  EXPECT_TRUE(suite.File("SUITE/KEMUL1.INI") ==
              Out(kKemu + "[RudirOdiverezi]\nMenuItems=2\n" + note +
                  "Menu1=基本,B.BMP,B\\B\nMenu2=ユーザ1,U1.BMP,U1\\U1\n"));
  EXPECT_TRUE(suite.File("SUITE/KEMUL1.BAK") == old);
}

// NUL bytes in a shape file are copied as they are; one in the first line
// ends what the header test sees of it.
TEST(Hostile, ShapeFilesWithNulBytes) {
  const struct {
    const char* what;
    std::string src, copy;
  } cases[] = {
      {"NUL in the first line and later", "obj\0suf CHAIR {\r\n\0\0box\0 1\r\n}\0\r\n"s,
       "obj suf U101\r\n\0\0box\0 1\r\n}\0\r\n"s},
      {"NUL bytes only", std::string(1000, '\0'), "obj suf U101\r\n" + std::string(1000 - 255, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Suite suite;
    suite.Put("CHAIR.SUF", c.src);
    RunResult r = suite.Run(kAdd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kPreamble + "MenuItems=1\r\n" + kCopies + Done());
    EXPECT_EQ(Hex(suite.File("SUITE/PARTS/U1/U101.SUF")), Hex(c.copy));
    EXPECT_EQ(Hex(suite.File("SUITE/SPARTS/U1/U101.SUF")), Hex(c.copy));
  }
}

// Arguments of 10,000 bytes: far beyond any DOS command line and the host's
// longest name, each one is refused by the first check that meets it, and
// a fifth argument is ignored whatever its length.
TEST(Hostile, ArgumentsOfTenThousandBytes) {
  const std::string big(10000, 'A'), bigdir = "C:\\" + std::string(9997, 'D');
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {"shape file", {big, "CHAIR.BMP", "C:\\SUITE"}, Out("形状データ'") + big + Out("'が読み込めません\n"), 1},
      {"catalog image", {"CHAIR.SUF", big, "C:\\SUITE"}, ImageUnreadable(big), 1},
      {"settings folder", {"CHAIR.SUF", "CHAIR.BMP", bigdir}, Cp(bigdir + "\\KEMUL1.INIがありません。"), 1},
      {"registration name", {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE", big}, Out("登録名が間違ってます。\n"), 1},
      {"a fifth argument", {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE", "U101", big}, kPreamble + kCopies + Done(), 0},
  };
  const std::string sheet = BlankSheet();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Suite suite;
    suite.Put("SUITE/CATALOG/U1.BMP", sheet);  // a replacement paints into it
    RunResult r = suite.Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
