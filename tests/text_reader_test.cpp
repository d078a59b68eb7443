// The pieces of a DOS text, read from memory a few bytes a fill or a block
// at a time.
#include "text_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// A piece as a caller sees it: its bytes, the CR of a CR LF line that
// stands as read dropped.
std::string Text(const TextPiece& p) {
  std::string s(p.text, p.length);
  if (p.crlf) s.erase(s.size() - 2, 1);
  return s;
}

// The bytes of s without its CR and 0x1A bytes.
std::string Dropped(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\r' && c != '\x1A') out += c;
  return out;
}

// Every piece of `text`, handed out `chunk` bytes a fill; checks on the way
// that each piece follows the last in the source, that its span there holds
// its bytes (a CR LF piece: as they stand), and that no piece is longer
// than 255 bytes.
std::vector<std::string> Pieces(const std::string& text, std::size_t chunk, bool* plain = nullptr) {
  TextReader r = MemoryReader(text.data(), text.size(), chunk);
  std::vector<std::string> pieces;
  TextPiece p;
  long at = 0;
  while (ReadPiece(r, p)) {
    EXPECT_EQ(p.begin, at) << "piece " << pieces.size();
    const std::string span = text.substr(static_cast<std::size_t>(p.begin), static_cast<std::size_t>(p.end - p.begin));
    EXPECT_EQ(Dropped(span), Text(p)) << "piece " << pieces.size();
    if (p.crlf) {
      EXPECT_EQ(text.substr(static_cast<std::size_t>(p.begin), p.length), std::string(p.text, p.length));
    }
    pieces.push_back(Text(p));
    EXPECT_LE(pieces.back().size(), 255u);
    at = p.end;
  }
  if (plain) *plain = r.plain;
  return pieces;
}

// A text and its pieces.
struct Case {
  const char* what;
  std::string text;
  std::vector<std::string> pieces;
  bool plain;  // CR LF text throughout, no 0x1A
};

const std::string k254(254, 'a'), k255(255, 'b'), k256(256, 'c');

const std::vector<Case> kCases = {
    {"CR LF lines", "a\r\nbc\r\n", {"a\n", "bc\n"}, true},
    {"LF lines", "a\nbc\n", {"a\n", "bc\n"}, false},
    {"empty lines", "\r\n\r\n\n", {"\n", "\n", "\n"}, false},
    {"a CR inside a line is dropped", "a\rb\r\n", {"ab\n"}, false},
    {"two CRs before the LF", "a\r\r\n", {"a\n"}, false},
    {"a CR at the end of the text", "a\r", {"a"}, false},
    {"last line without its end", "a\r\nb", {"a\n", "b"}, true},
    {"0x1A ends the text", "a\r\nb\x1A" "c\r\nd\r\n", {"a\n", "b"}, false},
    {"0x1A first", "\x1A" "a\r\n", {}, false},
    {"NUL bytes are kept", "a\0b\r\n"s, {"a\0b\n"s}, true},
    {"254 bytes and CR LF: one piece", k254 + "\r\n", {k254 + "\n"}, true},
    {"255 bytes and CR LF: the line end a piece of its own", k255 + "\r\n", {k255, "\n"}, true},
    {"255 bytes and LF", k255 + "\n", {k255, "\n"}, false},
    {"256 bytes and CR LF", k256 + "\r\nz\r\n", {k256.substr(0, 255), "c\n", "z\n"}, true},
    {"a CR inside a long line does not count", std::string(200, 'd') + "\r" + std::string(100, 'e') + "\r\n",
     {std::string(200, 'd') + std::string(55, 'e'), std::string(45, 'e') + "\n"}, false},
    {"600 bytes", std::string(600, 'f'), {std::string(255, 'f'), std::string(255, 'f'), std::string(90, 'f')}, true},
    {"empty text", "", {}, true},
};

