// The command line and the checks before anything is written, run end to
// end: exact standard output and exit status of build/lombarix.
#include <gtest/gtest.h>

#include <string>

#include "support.h"
#include "texts.h"

using namespace testing_support;

namespace {

const std::string kStdIni =
    "[KEMU-L1]\nCatalogDir=CATALOG\nPartsDir=PARTS\nSimplePartsDir=SPARTS\n"
    "[RudirOdiverezi]\nMenuItems=1\nMenu1=基本,B.BMP,B\\B\n";

std::string GoodImage() {
  return CatalogImage([](int r, int c, int ch) { return (r * 7 + c * 3 + ch * 50) & 0xFF; });
}

// A scratch drive C: holding the suite folder SUITE and the part's files.
class Frontend : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(drive_ / "SUITE");
    WriteFile(drive_ / "SUITE/KEMUL1.INI", Out(kStdIni));
    WriteFile(drive_ / "CHAIR.SUF", "obj suf CHAIR {\r\n}\r\n");
    WriteFile(drive_ / "CHAIR.BMP", GoodImage());
  }
  RunResult Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    return drive_.RunTool(args, env);
  }
  std::string Echo(const std::string& base) {
    return "CatalogDir=" + base + "CATALOG\\\r\nPartsDir=" + base + "PARTS\\\r\nSimplePartsDir=" + base +
           "SPARTS\\\r\n";
  }
  Drive drive_;
};

// The usage text as the DOS tool printed it, for every form with too few
// arguments; standard error says what was wrong and where help is.
TEST_F(Frontend, UsageForFewerThanTwoArguments) {
  const std::vector<std::string> forms[] = {
      {"lombarix"},           {"lombarix", "CHAIR.SUF"}, {"lombarix", "-h"},
      {"lombarix", "--HELP"}, {"lombarix", "--help="},   {"lombarix", "--version "},
      {"lombarix", ""},
  };
  for (const std::vector<std::string>& args : forms) {
    SCOPED_TRACE(args.size() > 1 ? "'" + args[1] + "'" : "(none)");
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Out(text::kUsage.utf8));
    EXPECT_NE(r.out.back(), '\n');
    EXPECT_EQ(r.err,
              "lombarix: too few arguments: give a shape file and a catalog image; 'lombarix --help' tells more\n");
  }
}

// --help and --version alone: English on standard output, exit status 0,
// the same ASCII bytes with LF line ends whatever the console's encoding.
TEST_F(Frontend, HelpAndVersion) {
  const std::string banner = text::kUsage.utf8;
  const std::string version = banner.substr(banner.find("Ver.") + 4, banner.find('\n') - banner.find("Ver.") - 4);
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    RunResult r = Run({"lombarix", option});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* lang : {"C.UTF-8", "ja_JP.SJIS"}) {
      EXPECT_EQ(Run({"lombarix", option}, {{"LANG", lang}}).out, r.out) << lang;
    }
    EXPECT_EQ(Run({"lombarix", option}, {{"LOMBARIX_CONSOLE", "cp932"}}).out, r.out);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    std::size_t start = 0;
    for (std::size_t lf; (lf = r.out.find('\n', start)) != std::string::npos; start = lf + 1) {
      const std::string line = r.out.substr(start, lf - start);
      EXPECT_LE(line.size(), 79u) << line;
      for (unsigned char b : line) EXPECT_TRUE(b >= 0x20 && b < 0x7F) << line;
    }
    if (std::string(option) == "--version") {
      EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "lombarix " + version);
      continue;
    }
    for (const char* part :
         {"Usage: lombarix SUF-FILE BMP-FILE [SETTINGS-FOLDER]\n", "lombarix SUF-FILE BMP-FILE SETTINGS-FOLDER NAME\n",
          "LOMBARIX_DRIVE_<X>", "LOMBARIX_CONSOLE", "--version", "man lombarix"}) {
      EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
  }
  // Beside other arguments they are file names, as on DOS.
  RunResult r = Run({"lombarix", "--help", "CHAIR.BMP"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Out("形状データ'--help'が読み込めません\n"));
}

TEST_F(Frontend, UsageInUtf8WhenAskedFor) {
  RunResult r = Run({"lombarix"}, {{"LOMBARIX_CONSOLE", "utf-8"}});
  EXPECT_EQ(r.out, text::kUsage.utf8);
  // An inserted UTF-8 path stays as it is; a CP932 one is converted.
  r = Run({"lombarix", "ソファ.SUF", "x"}, {{"LOMBARIX_CONSOLE", "utf-8"}});
  EXPECT_EQ(r.out, "形状データ'ソファ.SUF'が読み込めません\n");
  r = Run({"lombarix", Cp("ソファ.SUF"), "x"}, {{"LOMBARIX_CONSOLE", "utf-8"}});
  EXPECT_EQ(r.out, "形状データ'ソファ.SUF'が読み込めません\n");
  // Forced CP932 wins over a UTF-8 locale; the UTF-8 argument is converted.
  r = Run({"lombarix", "ソファ.SUF", "x"}, {{"LOMBARIX_CONSOLE", "cp932"}, {"LANG", "C.UTF-8"}});
  EXPECT_EQ(r.out, Out("形状データ'ソファ.SUF'が読み込めません\n"));
}

