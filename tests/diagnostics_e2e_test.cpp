// What a failed run tells the user, end to end: the tool's own message on
// standard output, byte for byte, and exactly one English line on standard
// error that names the file or folder concerned (never a new file of the
// tool's own), says what a refused bitmap holds, and, once a part is half
// registered, gives the command that finishes it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "library_model.h"
#include "support.h"

using namespace testing_support;
using namespace library_model;

namespace {

const std::string& kMenu = kMenu2;

// A header of a bitmap of any geometry (40-byte information header), then
// `rest` bytes of zeros.
std::string Header(int32_t width, int32_t height, uint16_t bits, uint32_t compression, std::size_t rest) {
  BmpValues v = BmpFields(width, height, 24, 0);
  v[kBiBitCount] = bits;
  v[kBiCompression] = compression;
  return BmpHeader(v) + std::string(rest, '\0');
}

// A suite on drive C: category 1 with parts 1 to 3 (or all 16, so that
// the run opens category 2); every folder and file may be written by
// anyone, the drive's own folder only entered, so that a run as user 65534
// meets exactly the restriction a case makes.
class Suite : public Drive {
 public:
  explicit Suite(int parts = 3) {
    PutSuite(*this, parts);
    for (const auto& [rel, what] : Files()) chmod(Path(rel).c_str(), what[0] == '4' ? 0777 : 0666);
  }
  // Runs the tool with args (argument 0 first); `fault`: strace options
  // that fail one system call of the run.
  RunResult Run(const std::vector<std::string>& args, bool as_nobody,
                const std::vector<std::string>& fault = {}) const {
    if (!fault.empty()) return RunTraced(fault, {args.begin() + 1, args.end()});
    return as_nobody ? RunToolAsNobody(args, Env(), path()) : RunTool(args);
  }
};

// `text` with every {D} replaced by the drive's host folder.
std::string WithDrive(std::string text, const std::string& drive) {
  for (std::size_t at; (at = text.find("{D}")) != std::string::npos;) text.replace(at, 3, drive);
  return text;
}

// ---- One line for every failure ---------------------------------------------

struct Failure {
  const char* name;
  int parts;                            // parts in category 1: 16 opens category 2
  std::function<void(Suite&)> prepare;  // the cause
  std::vector<std::string> args;        // after argument 0
  bool as_nobody;                       // run as user 65534
  std::vector<std::string> fault;       // strace options failing a call ({D}: the drive), or none
  const char* out;                      // the last message on standard output
  std::string err;                      // the line on standard error, {D} for the drive
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

const std::vector<std::string> kAdd = {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"};
std::vector<std::string> Replace(const char* name) { return {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE", name}; }
void Nothing(Suite&) {}
const char kHalf104[] =
    "; part U104 is half registered: after fixing that, finish it with: lombarix CHAIR.SUF CHAIR.BMP 'C:\\SUITE' U104";
const char kHalf201[] =
    "; part U201 is half registered: after fixing that, finish it with the same command: lombarix CHAIR.SUF CHAIR.BMP "
    "'C:\\SUITE'";
const char kHalfReplaced[] = "; part U101 is half replaced: after fixing that, run the same command again";

std::string Cat(const char* a, const char* b) { return std::string(a) + b; }

const Failure kFailures[] = {
    // The command line and the checks before anything is written.
    {"NotARegistrationName",
     3,
     Nothing,
     Replace("U10"),
     false,
     {},
     "登録名が間違ってます。\n",
     "U10: not a registration name (one letter and three digits, such as U102)"},
    {"Slot17",
     3,
     Nothing,
     Replace("U117"),
     false,
     {},
     "登録名が間違ってます。\n",
     "U117: no such slot: a category has the slots 01 to 16, named U101 to U116"},
    {"Slot00",
     3,
     Nothing,
     Replace("U100"),
     false,
     {},
     "登録名が間違ってます。\n",
     "U100: no such slot: a category has the slots 01 to 16, named U101 to U116"},
    {"ShapeFileMissing",
     3,
     Nothing,
     {"NONE.SUF", "CHAIR.BMP", "C:\\SUITE"},
     false,
     {},
     "形状データ'NONE.SUF'が読み込めません\n",
     "NONE.SUF: No such file or directory"},
    {"CatalogImageMissing",
     3,
     Nothing,
     {"CHAIR.SUF", "NONE.BMP", "C:\\SUITE"},
     false,
     {},
     "カタログ画像データ'NONE.BMP'が読み込めません\n",
     "NONE.BMP: No such file or directory"},
    {"CatalogImageUnreadable",
     3,
     [](Suite& s) { s.Mode("CHAIR.BMP", 0); },
     kAdd,
     true,
     {},
     "カタログ画像データ'CHAIR.BMP'が読み込めません\n",
     "CHAIR.BMP: Permission denied"},
    {"CatalogImageFormat",
     3,
     [](Suite& s) { s.Put("BIG.BMP", Header(256, 192, 24, 0, 147456)); },
     {"CHAIR.SUF", "BIG.BMP", "C:\\SUITE"},
     false,
     {},
     "カタログ画像が 128×96ドット、24ビット以外の形式です。\n",
     "BIG.BMP: 256x192, 24-bit; a catalog image must be 128x96, 24-bit, uncompressed"},
    {"CatalogImageShort",
     3,
     [](Suite& s) { s.Put("SHORT.BMP", Image(1).substr(0, 1000)); },
     {"CHAIR.SUF", "SHORT.BMP", "C:\\SUITE"},
     false,
     {},
     "カタログ画像データ'SHORT.BMP'が読み込めません\n",
     "SHORT.BMP: too short: 1000 bytes, a 128x96 24-bit image needs 36918"},
    // The settings file.
    {"SettingsFileMissing",
     3,
     Nothing,
     {"CHAIR.SUF", "CHAIR.BMP", "C:\\NOPE"},
     false,
     {},
     "C:\\NOPE\\KEMUL1.INIがありません。",
     "{D}/NOPE/KEMUL1.INI: No such file or directory; no settings file in {D}/NOPE (drive C: is "
     "LOMBARIX_DRIVE_C={D}): give the folder that holds KEMUL1.INI as the third argument"},
    {"SettingsSectionMissing",
     3,
     [](Suite& s) { s.Put("SUITE/KEMUL1.INI", Out(kMenu)); },
     kAdd,
     false,
     {},
     "C:\\SUITE\\KEMUL1.INIに[KEMU-L1]CatalogDir=がありません。\n",
     "{D}/SUITE/KEMUL1.INI: no section [KEMU-L1] (looked for its key CatalogDir=); add the section with a line "
     "CatalogDir=... to the file"},
    {"SettingsKeyMissing",
     3,
     [](Suite& s) { s.Put("SUITE/KEMUL1.INI", Out("[KEMU-L1]\nCatalogDir=CATALOG\n" + kMenu)); },
     kAdd,
     false,
     {},
     "C:\\SUITE\\KEMUL1.INIに[KEMU-L1]PartsDir=がありません。\n",
     "{D}/SUITE/KEMUL1.INI: no key PartsDir= in section [KEMU-L1]; add a line PartsDir=... there"},
    {"SettingsReadError",
     3,
     Nothing,
     kAdd,
     false,
     {"-P", "SUITE/KEMUL1.INI", "-e", "trace=read", "-e", "inject=read:error=EIO:when=1"},
     "C:\\SUITE\\KEMUL1.INIに[KEMU-L1]CatalogDir=がありません。\n",
     "{D}/SUITE/KEMUL1.INI: read failed: Input/output error; the key CatalogDir= of [KEMU-L1] was not found before it"},
    {"SettingsRestUnreadable",  // the menu lies past the first block, whose rest cannot be read
     3,
     [](Suite& s) {
       std::string filler;
       while (filler.size() < 20000) filler += "Filler=" + std::to_string(filler.size()) + "\n";
       s.Put("SUITE/KEMUL1.INI", Out(kKemu + filler + kMenu));
     },
     kAdd,
     false,
     {"-P", "SUITE/KEMUL1.INI", "-e", "trace=read", "-e", "inject=read:error=EIO:when=2"},
     "C:\\SUITE\\KEMUL1.INIに[RudirOdiverezi]MenuItems=がありません。\n",
     "{D}/SUITE/KEMUL1.INI: read failed: Input/output error; the key MenuItems= of [RudirOdiverezi] was not found "
     "before it"},
    {"MenuItemsMissing",
     3,
     [](Suite& s) { s.Put("SUITE/KEMUL1.INI", Out(kKemu + "[RudirOdiverezi]\nMenu1=基本,B.BMP,B\\B\n")); },
     kAdd,
     false,
     {},
     "C:\\SUITE\\KEMUL1.INIに[RudirOdiverezi]MenuItems=がありません。\n",
     "{D}/SUITE/KEMUL1.INI: no key MenuItems= in section [RudirOdiverezi]; add a line MenuItems=... there"},
    {"LastMenuEntryMissing",
     3,
     [](Suite& s) { s.Put("SUITE/KEMUL1.INI", Out(kKemu + "[RudirOdiverezi]\nMenuItems=7\nMenu1=基本,B.BMP,B\\B\n")); },
     kAdd,
     false,
     {},
     "C:\\SUITE\\KEMUL1.INIに[RudirOdiverezi]Menu7=がありません。\n",
     "{D}/SUITE/KEMUL1.INI: no key Menu7= in section [RudirOdiverezi]; add a line Menu7=... there (MenuItems=7 names "
     "it as the last menu entry)"},
    // A new part.
    {"CategoryFolderCannotBeMade",
     16,
     [](Suite& s) { s.Mode("SUITE/PARTS", 0755); },
     kAdd,
     true,
     {},
     "形状ファイル 'C:\\SUITE\\PARTS\\U2\\U201.SUF' を書き込めません。\n",
     "{D}/SUITE/PARTS: Permission denied; making U2 needs write permission on this folder"},
    {"FirstShapeFile",
     3,
     [](Suite& s) { s.Mode("SUITE/PARTS/U1", 0755); },
     kAdd,
     true,
     {},
     "形状ファイル 'C:\\SUITE\\PARTS\\U1\\U104.SUF' を書き込めません。\n",
     "{D}/SUITE/PARTS/U1: Permission denied; writing U104.SUF needs write permission on this folder"},
    {"SecondShapeFile",
     3,
     [](Suite& s) { s.Mode("SUITE/SPARTS/U1", 0755); },
     kAdd,
     true,
     {},
     "形状ファイル 'C:\\SUITE\\SPARTS\\U1\\U104.SUF' を書き込めません。\n",
     "{D}/SUITE/SPARTS/U1: Permission denied; writing U104.SUF needs write permission on this folder" +
         std::string(kHalf104)},
    {"BlankSheetCannotBeMade",
     16,
     [](Suite& s) { s.Mode("SUITE/CATALOG", 0755); },
     kAdd,
     true,
     {},
     "カタログ一覧画像データ'C:\\SUITE\\CATALOG\\U2.BMP'が読み込めません\n",
     "{D}/SUITE/CATALOG: Permission denied; writing U2.BMP needs write permission on this folder; so the blank "
     "catalog list image U2.BMP could not be made" +
         std::string(kHalf201)},
    {"SheetFormat",
     3,
     [](Suite& s) { s.Put("SUITE/CATALOG/U1.BMP", Header(512, 384, 24, 0, 589824)); },
     kAdd,
     false,
     {},
     "カタログ一覧画像が 512×384ドット、8ビット以外の形式です。\n",
     Cat("{D}/SUITE/CATALOG/U1.BMP: 512x384, 24-bit; a catalog list image must be 512x384, 8-bit with a palette, "
         "uncompressed",
         kHalf104)},
    {"SheetNotWritable",
     3,
     [](Suite& s) { s.Mode("SUITE/CATALOG", 0755); },
     kAdd,
     true,
     {},
     "カタログ一覧画像データ'C:\\SUITE\\CATALOG\\U1.BMP'が書き込めません\n",
     Cat("{D}/SUITE/CATALOG: Permission denied; writing U1.BMP needs write permission on this folder (CatalogDir= "
         "of the settings file names this folder)",
         kHalf104)},
    {"CatalogImageUnreadableAtPainting",
     3,
     Nothing,
     kAdd,
     false,
     {"-P", "CHAIR.BMP", "-e", "trace=read", "-e", "inject=read:error=EIO:when=2"},
     "カタログ画像データ'CHAIR.BMP'が読み込めません\n",
     Cat("CHAIR.BMP: read failed: Input/output error", kHalf104)},
    // The sheet's span is read once the picture is painted: its read error
    // is the sheet's, told as at its first read.
    {"SheetUnreadableAtPainting",
     3,
     Nothing,
     kAdd,
     false,
     {"-P", "SUITE/CATALOG/U1.BMP", "-e", "trace=read", "-e", "inject=read:error=EIO:when=2"},
     "カタログ一覧画像データ'C:\\SUITE\\CATALOG\\U1.BMP'が読み込めません\n",
     Cat("{D}/SUITE/CATALOG/U1.BMP: read failed: Input/output error", kHalf104)},
    {"MenuUpdateCannotWrite",
     16,
     [](Suite& s) { s.Mode("SUITE", 0755); },
     kAdd,
     true,
     {},
     "設定ファイル 'C:\\SUITE\\KEMUL1.TMP' を書き込めません。\n",
     Cat("{D}/SUITE: Permission denied; writing KEMUL1.INI needs write permission on this folder", kHalf201)},
    {"MenuUpdateCannotRead",
     16,
     Nothing,
     kAdd,
     false,
     // The fifth open in the settings folder, which the run holds open:
     // after the settings file and the three library folders, the
     // settings file again, read for the update.
     {"-P", "SUITE", "-e", "trace=openat", "-e", "inject=openat:error=EACCES:when=5"},
     "設定ファイル 'C:\\SUITE\\KEMUL1.INI' を読み込めません。\n",
     Cat("{D}/SUITE/KEMUL1.INI: Permission denied", kHalf201)},
    {"SettingsDiskFull",
     16,
     Nothing,
     kAdd,
     false,
     // The new settings' first write: after the three echo lines, the two
     // shape files and the blank sheet's writes (the output after the echo
     // lines waits for the commit); the message tells that it was this one.
     {"-e", "trace=write", "-e", "inject=write:error=ENOSPC:when=19"},
     "設定ファイル 'C:\\SUITE\\KEMUL1.TMP' を書き込めません。\n",
     Cat("{D}/SUITE/KEMUL1.INI: write failed: No space left on device", kHalf201)},
    {"BackupNotReplaced",
     16,
     Nothing,
     kAdd,
     false,
     {"-e", "trace=renameat", "-e", "inject=renameat:error=EIO:when=4"},
     "設定ファイル 'C:\\SUITE\\KEMUL1.BAK' を書き込めません。\n",
     Cat("{D}/SUITE/KEMUL1.BAK: Input/output error", kHalf201)},
    {"SettingsNotReplaced",
     16,
     Nothing,
     kAdd,
     false,
     {"-e", "trace=renameat", "-e", "inject=renameat:error=EIO:when=5"},
     "設定ファイル 'C:\\SUITE\\KEMUL1.INI' を書き込めません。\n",
     Cat("{D}/SUITE/KEMUL1.INI: Input/output error", kHalf201)},
    {"ShapeFileNotOnDisk",
     3,
     Nothing,
     kAdd,
     false,
     {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=1"},
     "形状ファイル 'C:\\SUITE\\PARTS\\U1\\U104.SUF' を書き込めません。\n",
     "{D}/SUITE/PARTS/U1/U104.SUF: write failed: Input/output error"},
    // A replacement.
    {"CategoryMissing",
     3,
     Nothing,
     Replace("U301"),
     false,
     {},
     "形状ファイル 'C:\\SUITE\\PARTS\\U3\\U301.SUF' を書き込めません。\n",
     "{D}/SUITE/PARTS/U3: no such folder: category U3 does not exist; register its first part with mode 1 or make "
     "the folder"},
    {"CategorySheetMissing",
     3,
     [](Suite& s) {
       MakeDirs(s.Path("SUITE/PARTS/U3"));
       MakeDirs(s.Path("SUITE/SPARTS/U3"));
     },
     Replace("U301"),
     false,
     {},
     "カタログ一覧画像データ'C:\\SUITE\\CATALOG\\U3.BMP'が読み込めません\n",
     "{D}/SUITE/CATALOG/U3.BMP: No such file or directory; category U3 has no catalog list image: mode 1 makes it "
     "with the first part it registers there; part U301 is half replaced: after fixing that, run the same command "
     "again"},
    {"SheetShort",
     3,
     [](Suite& s) { s.Put("SUITE/CATALOG/U1.BMP", Sheet({}).substr(0, 100000)); },
     Replace("U101"),
     false,
     {},
     "カタログ一覧画像データ'C:\\SUITE\\CATALOG\\U1.BMP'が読み込めません\n",
     Cat("{D}/SUITE/CATALOG/U1.BMP: too short: 100000 bytes, a 512x384 8-bit image needs 197686", kHalfReplaced)},
    {"SheetUnreadable",
     3,
     [](Suite& s) { s.Mode("SUITE/CATALOG/U1.BMP", 0); },
     Replace("U101"),
     true,
     {},
     "カタログ一覧画像データ'C:\\SUITE\\CATALOG\\U1.BMP'が読み込めません\n",
     Cat("{D}/SUITE/CATALOG/U1.BMP: Permission denied", kHalfReplaced)},
    {"SheetReadOnly",
     3,
     [](Suite& s) { s.Mode("SUITE/CATALOG/U1.BMP", 0444); },
     Replace("U101"),
     true,
     {},
     "カタログ一覧画像データ'C:\\SUITE\\CATALOG\\U1.BMP'が書き込めません\n",
     Cat("{D}/SUITE/CATALOG/U1.BMP: Permission denied", kHalfReplaced)},
    // The shape file copy.
    {"ShapeFileUnreadable",
     3,
     [](Suite& s) { s.Mode("CHAIR.SUF", 0); },
     Replace("U101"),
     true,
     {},
     "形状ファイル 'CHAIR.SUF' を読み込めません。\n",
     "CHAIR.SUF: Permission denied"},
    {"ShapeFileReadOnly",
     3,
     [](Suite& s) { s.Mode("SUITE/PARTS/U1/U101.SUF", 0444); },
     Replace("U101"),
     true,
     {},
     "形状ファイル 'C:\\SUITE\\PARTS\\U1\\U101.SUF' を書き込めません。\n",
     "{D}/SUITE/PARTS/U1/U101.SUF: Permission denied"},
    {"ShapeFolderIsAFile",
     3,
     [](Suite& s) {
       std::filesystem::remove_all(s.Path("SUITE/SPARTS/U1"));
       s.Put("SUITE/SPARTS/U1", "a file where the folder should be");
     },
     Replace("U101"),
     false,
     {},
     "形状ファイル 'C:\\SUITE\\SPARTS\\U1\\U101.SUF' を書き込めません。\n",
     Cat("{D}/SUITE/SPARTS/U1: not a folder", kHalfReplaced)},
};

class Failures : public ::testing::TestWithParam<Failure> {};

TEST_P(Failures, OneLineNamesWhatFailed) {
  const Failure& f = GetParam();
  Suite suite(f.parts);
  f.prepare(suite);
  std::vector<std::string> args = {"lombarix"};
  args.insert(args.end(), f.args.begin(), f.args.end());
  std::vector<std::string> fault;
  for (const std::string& a : f.fault) fault.push_back(WithDrive(a, suite.path()));
  const RunResult r = suite.Run(args, f.as_nobody, fault);
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string out = Out(f.out);
  EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), out.size())), out) << r.out;
  EXPECT_EQ(ToolLines(r.err), std::vector<std::string>{"lombarix: " + WithDrive(f.err, suite.path())});
}

INSTANTIATE_TEST_SUITE_P(EveryRow, Failures, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// The run's new files are synced and put in place together at its end; a
// failure there is told as the step whose file it was would have told it:
// the output stops after that step's message, and what the steps before it
// wrote is in place, nothing of the steps after it.
TEST(CommitFailures, EachIsToldAsItsStep) {
  struct Case {
    const char* fault;
    int steps;            // progress lines of the steps that stand (the failed one among them)
    const char* message;  // the failed step's message
    int shapes;           // shape files U104.SUF in place: none, PARTS only, or both
  };
  const Case cases[] = {
      {"inject=renameat:error=EIO:when=1", 1, "形状ファイル 'C:\\SUITE\\PARTS\\U1\\U104.SUF' を書き込めません。\n", 0},
      {"inject=fsync:error=EIO:when=2", 2, "形状ファイル 'C:\\SUITE\\SPARTS\\U1\\U104.SUF' を書き込めません。\n", 1},
      {"inject=renameat:error=EIO:when=3", 3, "カタログ一覧画像データ'C:\\SUITE\\CATALOG\\U1.BMP'が書き込めません\n", 2},
  };
  const std::string lines[] = {"CopySuf CHAIR.SUF to C:\\SUITE\\PARTS\\U1\\U104.SUF (U104)\n",
                               "CopySuf CHAIR.SUF to C:\\SUITE\\SPARTS\\U1\\U104.SUF (U104)\n",
                               "AddCatalog CHAIR.BMP to C:\\SUITE\\CATALOG\\U1.BMP (4)\n"};
  for (const Case& c : cases) {
    Suite suite(3);
    const std::string sheet = suite.File("SUITE/CATALOG/U1.BMP");
    const std::string call = std::string(c.fault).substr(7, std::string(c.fault).find(':') - 7);
    const RunResult r =
        suite.Run({"lombarix", "CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"}, false, {"-e", "trace=" + call, "-e", c.fault});
    EXPECT_EQ(r.status, 1) << c.fault;
    std::string want =
        "CatalogDir=C:\\SUITE\\CATALOG\\\nPartsDir=C:\\SUITE\\PARTS\\\n"
        "SimplePartsDir=C:\\SUITE\\SPARTS\\\nMenuItems=2\n";
    for (int i = 0; i < c.steps; ++i) want += lines[i];
    EXPECT_EQ(r.out, Out(want + c.message)) << c.fault;
    EXPECT_EQ(ToolLines(r.err).size(), 1u) << c.fault << "\n" << r.err;
    EXPECT_EQ(Exists(suite.Path("SUITE/PARTS/U1/U104.SUF")), c.shapes >= 1) << c.fault;
    EXPECT_EQ(Exists(suite.Path("SUITE/SPARTS/U1/U104.SUF")), c.shapes >= 2) << c.fault;
    EXPECT_EQ(suite.File("SUITE/CATALOG/U1.BMP"), sheet) << c.fault;
    for (const auto& [rel, _] : suite.Files()) EXPECT_EQ(rel.find("~LX"), std::string::npos) << rel;
  }
}

}  // namespace

namespace {

// ---- What a refused bitmap holds ----------------------------------------------

struct Refusal {
  const char* name;
  std::string bytes;
  const char* found;  // what the line says the file holds
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

const Refusal kCatalogImages[] = {
    {"Larger", Header(256, 192, 24, 0, 147456), "256x192, 24-bit"},
    {"EightBit", Header(128, 96, 8, 0, 1024 + 12288), "128x96, 8-bit"},
    {"ThirtyTwoBit", Header(128, 96, 32, 0, 49152), "128x96, 32-bit"},
    {"Rle8", Header(128, 96, 8, 1, 2000), "128x96, 8-bit, compressed (RLE8)"},
    {"Bitfields", Header(128, 96, 24, 3, 36864), "128x96, 24-bit, compressed (BITFIELDS)"},
    {"TopDown", Header(128, -96, 24, 0, 36864),
     "128x96, 24-bit, top-down (height -96; the rows must be stored bottom-up)"},
    {"Png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(100, 'x'), "a PNG file, not a BMP"},
    {"Jpeg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10) + std::string(100, 'x'), "a JPEG file, not a BMP"},
    {"Gif", "GIF89a" + std::string(100, 'x'), "a GIF file, not a BMP"},
    {"Text", "obj suf CHAIR {\r\n}\r\n", "not a BMP"},
    {"Empty", "", "empty (0 bytes), not a BMP"},
    {"CutHeader", Header(128, 96, 24, 0, 0).substr(0, 20), "too short: 20 bytes, not a whole BMP header"},
};

class CatalogImageRefusals : public ::testing::TestWithParam<Refusal> {};

// The catalog image is refused before anything is written, with the
// specified message on standard output.
TEST_P(CatalogImageRefusals, SayWhatWasFound) {
  const Refusal& c = GetParam();
  Suite suite;
  suite.Put("PICTURE.BMP", c.bytes);
  const RunResult r = suite.Run({"lombarix", "CHAIR.SUF", "PICTURE.BMP", "C:\\SUITE"}, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Out("カタログ画像が 128×96ドット、24ビット以外の形式です。\n"));
  EXPECT_EQ(r.err, std::string("lombarix: PICTURE.BMP: ") + c.found +
                       "; a catalog image must be 128x96, 24-bit, uncompressed\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, CatalogImageRefusals, ::testing::ValuesIn(kCatalogImages),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A catalog list image is described the same way, against what it must be.
TEST(SheetRefusals, SayWhatWasFound) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Header(512, 384, 8, 1, 20000), "512x384, 8-bit, compressed (RLE8)"},
      {Header(128, 96, 24, 0, 36864), "128x96, 24-bit"},
      {std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'x'), "a PNG file, not a BMP"},
  };
  for (const auto& [bytes, found] : cases) {
    SCOPED_TRACE(found);
    Suite suite;
    suite.Put("SUITE/CATALOG/U1.BMP", bytes);
    const RunResult r = suite.Run({"lombarix", "CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE", "U102"}, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(r.out.rfind("\r\n", r.out.size() - 3) + 2),
              Out("カタログ一覧画像が 512×384ドット、8ビット以外の形式です。\n"));
    EXPECT_EQ(r.err, "lombarix: " + suite.Path("SUITE/CATALOG/U1.BMP") + ": " + found +
                         "; a catalog list image must be 512x384, 8-bit with a palette, uncompressed; part U102 is "
                         "half replaced: after fixing that, run the same command again\n");
    EXPECT_EQ(suite.File("SUITE/CATALOG/U1.BMP"), bytes);
  }
}

// ---- A half-registered part -------------------------------------------------

// The arguments of the command after "finish it with: " or "the same
// command: " in a line, as a POSIX shell reads them back.
std::vector<std::string> HintedCommand(const std::string& line) {
  std::size_t at = line.find(": lombarix ");
  if (at == std::string::npos) return {};
  std::vector<std::string> args;
  std::string cur;
  bool quoted = false, any = false;
  for (std::size_t i = at + 2; i < line.size() && line[i] != '\n'; ++i) {
    const char c = line[i];
    if (c == '\'') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any || !cur.empty()) args.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
    }
  }
  if (any || !cur.empty()) args.push_back(cur);
  return args;
}

// A failure between the two shape copies leaves the part half registered;
// the command the line gives finishes it once the cause is mended, and the
// part then stands as a clean run would have left it.
TEST(HalfRegistered, TheGivenCommandFinishesThePart) {
  Suite suite;
  suite.Mode("SUITE/SPARTS/U1", 0755);
  const RunResult r = suite.Run({"lombarix", "CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"}, true);
  ASSERT_EQ(r.status, 1);
  ASSERT_EQ(r.err,
            "lombarix: " + suite.Path("SUITE/SPARTS/U1") +
                ": Permission denied; writing U104.SUF needs write permission on this folder; part U104 is half "
                "registered: after fixing that, finish it with: lombarix CHAIR.SUF CHAIR.BMP 'C:\\SUITE' U104\n");
  EXPECT_TRUE(Exists(suite.Path("SUITE/PARTS/U1/U104.SUF")));
  suite.Mode("SUITE/SPARTS/U1", 0777);
  const RunResult again = suite.Run(HintedCommand(r.err), true);
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.err, "");
  for (const char* f : {"SUITE/PARTS/U1/U104.SUF", "SUITE/SPARTS/U1/U104.SUF"})
    EXPECT_EQ(suite.File(f), "obj suf U104 {\r\n  box 0 0 0 1 1 1\r\n}\r\n") << f;
  EXPECT_EQ(suite.File("SUITE/CATALOG/U1.BMP"), Sheet({{1, Image(1)}, {2, Image(2)}, {3, Image(3)}, {4, Image(9)}}));
  EXPECT_EQ(suite.File("SUITE/KEMUL1.INI"), Out(kKemu + kMenu));
}

// In the two-argument form the command names the settings folder the run
// used (the tool's own folder), quoted for the shell.
TEST(HalfRegistered, NamesTheSettingsFolderTheRunUsed) {
  Suite suite;
  std::filesystem::remove_all(suite.Path("SUITE/SPARTS/U1"));
  suite.Put("SUITE/SPARTS/U1", "a file where the folder should be");
  const RunResult r = suite.Run({"C:\\SUITE\\LOMBARIX.EXE", "CHAIR.SUF", "CHAIR.BMP"}, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lombarix: " + suite.Path("SUITE/SPARTS/U1") +
                       ": not a folder; part U104 is half registered: after fixing that, finish it with: lombarix "
                       "CHAIR.SUF CHAIR.BMP 'C:\\SUITE' U104\n");
}

// A part that opens its category is finished by the same command: it takes
// the same slot again, the menu not naming the category yet, and adds the
// menu entry, which a replacement would not.
TEST(HalfRegistered, APartThatOpensItsCategoryIsFinishedByTheSameCommand) {
  Suite suite(16);
  suite.Mode("SUITE", 0755);
  const std::vector<std::string> args = {"lombarix", "CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"};
  const RunResult r = suite.Run(args, true);
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(HintedCommand(r.err), args) << r.err;
  suite.Mode("SUITE", 0777);
  const RunResult again = suite.Run(HintedCommand(r.err), true);
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("(U201)"), std::string::npos) << again.out;
  EXPECT_EQ(suite.File("SUITE/KEMUL1.INI"),
            Out(kKemu + "[RudirOdiverezi]\nMenuItems=3\nMenu1=基本,B.BMP,B\\B\nMenu2=ユーザ1,U1.BMP,U1\\U1\n"
                        "Menu3=ユーザ2,U2.BMP,U2\\U2\n"));
  EXPECT_EQ(suite.File("SUITE/CATALOG/U2.BMP"), Sheet({{1, Image(9)}}));
}

