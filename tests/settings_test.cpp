// Trimming and key lookup in the settings file.
#include "settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "host.h"
#include "support.h"
#include "texts.h"

using namespace testing_support;
using namespace std::string_literals;

namespace {

TEST(Chop, TrimsBothEndsButLeavesLeadingBytesInTheBuffer) {
  char buf[32] = "  ab  \n";
  char* p = chop(buf);
  EXPECT_STREQ(p, "ab");
  EXPECT_EQ(p, buf + 2);
  EXPECT_EQ(std::memcmp(buf, "  ab\0\0\0\0", 8), 0);
}

TEST(Chop, EmptyAndBlankOnlyStrings) {
  char empty[4] = "";
  EXPECT_STREQ(chop(empty), "");
  char blanks[8] = " \t\r\n ";
  char* p = chop(blanks);
  EXPECT_STREQ(p, "");
  EXPECT_EQ(p, blanks + 5);  // the pointer passes the blanks; nothing is overwritten
  EXPECT_EQ(std::memcmp(blanks, " \t\r\n ", 5), 0);
}

TEST(Chop, ControlBytesAreBlankButJapaneseAndDelAreNot) {
  char buf[16] = "\x01\x1F" "\x83\x40" "\x7F" "\x20";
  EXPECT_STREQ(chop(buf), "\x83\x40\x7F");
}

// A settings file (as UTF-8 text, LF line ends: written as CP932 with CR LF)
// and what one lookup gives.
struct Lookup {
  const char* what;
  const char* ini;
  const char* section;
  const char* key;
  int found;
  const char* value;  // UTF-8
};

const Lookup kLookups[] = {
    {"plain", "[A]\nk=v\n", "A", "k", 1, "v"},
    {"blanks around key, equals and value", "[A]\n \t k \t=\t v w \t\n", "A", "k", 1, "v w"},
    {"equals sign inside the value", "[A]\nMenu2=A=B\n", "A", "Menu2", 1, "A=B"},
    {"empty value", "[A]\nk=\n", "A", "k", 1, ""},
    {"blank value", "[A]\nk=  \t\n", "A", "k", 1, ""},
    {"empty key matches nothing", "[A]\n=k\n = k=v\n", "A", "k", 0, nullptr},
    {"key before the first section", "k=v\n[A]\nx=1\n", "A", "k", 0, nullptr},
    {"blanks inside brackets name another section", "[ A ]\nk=v\n", "A", "k", 0, nullptr},
    {"blanks around the brackets do not matter", "  [A]  \nk=v\n", "A", "k", 1, "v"},
    {"remark after ] is not a section line", "[A]\n[B] note\nk=v\n", "A", "k", 1, "v"},
    {"case of the section counts", "[a]\nk=v\n", "A", "k", 0, nullptr},
    {"case of the key counts", "[A]\nK=v\n", "A", "k", 0, nullptr},
    {"first of two keys", "[A]\nk=1\nk=2\n", "A", "k", 1, "1"},
    {"second occurrence of the section", "[A]\nx=1\n[B]\nk=b\n[A]\nk=a\n", "A", "k", 1, "a"},
    {"key only in another section", "[B]\nk=v\n[A]\nx=1\n", "A", "k", 0, nullptr},
    {"skipped lines", "[A]\n\n   \nno equals\n; k\nk=v\n", "A", "k", 1, "v"},
    {"remark with equals is a key of its own", "[A]\n;k=x\nk=v\n", "A", "k", 1, "v"},
    {"Japanese value kept whole", "[A]\nMenu1= ユーザ1,U1.BMP,U1\\U1 \n", "A", "Menu1", 1, "ユーザ1,U1.BMP,U1\\U1"},
    {"empty section name", "[]\nk=v\n", "", "k", 1, "v"},
    {"CR LF and end of file byte", "[A]\r\nk=v\r\n\x1A" "k2=w\n", "A", "k2", 0, nullptr},
    {"end of file byte inside a line", "[A]\nk=v\x1A" "w\n", "A", "k", 1, "v"},
    {"a CR inside a line is dropped", "[A]\nk=a\r\rb\n", "A", "k", 1, "ab"},
    {"last line without line end", "[A]\nk= v ", "A", "k", 1, "v"},
    {"a key with a blank at its end is no key", "[A]\nk =v\n", "A", "k ", 0, nullptr},
    {"a key with an equals sign is no key", "[A]\nk=j=v\n", "A", "k=j", 0, nullptr},
    {"a key that only begins the line's key", "[A]\nk j=v\nkj=w\n", "A", "k", 0, nullptr},
};

// The lookup's scan over the pieces of `ini` (as the file holds it).
int Scan(const std::string& ini, const char* section, const std::string& key, std::string& value) {
  TextReader r = MemoryReader(ini.data(), ini.size());
  return ScanProfile(r, section, key.c_str(), value);
}

TEST(ScanProfile, TableOfSettingsFiles) {
  for (const Lookup& c : kLookups) {
    const std::string ini = Crlf(Cp(c.ini));
    std::string value = "untouched";
    EXPECT_EQ(Scan(ini, c.section, Cp(c.key), value), c.found) << c.what;
    EXPECT_EQ(value, c.found ? Cp(c.value) : "untouched") << c.what;
  }
}

TEST(ScanProfile, LongLineIsReadInPiecesOf255Bytes) {
  // A 300-byte line: the second piece starts at byte 255 and reads as a key
  // line of its own.
  std::string line = "x=" + std::string(253, 'a') + "k=tail";
  ASSERT_EQ(line.size(), 261u);
  const std::string ini = "[A]\r\n" + line + std::string(39, 'b') + "\r\n";
  std::string value;
  ASSERT_EQ(Scan(ini, "A", "x", value), 1);
  EXPECT_EQ(value, std::string(253, 'a'));
  ASSERT_EQ(Scan(ini, "A", "k", value), 1);
  EXPECT_EQ(value, "tail" + std::string(39, 'b'));
}

// A NUL byte ends what a piece says: the rest of that piece is not read,
// the next piece is.
TEST(ScanProfile, NulEndsThePiece) {
  const std::string ini = "[A]\r\nk=v\0x=y\r\n j = w \0 z\r\n[B\0]\r\nm=1\r\n"s;
  std::string value;
  EXPECT_EQ(Scan(ini, "A", "k", value), 1);
  EXPECT_EQ(value, "v");
  EXPECT_EQ(Scan(ini, "A", "j", value), 1);
  EXPECT_EQ(value, "w");
  EXPECT_EQ(Scan(ini, "A", "x", value), 0);
  EXPECT_EQ(Scan(ini, "A", "m", value), 1);  // "[B" is no section line
  EXPECT_EQ(value, "1");
}

// The lookup of a file: its value, or its message naming the file, the
// section and the key.
TEST(GetProfile, FoundOrTheMessageOfTheMissingKey) {
  TempDir dir;
  const std::string ini = dir / "KEMUL1.INI";
  WriteFile(ini, Crlf(Cp("[A]\nk= v \n[B]\nj=w\n")));
  std::string value = "untouched";
  EXPECT_EQ(CaptureStdout([&] { EXPECT_EQ(GetProfile(value, ini, "A", "k"), 1); }), "");
  EXPECT_EQ(value, "v");
  for (const char* key : {"j", "K"}) {
    value = "untouched";
    const std::string out = CaptureStdout([&] { EXPECT_EQ(GetProfile(value, ini, "A", key), 0); });
    EXPECT_EQ(out, ini + Cp("に[") + "A]" + key + Cp("=がありません。") + "\r\n");
    EXPECT_EQ(value, "untouched");
  }
}

// The file is read once: every later lookup must find what a fresh scan of
// the file finds, in whatever order the keys are asked for.
TEST(GetProfile, LaterLookupsFindWhatAFreshScanFinds) {
  TempDir dir;
  const std::string ini = dir / "KEMUL1.INI";
  WriteFile(ini, Crlf(Cp("[KEMU-L1]\nCatalogDir= CATALOG \nPartsDir=PARTS\n[RudirOdiverezi]\nMenuItems=2\n"
                         "Menu1=基本\n[X]\nMenu2=other\n[RudirOdiverezi]\nMenu2=ユーザ1,U1.BMP,U1\\U1\n"
                         "Menu1=second\n[KEMU-L1]\nSimplePartsDir=SPARTS\n")));
  const char* keys[][2] = {{"KEMU-L1", "CatalogDir"}, {"RudirOdiverezi", "Menu2"}, {"KEMU-L1", "SimplePartsDir"},
                           {"RudirOdiverezi", "Menu1"}, {"X", "Menu2"}, {"RudirOdiverezi", "Menu3"},
                           {"KEMU-L1", "PartsDir"}, {"Render", "Quality"}, {"KEMU-L1", "CatalogDir"}};
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& k : keys) {
      std::string fresh = "untouched", kept = "untouched";
      ForgetProfile();
      std::string freshout = CaptureStdout([&] { GetProfile(fresh, ini, k[0], k[1]); });
      std::string keptout = CaptureStdout([&] { GetProfile(kept, ini, k[0], k[1]); });
      EXPECT_EQ(kept, fresh) << k[0] << " " << k[1];
      EXPECT_EQ(keptout, freshout) << k[0] << " " << k[1];
    }
  }
  std::string value;
  CaptureStdout([&] { EXPECT_EQ(GetProfile(value, ini, "RudirOdiverezi", "Menu2"), 1); });
  EXPECT_EQ(value, Cp("ユーザ1,U1.BMP,U1\\U1"));
}

