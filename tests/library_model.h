// A model of the parts library for the end-to-end tests: what a catalog
// list image must hold after given cells were painted, worked out here
// independently of the tool.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace library_model {

// The cell indices of a catalog image, worked out here the plain way: a full
// table of diffused errors instead of two rolling rows.
inline std::vector<unsigned char> Reduced(const std::string& image) {
  std::vector<unsigned char> cell(96 * 128);
  std::vector<int> err(97 * 129 * 3, 0);  // err[(row * 129 + col + 1) * 3 + ch]
  auto at = [&](int row, int col, int ch) -> int& { return err[(row * 129 + col + 1) * 3 + ch]; };
  for (int k = 0; k < 96; ++k) {
    int carry[3] = {0, 0, 0};
    for (int j = 0; j < 128; ++j) {
      int level[3];
      for (int ch = 0; ch < 3; ++ch) {  // blue, green, red
        int v = static_cast<unsigned char>(image[54 + (k * 128 + j) * 3 + ch]) + carry[ch] + at(k, j, ch);
        int rem = v % 32, e = (3 * rem + 4) / 8;
        carry[ch] = e;
        at(k + 1, j, ch) += e;
        at(k + 1, j - 1, ch) += rem - 2 * e;
        level[ch] = std::min(5, std::max(0, v / 32 - 1));
      }
      cell[k * 128 + j] = static_cast<unsigned char>(level[2] * 36 + level[1] * 6 + level[0]);
    }
  }
  return cell;
}

// Offset in a catalog list image of pixel j of stored row k of a cell.
inline std::size_t CellByte(int slot, int k, int j) {
  int x = (slot - 1) % 4, y = (slot - 1) / 4;
  return kBmpHeaderBytes + kBmpPaletteBytes + 512 * (96 * (3 - y) + k) + 128 * x + j;
}

inline void Put(std::string& s, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
}

// A 512 x 384 sheet as the tool makes it blank (headers, cube palette, all
// pixels 0), with the given cells painted.
inline std::string Sheet(const std::vector<std::pair<int, std::string>>& cells) {
  std::string s = testing_support::BmpHeader(testing_support::BmpFields(512, 384, 8, 512 * 384));
  for (int i = 0; i < 256; ++i) {
    bool cube = i < 216;
    Put(s, cube ? 51u * (i % 6) | 51u * (i / 6 % 6) << 8 | 51u * (i / 36) << 16 : 0u, 4);
  }
  s.resize(197686, '\0');
  for (const auto& [slot, image] : cells) {
    std::vector<unsigned char> c = Reduced(image);
    for (int k = 0; k < 96; ++k)
      for (int j = 0; j < 128; ++j) s[CellByte(slot, k, j)] = static_cast<char>(c[k * 128 + j]);
  }
  return s;
}

}  // namespace library_model
