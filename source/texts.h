// Every text the tool prints or writes, readable here as UTF-8.
//
// The tool itself speaks CP932: Sjis() gives the bytes of a text. Those of
// the texts listed in kAll are converted when the tool is built.
#pragma once

namespace text {

inline constexpr char kUsage[] =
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
inline constexpr char kBadName[] = "登録名が間違ってます。\n";
inline constexpr char kLockFailed[] = "設定フォルダ '%s' をロックできません。\n";
inline constexpr char kFolderLockFailed[] = "フォルダ '%s' をロックできません。\n";
inline constexpr char kShapeUnreadable[] = "形状データ'%s'が読み込めません\n";
inline constexpr char kImageUnreadable[] = "カタログ画像データ'%s'が読み込めません\n";
inline constexpr char kImageFormat[] = "カタログ画像が %d×%dドット、%dビット以外の形式です。\n";
inline constexpr char kEchoCatalogDir[] = "CatalogDir=%s\n";
inline constexpr char kEchoPartsDir[] = "PartsDir=%s\n";
inline constexpr char kEchoSimplePartsDir[] = "SimplePartsDir=%s\n";

// Settings file.
inline constexpr char kIniMissing[] = "%sがありません。";
inline constexpr char kIniNoKey[] = "%sに[%s]%s=がありません。\n";
inline constexpr char kUpdateIni[] = "UpdateINI %s\n";
inline constexpr char kIniUnreadable[] = "設定ファイル '%s' を読み込めません。\n";
inline constexpr char kIniUnwritable[] = "設定ファイル '%s' を書き込めません。\n";
inline constexpr char kCountLine[] = "MenuItems=%d\n";
inline constexpr char kEntryLine[] = "Menu%d=ユーザ%d,U%d.BMP,U%d\\U%d\n";
inline constexpr char kUserPrefix[] = "ユーザ";

// Parts registration.
inline constexpr char kEchoMenuItems[] = "MenuItems=%d\n";
inline constexpr char kCallIniUpdate[] = "Call IniUpdate %s\n";
inline constexpr char kDone[] = "パーツデータのインストールは終了しました。\n";
inline constexpr char kCopySuf[] = "CopySuf %s to %s (%s)\n";
inline constexpr char kShapeFileUnreadable[] = "形状ファイル '%s' を読み込めません。\n";
inline constexpr char kShapeFileUnwritable[] = "形状ファイル '%s' を書き込めません。\n";
inline constexpr char kHeaderOpen[] = "obj suf %s {\n";
inline constexpr char kHeaderPlain[] = "obj suf %s\n";

// Catalog image placement.
inline constexpr char kAddCatalog[] = "AddCatalog %s to %s (%d)\n";
inline constexpr char kNoMemory[] = "メモリが足りません。\n";
inline constexpr char kSheetUnreadable[] = "カタログ一覧画像データ'%s'が読み込めません\n";
inline constexpr char kSheetUnwritable[] = "カタログ一覧画像データ'%s'が書き込めません\n";
inline constexpr char kSheetFormat[] = "カタログ一覧画像が %d×%dドット、%dビット以外の形式です。\n";

// Every text above: the build converts these, and a test checks their bytes.
inline constexpr const char* kAll[] = {
    kUsage, kBadName, kLockFailed, kFolderLockFailed, kShapeUnreadable, kImageUnreadable, kImageFormat,
    kEchoCatalogDir, kEchoPartsDir, kEchoSimplePartsDir, kIniMissing, kIniNoKey, kUpdateIni, kIniUnreadable,
    kIniUnwritable, kCountLine, kEntryLine, kUserPrefix, kEchoMenuItems, kCallIniUpdate,
    kDone, kCopySuf, kShapeFileUnreadable, kShapeFileUnwritable, kHeaderOpen, kHeaderPlain,
    kAddCatalog, kNoMemory, kSheetUnreadable, kSheetUnwritable, kSheetFormat,
};

}  // namespace text

// The CP932 bytes of one of the texts above (the same pointer every call);
// any other text comes back as it is, unconverted.
const char* Sjis(const char* utf8);

// The UTF-8 text whose CP932 bytes Sjis() gave as `cp932`, when they convert
// back to it exactly, so that a UTF-8 console shows it without a converter;
// nullptr for any other text.
const char* Utf8Text(const char* cp932);