// Mode 2 reaches categories 0 to 9 only: for a part of category 10 the line
// says so and how to have the slot taken again.
TEST(HalfRegistered, ACategoryBeyondNineIsFinishedByRegisteringAgain) {
  Suite suite;
  MakeDirs(suite.Path("SUITE/PARTS/U10"));
  MakeDirs(suite.Path("SUITE/SPARTS/U10"));
  suite.Put("SUITE/PARTS/U10/U1001.SUF", "obj suf U1001\r\n");
  suite.Put("SUITE/KEMUL1.INI", Out(kKemu + "[RudirOdiverezi]\nMenuItems=1\nMenu1=ユーザ10,U10.BMP,U10\\U10\n"));
  chmod(suite.Path("SUITE/PARTS/U10").c_str(), 0777);
  const std::vector<std::string> args = {"lombarix", "CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"};
  const RunResult r = suite.Run(args, true);  // SPARTS/U10 belongs to root: not writable for 65534
  ASSERT_EQ(r.status, 1);
  const std::string shape = suite.Path("SUITE/PARTS/U10/U1002.SUF");
  EXPECT_EQ(r.err, "lombarix: " + suite.Path("SUITE/SPARTS/U10") +
                       ": Permission denied; writing U1002.SUF needs write permission on this folder; part U1002 is "
                       "half registered, and mode 2 cannot finish it (a registration name reaches categories 0 to 9 "
                       "only): after fixing that, remove " +
                       shape + " and run the same command again: lombarix CHAIR.SUF CHAIR.BMP 'C:\\SUITE'\n");
  // Done as told, the part takes its slot again.
  chmod(suite.Path("SUITE/SPARTS/U10").c_str(), 0777);
  ASSERT_EQ(unlink(shape.c_str()), 0);
  const RunResult again = suite.Run(HintedCommand(r.err), true);
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("(U1002)"), std::string::npos) << again.out;
}