TEST_F(Frontend, RegistrationNames) {
  // Refused before anything is read: no echo line, even with a good suite.
  for (const char* bad : {"U10", "U1020", "UA02", "1102", "", "U1 2", "\x82\x74" "102", "U10\xA0"}) {
    RunResult r = Run({"lombarix", "CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE", bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.out, Out("登録名が間違ってます。\n")) << bad;
  }
  // Accepted names go on to the checks of the input files.
  for (const char* good : {"u102", "U102", "X305"}) {
    RunResult r = Run({"lombarix", "MISSING.SUF", "CHAIR.BMP", "C:\\SUITE", good, "ignored"});
    EXPECT_EQ(r.status, 1) << good;
    EXPECT_EQ(r.out, Out("形状データ'MISSING.SUF'が読み込めません\n")) << good;
  }
}

TEST_F(Frontend, SettingsFolderFromArgumentThree) {
  for (const char* dir : {"C:\\SUITE", "C:\\SUITE\\", "c:\\suite", "C:/SUITE"}) {
    RunResult r = Run({"lombarix", "CHAIR.SUF", "CHAIR.BMP", dir});
    std::string base = dir;
    if (base.back() != '\\' && base.back() != '/') base += '\\';
    EXPECT_EQ(Head(r.out), Echo(base)) << dir;
  }
  // D: alone is the root of drive D.
  TempDir d;
  WriteFile(d / "KEMUL1.INI", Out(kStdIni));
  RunResult r = Run({"lombarix", "CHAIR.SUF", "CHAIR.BMP", "D:"}, {{"LOMBARIX_DRIVE_D", d.path()}});
  EXPECT_EQ(Head(r.out), Echo("D:\\"));
  // An empty argument three is the current folder.
  WriteFile(drive_ / "KEMUL1.INI", Out(kStdIni));
  r = Run({"lombarix", "CHAIR.SUF", "CHAIR.BMP", ""});
  EXPECT_EQ(Head(r.out), Echo(""));
}

TEST_F(Frontend, SettingsFolderFromArgumentZero) {
  MakeDirs(drive_ / "TOOLS");
  WriteFile(drive_ / "TOOLS/KEMUL1.INI", Out(kStdIni));
  RunResult r = Run({"C:\\TOOLS\\LOMBARIX.EXE", "CHAIR.SUF", "CHAIR.BMP"});
  EXPECT_EQ(Head(r.out), Echo("C:\\TOOLS\\"));
  r = Run({drive_.path() + "/TOOLS/lombarix", "CHAIR.SUF", "CHAIR.BMP"});
  EXPECT_EQ(Head(r.out), Echo(drive_.path() + "/TOOLS/"));
  // No separator at all: the settings file in the current folder.
  r = Run({"LOMBARIX.EXE", "CHAIR.SUF", "CHAIR.BMP"});
  EXPECT_EQ(r.out, "KEMUL1.INI" + Cp("がありません。"));
  EXPECT_EQ(r.status, 1);
}

TEST_F(Frontend, FailuresInTheirOrder) {
  WriteFile(drive_ / "WRONG.BMP", Bmp24(96, 128, std::string(36864, '\0')));
  WriteFile(drive_ / "SHORT.BMP", GoodImage().substr(0, 54 + 36863));
  WriteFile(drive_ / "EMPTY.BMP", "");
  MakeDirs(drive_ / "ADIR");
  const std::string noini = "C:\\NOSUITE";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {"missing shape file before a missing settings file", {"l", "NONE.SUF", "NONE.BMP", noini},
       Out("形状データ'NONE.SUF'が読み込めません\n")},
      {"missing catalog image", {"l", "CHAIR.SUF", "NONE.BMP", noini}, Out("カタログ画像データ'NONE.BMP'が読み込めません\n")},
      {"catalog image is a folder", {"l", "CHAIR.SUF", "ADIR", noini}, Out("カタログ画像データ'ADIR'が読み込めません\n")},
      {"wrong size", {"l", "CHAIR.SUF", "WRONG.BMP", noini}, Out("カタログ画像が 128×96ドット、24ビット以外の形式です。\n")},
      {"empty image", {"l", "CHAIR.SUF", "EMPTY.BMP", noini}, Out("カタログ画像が 128×96ドット、24ビット以外の形式です。\n")},
      {"one pixel byte short", {"l", "CHAIR.SUF", "SHORT.BMP", noini}, Out("カタログ画像データ'SHORT.BMP'が読み込めません\n")},
      {"missing settings file", {"l", "CHAIR.SUF", "CHAIR.BMP", noini}, "C:\\NOSUITE\\KEMUL1.INI" + Cp("がありません。")},
      {"unmapped drive", {"l", "CHAIR.SUF", "CHAIR.BMP", "Z:\\SUITE"}, "Z:\\SUITE\\KEMUL1.INI" + Cp("がありません。")},
      {"shape file that is a folder passes", {"l", "ADIR", "CHAIR.BMP", "C:\\SUITE"}, Echo("C:\\SUITE\\")},
      {"shape and image spelled in another case", {"l", "chair.suf", "Chair.Bmp", "C:\\SUITE"}, Echo("C:\\SUITE\\")},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    bool passes = c.out.find("Dir=") != std::string::npos;
    EXPECT_EQ(passes ? Head(r.out) : r.out, c.out) << c.what;
    if (!passes) {
      EXPECT_EQ(r.status, 1) << c.what;
    }
  }
}

