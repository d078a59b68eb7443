// Cost of placing one catalog image: the colour reduction alone, warm and as
// a run's single call meets it, and the whole BmpInstall call with its file
// transfers.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bmp.h"
#include "bmp_layout.h"
#include "catalog.h"
#include "host.h"

namespace {

// A 128 x 96 picture with every channel in motion, so that every value of
// each channel comes up.
std::vector<unsigned char> Picture() {
  std::vector<unsigned char> px(kPictureBuffer);
  for (int r = 0; r < 96; ++r)
    for (int c = 0; c < 128; ++c)
      for (int ch = 0; ch < 3; ++ch) px[(r * 128 + c) * 3 + ch] = static_cast<unsigned char>(r * 7 + c * 3 + ch * 85);
  return px;
}

// The pixels of one of the sample catalog images in examples/ (54-byte
// header, then the picture), as a user's drawing would give them.
std::vector<unsigned char> SamplePicture(const char* name) {
  std::vector<unsigned char> px(kPictureBuffer);
  std::string path = std::string(LOMBARIX_SOURCE_DIR) + "/examples/" + name;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  int ok = f && std::fseek(f, 54, SEEK_SET) == 0 && std::fread(px.data(), 1, 36864, f) == 36864;
  if (f) std::fclose(f);
  if (!ok) px.clear();
  return px;
}

// The same call over and over on the same buffers: code, tables and buffers
// stay in the caches and the branch predictors learn the picture. This is
// the best case, not what a run sees.
void BM_ReduceColours(benchmark::State& state, std::vector<unsigned char> picture) {
  if (picture.empty()) {
    state.SkipWithError("no picture");
    return;
  }
  std::vector<unsigned char> span(kSpanBuffer), errrows(kErrorRows);
  for (auto _ : state) {
    ReduceColours(picture.data(), span.data(), errrows.data());
    benchmark::DoNotOptimize(span.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 128 * 96 * 3);
}
BENCHMARK_CAPTURE(BM_ReduceColours, gradient, Picture());
BENCHMARK_CAPTURE(BM_ReduceColours, chair, SamplePicture("CHAIR.BMP"));
BENCHMARK_CAPTURE(BM_ReduceColours, lamp, SamplePicture("LAMP.BMP"));

// A run reduces one picture, once: its buffers are new (the picture and the
// span just read into them) and the caches hold other things. Each timed call
// here gets new buffers filled as a read fills them, after 32 MB of other
// memory have been written to push code, tables and data out of the caches.
void BM_ReduceColoursFirstCall(benchmark::State& state, std::vector<unsigned char> picture) {
  if (picture.empty()) {
    state.SkipWithError("no picture");
    return;
  }
  std::vector<unsigned char> other(32 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < other.size(); i += 64) other[i] = static_cast<unsigned char>(other[i] + 1);
    std::unique_ptr<unsigned char[]> span(new unsigned char[kSpanBuffer]);
    std::unique_ptr<unsigned char[]> fresh(new unsigned char[kPictureBuffer]);
    std::unique_ptr<unsigned char[]> errrows(new unsigned char[kErrorRows]);
    std::memcpy(fresh.get(), picture.data(), 36864);
    std::memset(span.get(), 0, kSpanBuffer);
    benchmark::ClobberMemory();
    state.ResumeTiming();
    ReduceColours(fresh.get(), span.get(), errrows.get());
    benchmark::DoNotOptimize(span.get());
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(other.data());
}
BENCHMARK_CAPTURE(BM_ReduceColoursFirstCall, chair, SamplePicture("CHAIR.BMP"))->Unit(benchmark::kMicrosecond);

// A catalog image file: a blank 128 x 96 picture at 24 bits from the tool's
// own writer, then the picture's pixels over its zeros.
int WriteCatalogImage(const std::string& path) {
  if (CreateBMP(path, 128, 96, 24) != 1) return 0;
  const std::vector<unsigned char> px = Picture();
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return 0;
  const std::size_t n = 128 * 96 * 3;  // the buffer may hold more: the pixels alone
  const int ok = std::fseek(f, kBmpHeaderBytes, SEEK_SET) == 0 && std::fwrite(px.data(), 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

// The whole placement on a sheet in a temporary folder; its progress line
// goes to /dev/null while the benchmark runs. Every call reads the sheet and
// writes it whole to a new file that is synced and renamed over it, the
// folder synced after, so the figure includes two syncs.
void BM_BmpInstall(benchmark::State& state) {
  char tmpl[] = "/tmp/lombarix-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string dir = tmpl, sheet = dir + "/U1.BMP", image = dir + "/P.BMP";
  if (!CreateBMP(sheet, 512, 384, 8) || !WriteCatalogImage(image)) {
    state.SkipWithError("cannot write the files");
    return;
  }
  std::fflush(stdout);
  int saved = dup(1);
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 1);
  int failures = 0;
  int16_t slot = 1;
  for (auto _ : state) {
    if (!BmpInstall(sheet, image, slot)) ++failures;
    slot = static_cast<int16_t>(slot % 16 + 1);
  }
  dup2(saved, 1);
  close(saved);
  close(devnull);
  if (failures) state.SkipWithError("BmpInstall failed");
  state.SetBytesProcessed(state.iterations() * (197686 * 2 + 36864));
  std::remove(sheet.c_str());
  std::remove(image.c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_BmpInstall)->Unit(benchmark::kMicrosecond);

}  // namespace
