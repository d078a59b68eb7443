// The README's recipe for a catalog image, run as written there: the
// ImageMagick command turns pictures of other sizes and kinds into a file
// the tool takes, fitted without distortion, and the tool registers it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "library_model.h"
#include "support.h"

using namespace testing_support;

namespace {

// The recipe's words: the README's one indented line that starts with
// "convert", joined with its continuation lines (ending in "\").
std::vector<std::string> RecipeFromReadme() {
  std::istringstream readme(ReadFile(LOMBARIX_SOURCE_DIR "/README.md"));
  std::string line, command;
  int found = 0;
  while (std::getline(readme, line)) {
    if (line.rfind("    convert ", 0) != 0) continue;
    ++found;
    command = line;
    while (!command.empty() && command.back() == '\\' && std::getline(readme, line))
      command = command.substr(0, command.size() - 1) + line;
  }
  EXPECT_EQ(found, 1) << "the README should hold exactly one convert command";
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

struct Picture {
  const char* name;
  std::vector<std::string> make;  // convert's arguments that draw it
  int left, top, width, height;   // where the picture lands in 128 x 96
};

TEST(ImageRecipe, MakesACatalogImageTheToolRegisters) {
  if (access("/usr/bin/convert", X_OK) != 0) GTEST_SKIP() << "ImageMagick is not installed";
  std::vector<std::string> recipe = RecipeFromReadme();
  ASSERT_GE(recipe.size(), 3u);
  ASSERT_EQ(recipe.front(), "convert");
  ASSERT_EQ(recipe.back().rfind("BMP3:", 0), 0u) << recipe.back();

  const Picture pictures[] = {
      // Tall, with an alpha channel: 240 x 480 becomes 48 x 96 between white bands.
      {"tall.png", {"-size", "240x480", "xc:red", "-alpha", "set", "PNG32:tall.png"}, 40, 0, 48, 96},
      // Wide and grey, a JPEG: 512 x 128 becomes 128 x 32 between white bands.
      {"wide.jpg", {"-size", "512x128", "xc:gray50", "-colorspace", "Gray", "wide.jpg"}, 0, 32, 128, 32},
      // Smaller than a cell and of another aspect: 40 x 20 is enlarged to 128 x 64.
      {"small.png", {"-size", "40x20", "xc:red", "small.png"}, 0, 16, 128, 64},
  };
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.name);
    TempDir drive;
    for (const char* d : {"SUITE/CATALOG", "SUITE/PARTS", "SUITE/SPARTS"}) MakeDirs(drive / d);
    WriteFile(drive / "SUITE/KEMUL1.INI",
              Crlf(Cp("[KEMU-L1]\nCatalogDir=CATALOG\nPartsDir=PARTS\nSimplePartsDir=SPARTS\n"
                      "[RudirOdiverezi]\nMenuItems=1\nMenu1=基本,B.BMP,B\\B\n")));
    WriteFile(drive / "PART.SUF", "obj suf PART {\r\n}\r\n");
    std::vector<std::string> make = {"convert"};
    make.insert(make.end(), p.make.begin(), p.make.end());
    ASSERT_EQ(RunProgram("/usr/bin/convert", make, {}, drive.path()).status, 0);

    // The README's command with this picture in and PART.BMP out.
    std::vector<std::string> run = recipe;
    run[1] = p.name;
    run.back() = "BMP3:PART.BMP";
    ASSERT_EQ(RunProgram("/usr/bin/convert", run, {}, drive.path()).status, 0);

    // A plain 54-byte header: biSize 40, 128 x 96 bottom-up, 24 bits,
    // uncompressed, the pixels right after it and nothing more.
    std::string bmp = ReadFile(drive / "PART.BMP");
    ASSERT_EQ(bmp.size(), 54u + 96 * 128 * 3);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(BmpFieldOf(bmp, kBfOffBits), 54u);  // pixel data offset
    EXPECT_EQ(BmpFieldOf(bmp, kBiSize), 40u);     // biSize
    EXPECT_EQ(BmpFieldOf(bmp, kBiWidth), 128u);
    EXPECT_EQ(BmpFieldOf(bmp, kBiHeight), 96u);  // positive: bottom row first
    EXPECT_EQ(BmpFieldOf(bmp, kBiBitCount), 24u);
    EXPECT_EQ(BmpFieldOf(bmp, kBiCompression), 0u);  // no compression

    // The picture lies in its box; the rest is the white background.
    int outside_white = 0, outside = 0, inside_coloured = 0, inside = 0;
    for (int y = 0; y < 96; ++y) {
      for (int x = 0; x < 128; ++x) {
        std::size_t at = 54 + (static_cast<std::size_t>(95 - y) * 128 + x) * 3;
        bool white = bmp.substr(at, 3) == "\xFF\xFF\xFF";
        if (x >= p.left && x < p.left + p.width && y >= p.top && y < p.top + p.height) {
          ++inside;
          inside_coloured += !white;
        } else {
          ++outside;
          outside_white += white;
        }
      }
    }
    EXPECT_EQ(inside_coloured, inside);
    EXPECT_EQ(outside_white, outside);

    // The tool takes it: a new category, the picture reduced into slot 1.
    RunResult r = RunTool({"lombarix", "PART.SUF", "PART.BMP", "C:\\SUITE"}, {{"LOMBARIX_DRIVE_C", drive.path()}},
                          drive.path());
    EXPECT_EQ(r.status, 0) << r.out;
    std::string sheet = ReadFile(drive / "SUITE/CATALOG/U1.BMP");
    ASSERT_EQ(sheet.size(), 197686u);
    std::vector<unsigned char> cell = library_model::Reduced(bmp);
    int differ = 0;
    for (int k = 0; k < 96; ++k)
      for (int j = 0; j < 128; ++j)
        differ += static_cast<unsigned char>(sheet[library_model::CellByte(1, k, j)]) != cell[k * 128 + j];
    EXPECT_EQ(differ, 0);
  }
}

}  // namespace