TEST_F(Frontend, MissingKeyAfterTheFirstEcho) {
  WriteFile(drive_ / "SUITE/KEMUL1.INI", Out("[KEMU-L1]\nCatalogDir=CATALOG\nSimplePartsDir=SPARTS\n"));
  RunResult r = Run({"l", "CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"});
  EXPECT_EQ(r.out, "CatalogDir=C:\\SUITE\\CATALOG\\\r\nC:\\SUITE\\KEMUL1.INI" + Out("に[KEMU-L1]PartsDir=がありません。\n"));
  EXPECT_EQ(r.status, 1);
}

TEST_F(Frontend, LibraryFolderResolution) {
  struct Case {
    const char* value;
    const char* dir;  // the settings folder as given
    const char* resolved;
  };
  const Case cases[] = {
      {"CATALOG", "C:\\SUITE", "C:\\SUITE\\CATALOG\\"},
      {"CATALOG\\", "C:\\SUITE", "C:\\SUITE\\CATALOG\\"},
      {"D:\\LIB\\CAT", "C:\\SUITE", "D:\\LIB\\CAT\\"},
      {"\\LIB\\CAT\\", "C:\\SUITE", "\\LIB\\CAT\\"},
      {"D:CAT", "C:\\SUITE", "D:CAT\\"},
      {"", "C:\\SUITE", "C:\\SUITE\\"},
      {"/LIB", "C:\\SUITE", "C:\\SUITE\\/LIB\\"},  // only "\" and a drive make a value absolute
      {"CAT/", "C:\\SUITE", "C:\\SUITE\\CAT/"},    // "/" ends a folder name too
      {"..\\CAT", "C:\\SUITE", "C:\\SUITE\\..\\CAT\\"},
      {"CATALOG", "", "CATALOG\\"},
      {"", "", ""},
      {"\x95\x5C", "C:\\SUITE", "C:\\SUITE\\\x95\x5C\\"},  // 表: its trail byte is no separator
  };
  for (const Case& c : cases) {
    std::string ini = Cp("[KEMU-L1]\nPartsDir=P\nSimplePartsDir=S\nCatalogDir=") + c.value + "\n";
    std::string folder = *c.dir ? "SUITE/KEMUL1.INI" : "KEMUL1.INI";
    WriteFile(drive_ / folder, Crlf(ini));
    RunResult r = Run({"l", "CHAIR.SUF", "CHAIR.BMP", c.dir});
    std::string base = *c.dir ? "C:\\SUITE\\" : "";
    EXPECT_EQ(Head(r.out), "CatalogDir=" + std::string(c.resolved) + "\r\nPartsDir=" + base + "P\\\r\nSimplePartsDir=" +
                         base + "S\\\r\n")
        << c.value;
  }
}

TEST_F(Frontend, ShiftJisSettingsFolderEndingInTrailByte5C) {
  // 表 is 95 5C: the folder name does not end in a separator, so one is added;
  // on the host the folder has its UTF-8 name.
  MakeDirs(drive_ / "表");
  WriteFile(drive_ / "表/KEMUL1.INI", Out(kStdIni));
  RunResult r = Run({"l", "CHAIR.SUF", "CHAIR.BMP", "C:\\\x95\x5C"});
  EXPECT_EQ(Head(r.out), Echo("C:\\\x95\x5C\\"));
}

TEST_F(Frontend, LongArgumentsAreHeldWhole) {
  // A settings folder of over 300 bytes, five folders deep.
  std::string host = "", dos = "C:";
  for (int i = 0; i < 5; ++i) {
    host += "/" + std::string(60, static_cast<char>('A' + i));
    dos += "\\" + std::string(60, static_cast<char>('A' + i));
  }
  MakeDirs(drive_.path() + host);
  WriteFile(drive_.path() + host + "/KEMUL1.INI", Out(kStdIni));
  RunResult r = Run({"l", "CHAIR.SUF", "CHAIR.BMP", dos});
  EXPECT_EQ(Head(r.out), Echo(dos + "\\"));
}

}  // namespace
