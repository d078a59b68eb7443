// Both modes end to end against a suite on drive C: exact standard output,
// shape files, catalog list images and settings file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "library_model.h"
#include "support.h"
#include "texts.h"

using namespace testing_support;
using namespace library_model;

namespace {

// Formats with fewer than three placeholders simply ignore the spare ints, so one helper serves
// them all. The result is cut at 63 bytes. "U%d%02d" with 1 and 4 gives U104, and with 10 and 3 it
// gives U1003, because only the slot is padded.
std::string Name(const char* fmt, int a, int b = 0, int c = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

// Five menu entries; the last one is given.
std::string Menu5(const std::string& last) {
  // `last` lands between "Menu5=" and the next section, so a caller can pass a value with a line
  // break in it to add a sixth entry that still belongs to the menu section.
  return std::string(kKemu) +
         "\n[RudirOdiverezi]\nMenuItems=5\nMenu1=基本,B.BMP,B\\B\nMenu2=家具,F.BMP,F\\F\nMenu3=建物,K.BMP,K\\K\n"
         "Menu4=ユーザ0,U0.BMP,U0\\U0\nMenu5=" +
         last + "\n[Render]\nQuality=2\n";
}

// GoogleTest builds a new fixture for each test, so tests share no members. A test lays out the
// parts and sheets it needs, runs the tool with Add or Replace, then compares console output and
// files byte for byte with what the static helpers and Shape predict.
class Suite : public ::testing::Test {
 protected:
  // SlotChoice also calls this by hand after deleting the SUITE folder, so it has to work on a
  // drive that already holds the part's files.
  void SetUp() override {
    for (const char* d : {"SUITE/CATALOG", "SUITE/PARTS", "SUITE/SPARTS"}) MakeDirs(drive_ / d);
    chair_suf_ = ReadFile(LOMBARIX_SOURCE_DIR "/examples/CHAIR.SUF");
    chair_bmp_ = ReadFile(LOMBARIX_SOURCE_DIR "/examples/CHAIR.BMP");
    table_bmp_ = ReadFile(LOMBARIX_SOURCE_DIR "/examples/TABLE.BMP");
    WriteFile(drive_ / "CHAIR.SUF", chair_suf_);
    WriteFile(drive_ / "CHAIR.BMP", chair_bmp_);
    WriteFile(drive_ / "TABLE.BMP", table_bmp_);
    SetIni(Menu5("ユーザ1,U1.BMP,U1\\U1"));
  }
  // ini_ keeps the exact bytes written, so a test can check later that the settings file was left
  // alone or that the backup matches it.
  void SetIni(const std::string& utf8) {
    ini_ = Out(utf8);
    WriteFile(drive_ / "SUITE/KEMUL1.INI", ini_);
  }
  // Registers parts 1..n of category c as if earlier runs had done it.
  void Existing(int c, std::vector<int> slots, bool simple_too = true) {
    // Both folders are made even when `slots` is empty; ReplacementFailures relies on this to get
    // folders without any part in them.
    MakeDirs(drive_ / Name("SUITE/PARTS/U%d", c));
    MakeDirs(drive_ / Name("SUITE/SPARTS/U%d", c));
    for (int s : slots) {
      WriteFile(drive_ / Name("SUITE/PARTS/U%d/U%d%02d.SUF", c, c, s), "old\r\n");
      if (simple_too) WriteFile(drive_ / Name("SUITE/SPARTS/U%d/U%d%02d.SUF", c, c, s), "old\r\n");
    }
  }
  RunResult Add(const std::string& bmp = "CHAIR.BMP") {
    return drive_.RunTool({"lombarix", "CHAIR.SUF", bmp, "C:\\SUITE"});
  }
  RunResult Replace(const std::string& name, const std::string& bmp = "CHAIR.BMP") {
    return drive_.RunTool({"lombarix", "CHAIR.SUF", bmp, "C:\\SUITE", name});
  }
  std::string Shape(const std::string& objname) {
    // Only the first line of CHAIR.SUF differs in an installed copy: it is replaced by one that
    // names the object, and everything from the first CRLF on is kept. The example must contain a
    // CRLF, or substr throws.
    return "obj suf " + objname + " {" + chair_suf_.substr(chair_suf_.find("\r\n"));
  }
  std::string File(const std::string& rel) { return ReadFile(drive_ / rel); }

  static std::string Preamble() {
    return "CatalogDir=C:\\SUITE\\CATALOG\\\r\nPartsDir=C:\\SUITE\\PARTS\\\r\nSimplePartsDir=C:\\SUITE\\SPARTS\\\r\n";
  }
  // The lines of a run of mode 1 from the menu count on, up to the cell.
  static std::string Copies(int c, int slot) {
    // The object name pads the slot to two digits, but the cell number in the last line is not
    // padded: category 1, slot 4 gives U104 and "(4)". The bitmap name is fixed, so this text fits
    // only runs that install CHAIR.BMP.
    std::string obj = Name("U%d%02d", c, slot);
    return "CopySuf CHAIR.SUF to C:\\SUITE\\PARTS\\" + Name("U%d", c) + "\\" + obj + ".SUF (" + obj + ")\r\n" +
           "CopySuf CHAIR.SUF to C:\\SUITE\\SPARTS\\" + Name("U%d", c) + "\\" + obj + ".SUF (" + obj + ")\r\n" +
           "AddCatalog CHAIR.BMP to C:\\SUITE\\CATALOG\\" + Name("U%d", c) + ".BMP (" + std::to_string(slot) + ")\r\n";
  }
  static std::string Done() { return Out("パーツデータのインストールは終了しました。\n"); }
  static std::string MenuUpdate() {
    return "Call IniUpdate C:\\SUITE\\KEMUL1.INI\r\nUpdateINI C:\\SUITE\\KEMUL1.INI\r\n";
  }

  Drive drive_;
  std::string chair_suf_, chair_bmp_, table_bmp_, ini_;
};

TEST_F(Suite, NewPartTakesTheFourthSlot) {
  Existing(1, {1, 2, 3});
  std::string before = Sheet({{1, table_bmp_}, {2, table_bmp_}, {3, table_bmp_}});
  WriteFile(drive_ / "SUITE/CATALOG/U1.BMP", before);
  RunResult r = Add();
  EXPECT_EQ(r.out, Preamble() + "MenuItems=5\r\n" + Copies(1, 4) + Done());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(File("SUITE/PARTS/U1/U104.SUF"), Shape("U104"));
  EXPECT_EQ(File("SUITE/SPARTS/U1/U104.SUF"), Shape("U104"));
  EXPECT_EQ(File("SUITE/CATALOG/U1.BMP"), Sheet({{1, table_bmp_}, {2, table_bmp_}, {3, table_bmp_}, {4, chair_bmp_}}));
  // Category 1 is already the last menu entry and has room, so the settings must stay untouched
  // and no backup may appear.
  EXPECT_EQ(File("SUITE/KEMUL1.INI"), ini_);
  EXPECT_FALSE(Exists(drive_ / "SUITE/KEMUL1.BAK"));
}

TEST_F(Suite, ReplacementRepaintsOneCell) {
  Existing(1, {1, 2, 3});
  WriteFile(drive_ / "SUITE/CATALOG/U1.BMP", Sheet({{1, table_bmp_}, {2, table_bmp_}, {3, table_bmp_}}));
  // The name is given in lower case, while the output, the files and the object name all use U102.
  // A replacement also prints no MenuItems line.
  RunResult r = Replace("u102");
  EXPECT_EQ(r.out, Preamble() + Copies(1, 2) + Done());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(File("SUITE/PARTS/U1/U102.SUF"), Shape("U102"));
  EXPECT_EQ(File("SUITE/SPARTS/U1/U102.SUF"), Shape("U102"));
  // The neighbouring part must keep its old content.
  EXPECT_EQ(File("SUITE/PARTS/U1/U101.SUF"), "old\r\n");
  EXPECT_EQ(File("SUITE/CATALOG/U1.BMP"), Sheet({{1, table_bmp_}, {2, chair_bmp_}, {3, table_bmp_}}));
  EXPECT_EQ(File("SUITE/KEMUL1.INI"), ini_);
}

TEST_F(Suite, SlotChoice) {
  struct Case {
    const char* what;
    const char* last;               // value of Menu5
    std::vector<std::pair<int, std::vector<int>>> parts;  // existing shape files
    int category, slot;
    bool opens;
  };
  // A category holds 16 parts, so with all of these present the next part has to open a new
  // category.
  const std::vector<int> full = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Where the digit is full-width, the last entry does not count as a user category: category 1 is
  // opened and its existing U101.SUF is overwritten. In "category 10 is read whole", category 1 is
  // full on purpose: reading just the first digit would lead to opening category 2 instead of
  // taking U1003.
  const Case cases[] = {
      {"first free", "ユーザ1,U1.BMP,U1\\U1", {{1, {1, 2, 3}}}, 1, 4, false},
      {"a gap", "ユーザ1,U1.BMP,U1\\U1", {{1, {1, 3}}}, 1, 2, false},
      {"empty category", "ユーザ3,U3.BMP,U3\\U3", {}, 3, 1, false},
      {"full category", "ユーザ1,U1.BMP,U1\\U1", {{1, full}}, 2, 1, true},
      {"no user category yet", "小物,S.BMP,S\\S", {}, 1, 1, true},
      {"full-width digit after the prefix", "ユーザ１,U1.BMP,U1\\U1", {{1, {1}}}, 1, 1, true},
      {"category 9 full opens 10", "ユーザ9,U9.BMP,U9\\U9", {{9, full}}, 10, 1, true},
      {"category 10 is read whole", "ユーザ10,U10.BMP,U10\\U10", {{1, full}, {10, {1, 2}}}, 10, 3, false},
      {"category 10 full opens 11", "ユーザ10,U10.BMP,U10\\U10", {{10, full}}, 11, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one drive, so shape files, sheets and backups of the previous case must go
    // before the suite is built again.
    std::filesystem::remove_all(drive_ / "SUITE");
    SetUp();
    SetIni(Menu5(c.last));
    for (const auto& [cat, slots] : c.parts) Existing(cat, slots);
    RunResult r = Add();
    std::string expected = Preamble() + "MenuItems=5\r\n" + Copies(c.category, c.slot);
    if (c.opens) expected += MenuUpdate();
    EXPECT_EQ(r.out, expected + Done());
    EXPECT_EQ(r.status, 0);
    std::string obj = Name("U%d%02d", c.category, c.slot);
    EXPECT_EQ(File(Name("SUITE/PARTS/U%d/", c.category) + obj + ".SUF"), Shape(obj));
    EXPECT_EQ(File(Name("SUITE/SPARTS/U%d/", c.category) + obj + ".SUF"), Shape(obj));
    // No case provides a sheet, so the expected one is blank except for the new cell, even where
    // earlier slots are taken.
    EXPECT_EQ(File(Name("SUITE/CATALOG/U%d.BMP", c.category)), Sheet({{c.slot, chair_bmp_}}));
    if (c.opens) {
      // The entry needs the category four times and Name takes three numbers, so the last folder
      // name is added by a second call.
      std::string entry = Name("ユーザ%d,U%d.BMP,U%d\\", c.category, c.category, c.category) + Name("U%d", c.category);
      // The line break inside the value puts Menu6 right after Menu5 and ahead of the Render
      // section, where the tool is expected to insert it.
      std::string updated = Menu5(c.last + std::string("\nMenu6=") + entry);
      updated.replace(updated.find("MenuItems=5"), 11, "MenuItems=6");
      EXPECT_EQ(File("SUITE/KEMUL1.INI"), Out(updated));
      EXPECT_EQ(File("SUITE/KEMUL1.BAK"), ini_);
    } else {
      EXPECT_EQ(File("SUITE/KEMUL1.INI"), ini_);
    }
    EXPECT_FALSE(Exists(drive_ / "SUITE/KEMUL1.TMP"));
  }
}

TEST_F(Suite, ShapeFileOnlyInTheSimplePartsFolderLeavesTheSlotFree) {
  Existing(1, {1});
  // Slot 2 is free because PARTS has no U102.SUF; the file in SPARTS has no say in the choice and
  // is overwritten.
  WriteFile(drive_ / "SUITE/SPARTS/U1/U102.SUF", "simple only\r\n");
  RunResult r = Add();
  EXPECT_EQ(r.out, Preamble() + "MenuItems=5\r\n" + Copies(1, 2) + Done());
  EXPECT_EQ(File("SUITE/SPARTS/U1/U102.SUF"), Shape("U102"));
}

TEST_F(Suite, MissingSheetOfAnExistingCategoryIsMadeBlank) {
  Existing(1, {1, 2});
  RunResult r = Add();
  EXPECT_EQ(r.status, 0);
  // Parts 1 and 2 exist as shape files only, so their cells stay blank and the new part is painted
  // into cell 3.
  EXPECT_EQ(File("SUITE/CATALOG/U1.BMP"), Sheet({{3, chair_bmp_}}));
}

TEST_F(Suite, MenuCountIsPrintedBeforeAMissingEntry) {
  // The tool goes straight to the entry numbered by the count, here Menu7, so the gap from Menu2
  // to Menu6 is not what gets reported. A count that is no number reads as 0 and leads to Menu0.
  SetIni(std::string(kKemu) + "[RudirOdiverezi]\nMenuItems=7\nMenu1=x\n");
  RunResult r = Add();
  EXPECT_EQ(r.out, Preamble() + "MenuItems=7\r\nC:\\SUITE\\KEMUL1.INI" + Out("に[RudirOdiverezi]Menu7=がありません。\n"));
  EXPECT_EQ(r.status, 1);
  SetIni(std::string(kKemu) + "[RudirOdiverezi]\nMenuItems=many\nMenu1=x\n");
  r = Add();
  EXPECT_EQ(r.out, Preamble() + "MenuItems=0\r\nC:\\SUITE\\KEMUL1.INI" + Out("に[RudirOdiverezi]Menu0=がありません。\n"));
  EXPECT_EQ(ListFiles(drive_ / "SUITE/PARTS"), std::vector<std::string>{});
}

TEST_F(Suite, ReplacingAFreeSlotMakesModeOneTakeTheNext) {
  Existing(1, {1, 2, 3, 4});
  WriteFile(drive_ / "SUITE/CATALOG/U1.BMP", Sheet({}));
  // A name whose slot is still empty is accepted: U105 is created, and the next Add sees it as
  // taken and moves on to slot 6.
  RunResult r = Replace("U105");
  EXPECT_EQ(r.out, Preamble() + Copies(1, 5) + Done());
  EXPECT_EQ(File("SUITE/PARTS/U1/U105.SUF"), Shape("U105"));
  r = Add("TABLE.BMP");
  // Copies always names CHAIR.BMP, so this run with TABLE.BMP is checked by a fragment of its
  // output.
  EXPECT_NE(r.out.find("U1\\U106.SUF (U106)"), std::string::npos);
  EXPECT_EQ(File("SUITE/CATALOG/U1.BMP"), Sheet({{5, chair_bmp_}, {6, table_bmp_}}));
}

TEST_F(Suite, ReplacementFailures) {
  // No folder U3: the first copy fails and nothing is written.
  RunResult r = Replace("U301");
  EXPECT_EQ(r.out, Preamble() + "CopySuf CHAIR.SUF to C:\\SUITE\\PARTS\\U3\\U301.SUF (U301)\r\n" +
                       Out("形状ファイル 'C:\\SUITE\\PARTS\\U3\\U301.SUF' を書き込めません。\n"));
  EXPECT_EQ(r.status, 1);
  // The copy line is printed before the write is tried. The listing names files and not empty
  // folders, so the settings file alone proves that nothing was written.
  EXPECT_EQ(ListFiles(drive_.path() + "/SUITE"), std::vector<std::string>{"KEMUL1.INI"});
  // Folders but no sheet: both shape files are written, then the cell fails.
  Existing(3, {});
  // Unlike a run that adds a part, a replacement does not make a missing sheet. The shape files
  // written before that failure stay in place.
  r = Replace("U301");
  EXPECT_EQ(r.out, Preamble() + Copies(3, 1) +
                       Out("カタログ一覧画像データ'C:\\SUITE\\CATALOG\\U3.BMP'が読み込めません\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(File("SUITE/SPARTS/U3/U301.SUF"), Shape("U301"));
  EXPECT_FALSE(Exists(drive_ / "SUITE/CATALOG/U3.BMP"));
}

TEST_F(Suite, AnyLetterAddressesItsOwnFolders) {
  MakeDirs(drive_ / "SUITE/PARTS/X3");
  MakeDirs(drive_ / "SUITE/SPARTS/X3");
  WriteFile(drive_ / "SUITE/CATALOG/X3.BMP", Sheet({}));
  // The letter of the name selects the folders and the sheet, so x305 means folder X3, sheet
  // X3.BMP and cell 5, and no menu entry is needed.
  RunResult r = Replace("x305");
  EXPECT_EQ(r.out, Preamble() + "CopySuf CHAIR.SUF to C:\\SUITE\\PARTS\\X3\\X305.SUF (X305)\r\n" +
                       "CopySuf CHAIR.SUF to C:\\SUITE\\SPARTS\\X3\\X305.SUF (X305)\r\n" +
                       "AddCatalog CHAIR.BMP to C:\\SUITE\\CATALOG\\X3.BMP (5)\r\n" + Done());
  EXPECT_EQ(File("SUITE/SPARTS/X3/X305.SUF"), Shape("X305"));
  EXPECT_EQ(File("SUITE/CATALOG/X3.BMP"), Sheet({{5, chair_bmp_}}));
}

TEST_F(Suite, SlotsOutsideTheSheetAreRefusedFirst) {
  Existing(1, {1});
  WriteFile(drive_ / "SUITE/CATALOG/U1.BMP", Sheet({}));
  const std::vector<std::string> before = ListFiles(drive_.path());
  // The last two digits must lie between 1 and 16: 00, 17, 50 and 99 are refused. The error comes
  // without the folder lines, so the check runs before anything else is printed.
  for (const char* name : {"U000", "U100", "U117", "U199", "u150"}) {
    RunResult r = Replace(name);
    EXPECT_EQ(r.out, Out("登録名が間違ってます。\n")) << name;
    EXPECT_EQ(r.status, 1) << name;
  }
  EXPECT_EQ(ListFiles(drive_.path()), before);
  EXPECT_EQ(File("SUITE/CATALOG/U1.BMP"), Sheet({}));
}

TEST_F(Suite, TwentyRegistrationsFillCategoryOneAndOpenTwo) {
  SetIni(std::string(kKemu) + "[RudirOdiverezi]\nMenuItems=2\nMenu1=基本,B.BMP,B\\B\nMenu2=家具,F.BMP,F\\F\n");
  for (int i = 0; i < 20; ++i) {
    // Alternating the two bitmaps makes neighbouring cells differ, so a picture painted into the
    // wrong cell shows up in the sheet comparison.
    RunResult r = Add(i % 2 ? "TABLE.BMP" : "CHAIR.BMP");
    ASSERT_EQ(r.status, 0) << "run " << i;
  }
  std::vector<std::string> expected = {"KEMUL1.BAK", "KEMUL1.INI"};
  std::vector<std::pair<int, std::string>> u1, u2;
  for (int i = 0; i < 20; ++i) {
    // Runs 0 to 15 fill slots 1 to 16 of category 1; run 16 opens category 2 at slot 1 and run 19
    // ends at slot 4.
    int c = i < 16 ? 1 : 2, s = i < 16 ? i + 1 : i - 15;
    (c == 1 ? u1 : u2).push_back({s, i % 2 ? table_bmp_ : chair_bmp_});
    for (const char* dir : {"PARTS", "SPARTS"}) {
      std::string rel = std::string(dir) + Name("/U%d/U%d%02d.SUF", c, c, s);
      expected.push_back(rel);
      EXPECT_EQ(File("SUITE/" + rel), Shape(Name("U%d%02d", c, s))) << rel;
    }
  }
  expected.push_back("CATALOG/U1.BMP");
  expected.push_back("CATALOG/U2.BMP");
  std::sort(expected.begin(), expected.end());
  // Comparing the whole listing also catches leftovers: 40 shape files, two sheets, the settings
  // and one backup are all that may remain.
  EXPECT_EQ(ListFiles(drive_.path() + "/SUITE"), expected);
  EXPECT_EQ(File("SUITE/CATALOG/U1.BMP"), Sheet(u1));
  EXPECT_EQ(File("SUITE/CATALOG/U2.BMP"), Sheet(u2));
  EXPECT_EQ(File("SUITE/KEMUL1.INI"),
            Out(std::string(kKemu) + "[RudirOdiverezi]\nMenuItems=4\nMenu1=基本,B.BMP,B\\B\nMenu2=家具,F.BMP,F\\F\n"
                                     "Menu3=ユーザ1,U1.BMP,U1\\U1\nMenu4=ユーザ2,U2.BMP,U2\\U2\n"));
  // The backup holds the settings as they were before category 2 opened.
  EXPECT_EQ(File("SUITE/KEMUL1.BAK"),
            Out(std::string(kKemu) + "[RudirOdiverezi]\nMenuItems=3\nMenu1=基本,B.BMP,B\\B\nMenu2=家具,F.BMP,F\\F\n"
                                     "Menu3=ユーザ1,U1.BMP,U1\\U1\n"));
}

}  // namespace