// The menu update changes the file under the lookups: the next lookup reads it again.
TEST(GetProfile, LookupAfterTheMenuUpdateReadsTheNewFile) {
  TempDir dir;
  const std::string ini = dir / "KEMUL1.INI";
  WriteFile(ini, Crlf(Cp("[RudirOdiverezi]\nMenuItems=1\nMenu1=ユーザ1,U1.BMP,U1\\U1\n")));
  std::string value;
  CaptureStdout([&] {
    ASSERT_EQ(GetProfile(value, ini, "RudirOdiverezi", "MenuItems"), 1);
    ASSERT_EQ(IniUpdate(ini, 2, 2), 1);
    ASSERT_EQ(GetProfile(value, ini, "RudirOdiverezi", "MenuItems"), 1);
    EXPECT_EQ(value, "2");
    ASSERT_EQ(GetProfile(value, ini, "RudirOdiverezi", "Menu2"), 1);
    EXPECT_EQ(value, Cp("ユーザ2,U2.BMP,U2\\U2"));
  });
}

// A file that could not be opened is not remembered as missing: each lookup tries again.
TEST(GetProfile, MissingFileIsTriedAgain) {
  TempDir dir;
  const std::string ini = dir / "KEMUL1.INI";
  std::string value = "untouched";
  EXPECT_EQ(CaptureStdout([&] { EXPECT_EQ(GetProfile(value, ini, "A", "k"), 0); }), ini + Cp("がありません。"));
  WriteFile(ini, "[A]\r\nk=v\r\n");
  EXPECT_EQ(CaptureStdout([&] { EXPECT_EQ(GetProfile(value, ini, "A", "k"), 1); }), "");
  EXPECT_EQ(value, "v");
}