// Memory that runs out (a data limit through prlimit, raised step by step
// until a run has enough) ends the run through the tool's own handler: one
// line on standard error saying so and what to do next, and SIGABRT, as a
// killed run ends. Standard output holds only what a whole run prints first.
// Where it is the painting's work block that cannot be had, the painting
// fails as any failed step does: its own line, the part half registered,
// and the message of memory running short after the progress lines.
TEST(MemoryRunningOut, IsToldInOneLine) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's own memory needs more than the limits tried";
#endif
  const auto run = [](long limit) {
    Drive drive;
    PutSuite(drive);
    std::vector<std::string> args = {LOMBARIX_BIN, "CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"};
    if (limit > 0) args.insert(args.begin(), {"prlimit", "--data=" + std::to_string(limit)});
    return RunProgram(args[0], args, drive.Env(), drive.path());
  };
  const RunResult whole = run(0);
  ASSERT_EQ(whole.status, 0) << whole.err;
  int stopped = 0;
  for (long limit = 150000; limit <= 2000000; limit += 25000) {
    SCOPED_TRACE("data limit " + std::to_string(limit));
    const RunResult r = run(limit);
    if (r.status == 127) continue;  // the loader's own end, before the tool starts
    if (r.status == 0) break;
    ++stopped;
    if (r.status == 1) {
      EXPECT_EQ(r.err.rfind("lombarix: out of memory: painting a catalog cell needs 62232 bytes of work buffers; part "
                            "U104 is half registered: after fixing that, finish it with: ",
                            0),
                0u)
          << r.err;
      const std::size_t painting = whole.out.find('\n', whole.out.rfind("AddCatalog")) + 1;
      EXPECT_EQ(r.out, whole.out.substr(0, painting) + Out("メモリが足りません。\n"));
      continue;
    }
    EXPECT_EQ(r.status, 128 + SIGABRT);
    EXPECT_EQ(r.err,
              "lombarix: out of memory: the run stopped half way, as a killed run does; free some memory, let "
              "'lombarix --check' look at the library, then run again\n");
    EXPECT_EQ(r.out, whole.out.substr(0, r.out.size()));
  }
  EXPECT_GT(stopped, 0);
}

}  // namespace
