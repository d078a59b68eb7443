// Every text the tool prints or writes, readable here as UTF-8.
//
// The tool itself speaks CP932: Sjis() gives the bytes of a text. Those of
// the texts listed in kAll are converted when the tool is built. Each
// message says by its type what its conversions take (message.h).
#pragma once

#include <cstddef>

#include "message.h"

namespace text {

inline constexpr Message<> kUsage =
    "KEMU-L1 Lombarix Ver.1.02\n"
    "Copyright (C) 2026 the Lombarix developers. All rights reserved.\n"
    "\n"
    "使用法1: LOMBARIX <SUFファイル> <BMPファイル> [<FELDO1.INIのあるディレクトリ>]\n"
    "        パーツを新規に登録します\n"
    "        ディレクトリ無指定時はLOMBARIX.EXEと同じディレクトリにあるFELDO1.INIを読みます。\n"
    "使用法2: LOMBARIX <SUFファイル> <BMPファイル> <FELDO1.INIのあるディレクトリ> <登録名>\n"
    "        既存のパーツと差し替えます。登録名は `U102' のように指定する\n"
    "BMPは、128×96ドット・フルカラー・無圧縮のものに限ります。";

// Front end and common preamble.
inline constexpr Message<> kBadName = "登録名が間違ってます。\n";
inline constexpr Message<const char*> kLockFailed = "設定フォルダ '%s' をロックできません。\n";
inline constexpr Message<const char*> kFolderLockFailed = "フォルダ '%s' をロックできません。\n";
inline constexpr Message<const char*> kShapeUnreadable = "形状データ'%s'が読み込めません\n";
inline constexpr Message<const char*> kImageUnreadable = "カタログ画像データ'%s'が読み込めません\n";
inline constexpr Message<int, int, int> kImageFormat = "カタログ画像が %d×%dドット、%dビット以外の形式です。\n";
inline constexpr Message<const char*> kEchoCatalogDir = "CatalogDir=%s\n";
inline constexpr Message<const char*> kEchoPartsDir = "PartsDir=%s\n";
inline constexpr Message<const char*> kEchoSimplePartsDir = "SimplePartsDir=%s\n";

// Settings file.
inline constexpr Message<const char*> kIniMissing = "%sがありません。";
inline constexpr Message<const char*, const char*, const char*> kIniNoKey = "%sに[%s]%s=がありません。\n";
inline constexpr Message<const char*> kUpdateIni = "UpdateINI %s\n";
inline constexpr Message<const char*> kIniUnreadable = "設定ファイル '%s' を読み込めません。\n";
inline constexpr Message<const char*> kIniUnwritable = "設定ファイル '%s' を書き込めません。\n";
inline constexpr Message<int> kCountLine = "MenuItems=%d\n";
inline constexpr Message<int, int, int, int, int> kEntryLine = "Menu%d=ユーザ%d,U%d.BMP,U%d\\U%d\n";
inline constexpr char kUserPrefix[] = "ユーザ";

// Parts registration.
inline constexpr Message<int> kEchoMenuItems = "MenuItems=%d\n";
inline constexpr Message<const char*> kCallIniUpdate = "Call IniUpdate %s\n";
inline constexpr Message<> kDone = "パーツデータのインストールは終了しました。\n";
inline constexpr Message<const char*, const char*, const char*> kCopySuf = "CopySuf %s to %s (%s)\n";
inline constexpr Message<const char*> kShapeFileUnreadable = "形状ファイル '%s' を読み込めません。\n";
inline constexpr Message<const char*> kShapeFileUnwritable = "形状ファイル '%s' を書き込めません。\n";
inline constexpr Message<const char*> kHeaderOpen = "obj suf %s {\n";
inline constexpr Message<const char*> kHeaderPlain = "obj suf %s\n";

// Catalog image placement.
inline constexpr Message<const char*, const char*, int> kAddCatalog = "AddCatalog %s to %s (%d)\n";
inline constexpr Message<> kNoMemory = "メモリが足りません。\n";
inline constexpr Message<const char*> kSheetUnreadable = "カタログ一覧画像データ'%s'が読み込めません\n";
inline constexpr Message<const char*> kSheetUnwritable = "カタログ一覧画像データ'%s'が書き込めません\n";
inline constexpr Message<int, int, int> kSheetFormat = "カタログ一覧画像が %d×%dドット、%dビット以外の形式です。\n";

// Every text above: the build converts these, and a test checks their bytes.
inline constexpr const char* kAll[] = {kUsage.utf8,
                                       kBadName.utf8,
                                       kLockFailed.utf8,
                                       kFolderLockFailed.utf8,
                                       kShapeUnreadable.utf8,
                                       kImageUnreadable.utf8,
                                       kImageFormat.utf8,
                                       kEchoCatalogDir.utf8,
                                       kEchoPartsDir.utf8,
                                       kEchoSimplePartsDir.utf8,
                                       kIniMissing.utf8,
                                       kIniNoKey.utf8,
                                       kUpdateIni.utf8,
                                       kIniUnreadable.utf8,
                                       kIniUnwritable.utf8,
                                       kCountLine.utf8,
                                       kEntryLine.utf8,
                                       kUserPrefix,
                                       kEchoMenuItems.utf8,
                                       kCallIniUpdate.utf8,
                                       kDone.utf8,
                                       kCopySuf.utf8,
                                       kShapeFileUnreadable.utf8,
                                       kShapeFileUnwritable.utf8,
                                       kHeaderOpen.utf8,
                                       kHeaderPlain.utf8,
                                       kAddCatalog.utf8,
                                       kNoMemory.utf8,
                                       kSheetUnreadable.utf8,
                                       kSheetUnwritable.utf8,
                                       kSheetFormat.utf8};

}  // namespace text

// The CP932 bytes of one of the texts above, found by its content (the
// same pointer every call); any other text comes back as it is,
// unconverted.
const char* Sjis(const char* utf8);

// The UTF-8 text whose CP932 bytes Sjis() gave as `cp932`, when they convert
// back to it exactly, so that a UTF-8 console shows it without a converter;
// nullptr for any other text.
const char* Utf8Text(const char* cp932);

// The CP932 bytes of `format` (in CP932) filled in with `args`: a string
// as it is, a number in decimal. Zero-terminated in buf of `size` bytes, cut
// short where it does not fit, as snprintf does; the length of the whole.
std::size_t FormatCp932(char* buf, std::size_t size, const char* format, const ArgValue* args);

// Message m filled in with `args`, in CP932, into buf (as FormatCp932): a
// line of a file the tool writes.
template <class... Given>
std::size_t FormatText(char* buf, std::size_t size, MessageFor<Given...> m, Given... args) {
  const ArgValue values[] = {ArgValue(args)..., ArgValue()};
  return FormatCp932(buf, size, Sjis(m.utf8), values);
}