// The listing of a section's key lines, on random files: the first line of
// each key it lists is what a lookup of that key finds, and a key it does
// not list is one a lookup does not find.
TEST(ListProfile, TheFirstLineOfEachKeyIsWhatALookupFinds) {
  std::mt19937 rng(1221);
  const std::vector<std::string> parts = {"[A]", "[B]", "[", "]", "k", "j", "=", " ", "\t", "\r", "\n", "\r\n", "v",
                                          "\x83\x40"};
  TempDir dir;
  const std::string ini = dir / "KEMUL1.INI";
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    WriteFile(ini, RandomSettingsText(rng, round, parts, "xx=filler\r\n"));
    ForgetProfile();
    for (const char* section : {"A", "B"}) {
      std::vector<ProfileKey> keys;
      ASSERT_EQ(ListProfile(ini, section, keys), 1);
      std::map<std::string, std::string> first;
      for (const ProfileKey& k : keys) first.emplace(k.key, k.value);
      for (const auto& [key, value] : first) {
        std::string got;
        EXPECT_EQ(FindProfile(got, ini, section, key.c_str()), 1) << section << "/" << key;
        EXPECT_EQ(got, value) << section << "/" << key;
      }
      for (const char* key : {"k", "j", "kj", "k k"}) {
        std::string want;
        EXPECT_EQ(FindProfile(want, ini, section, key), first.count(key) ? 1 : 0) << section << "/" << key;
      }
    }
  }
}

// Plain CR LF files, some within the first page the lookups keep, some just
// past it, some longer than a read block, whose lines hold "["
// everywhere (as a menu's Japanese names do), after blanks, at the start
// of a line and 255 bytes or more into a long line (where its later pieces
// begin): a lookup, which passes over the lines that cannot matter to it,
// finds what a scan of every piece finds.
TEST(FindProfile, PassingOverLinesFindsWhatEveryPieceFinds) {
  std::mt19937 rng(1221);
  const std::vector<std::string> parts = {"[A]", "[RudirOdiverezi]", "[", "]", "k", "Menu5", "MenuItems", "=", " ", "\t", "v",
                                          "\x81[", "\x83\x86\x81[\x83U"};
  const char* keys[] = {"k", "Menu5", "MenuItems", "v"};
  TempDir dir;
  const std::string ini = dir / "KEMUL1.INI";
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    const std::size_t sizes[][2] = {{16000, 30000}, {500, 2000}, {3500, 1500}};  // from, and how many more at most
    const std::size_t size = sizes[round % 3][0] + rng() % sizes[round % 3][1];
    while (text.size() < size) {
      const unsigned kind = rng() % 10;
      if (kind == 0) {  // a long line, its "[" just before, at or after where its second or third piece begins
        const std::size_t cut[] = {254, 255, 256, 510};
        text += std::string(cut[rng() % 4], 'x') + (rng() % 2 ? "[A]" : "[RudirOdiverezi]") + "\r\n";
      }
      const int n = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < n; ++i) text += parts[rng() % parts.size()];
      text += "\r\n";
    }
    WriteFile(ini, text);
    ForgetProfile();
    for (const char* section : {"A", "RudirOdiverezi"})
      for (const char* key : keys) {
        std::string want = "untouched", got = "untouched";
        const int found = Scan(text, section, key, want);
        EXPECT_EQ(FindProfile(got, ini, section, key), found) << section << "/" << key;
        EXPECT_EQ(got, want) << section << "/" << key;
      }
  }
}

TEST(GetProfile, MissingFileMessageHasNoLineEnd) {
  TempDir dir;
  std::string value = "untouched";
  std::string out = CaptureStdout([&] { EXPECT_EQ(GetProfile(value, dir / "KEMUL1.INI", "A", "k"), 0); });
  EXPECT_EQ(out, dir / "KEMUL1.INI" + Cp("がありません。"));
  EXPECT_EQ(value, "untouched");
}

}  // namespace