TEST(TextReader, GoldenPieces) {
  for (const Case& c : kCases) {
    for (std::size_t chunk : {std::size_t{16384}, std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{255}}) {
      bool plain;
      EXPECT_EQ(Pieces(c.text, chunk, &plain), c.pieces) << c.what << ", " << chunk << " bytes a fill";
      EXPECT_EQ(plain, c.plain) << c.what << ", " << chunk << " bytes a fill";
    }
  }
}

// The pieces of a DOS text file, worked out the plain way, a byte at a time.
std::vector<std::string> PiecesOf(const std::string& bytes) {
  std::vector<std::string> pieces;
  std::string cur;
  for (char c : bytes) {
    if (c == '\r') continue;
    if (c == 0x1A) break;
    cur += c;
    if (c == '\n' || cur.size() == 255) {
      pieces.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) pieces.push_back(cur);
  return pieces;
}

// Random texts of lines around 255 bytes, CR LF and lone CR and LF, and a
// 0x1A somewhere, longer than a block, read in fills of many sizes, so that
// every kind of stop meets the end of a fill: the pieces are those worked
// out byte by byte.
TEST(TextReader, RandomTextsAtEveryFillSize) {
  uint32_t x = 2027;
  auto next = [&] { return x = x * 1103515245u + 12345u, x >> 16; };
  for (int round = 0; round < 40; ++round) {
    std::string text;
    const std::size_t size = 1000 + next() % 40000;
    while (text.size() < size) {
      const unsigned kind = next() % 8;
      const std::size_t run = kind < 3 ? 250 + next() % 10 : next() % 40;
      text.append(run, static_cast<char>('a' + next() % 26));
      text += kind == 0 ? "\n" : kind == 1 ? "\r" : kind == 2 ? "\r\r\n" : "\r\n";
    }
    if (round % 3 == 0) text.insert(next() % text.size(), 1, '\x1A');
    const std::size_t chunk = round % 4 == 0 ? 16384 : 1 + next() % 300;
    ASSERT_EQ(Pieces(text, chunk), PiecesOf(text)) << "round " << round << ", " << chunk << " bytes a fill";
  }
}

// The plain lines offered ahead, passed over up to a line that matters:
// that line is the next piece, every byte is either passed or in a piece,
// and a text with a stray CR or an LF line offers nothing in its block.
TEST(TextReader, PassingOverPlainLinesKeepsThePiecesAfterThem) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "Menu" + std::to_string(i) + "=x\r\n";
  text += k256 + "\r\nlast";
  std::vector<std::string> read;
  long passed = 0;
  TextReader r = MemoryReader(text.data(), text.size());
  TextPiece p;
  auto upto = [&](const char* s, std::size_t n) {  // up to the line of Menu1500
    EXPECT_EQ(s[n - 1], '\n');
    const std::size_t at = std::string(s, n).find("Menu1500=");
    const std::size_t k = at == std::string::npos ? n : at;
    passed += static_cast<long>(k);
    return k;
  };
  while (ReadPiecePassing(r, p, upto)) {
    read.push_back(Text(p));
    passed += p.end - p.begin;
  }
  EXPECT_EQ(passed, static_cast<long>(text.size()));
  EXPECT_TRUE(r.plain);
  ASSERT_FALSE(read.empty());
  EXPECT_NE(std::find(read.begin(), read.end(), "Menu1500=x\n"), read.end());
  EXPECT_EQ(read.back(), "last");
  EXPECT_LT(read.size(), 20u);  // the rest, the long line too, was passed over
  for (const char* stray : {"a\rb\r\n", "a\n"}) {
    const std::string bad = "x\r\n" + (stray + text);  // after the first line end
    TextReader q = MemoryReader(bad.data(), bad.size());
    int offers = 0;
    while (ReadPiecePassing(q, p, [&](const char*, std::size_t) {
      EXPECT_GT(q.offset, 0) << stray << ": the first block is offered";
      ++offers;
      return std::size_t{0};
    })) {
    }
    EXPECT_GT(offers, 0) << stray;
    EXPECT_FALSE(q.plain) << stray;
  }
}

}  // namespace
