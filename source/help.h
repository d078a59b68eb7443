// The texts of --help and --version: the Linux tool's own, in English and
// ASCII, written as they are whatever the console's encoding.
#pragma once

#ifndef LOMBARIX_VERSION
#error "LOMBARIX_VERSION comes from the build (CMakeLists.txt, the project's version)"
#endif

namespace help {

// LombarixMain hands this to ConsoleText when "--help" is the sole argument; with a second
// argument, as in "lombarix --help X", the word is taken as the shape file's path instead. The
// bytes go out unconverted and with bare LF on either console, so the text must stay ASCII. The
// argument counts told here repeat by hand what LombarixMain tests: argc 3 or 4 (two or three
// arguments) leads to PartsAdd, argc above 4 to PartsReplace, so a change there needs one here.
inline constexpr char kHelp[] =
    "Usage: lombarix SUF-FILE BMP-FILE [SETTINGS-FOLDER]\n"
    "  or:  lombarix SUF-FILE BMP-FILE SETTINGS-FOLDER NAME\n"
    "  or:  lombarix --help | --version\n"
    "Register a part of your own making in the parts library of the KEMU-L1\n"
    "modelling suite: its shape file goes into the suite's parts folders, its\n"
    "catalog image into the category's catalog list image.\n"
    "\n"
    "Mode 1, two or three arguments: a new part. It takes the lowest free slot\n"
    "of the user category named by the last entry of the parts menu; when that\n"
    "category is full, the next one is opened and gets a menu entry.\n"
    "Mode 2, four arguments: the part registered as NAME is replaced. NAME is\n"
    "one letter and three digits, such as U102 (category 1, slot 02).\n"
    "\n"
    "  SUF-FILE         the part's shape file\n"
    "  BMP-FILE         its catalog image: a BMP of 128x96 pixels, 24 bits,\n"
    "                   uncompressed\n"
    "  SETTINGS-FOLDER  the folder that holds the suite's settings file\n"
    "                   KEMUL1.INI; without it, the folder of the command as\n"
    "                   it was started (the current folder for a bare\n"
    "                   'lombarix' found through PATH)\n"
    "  NAME             the registration name of the part to replace\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Paths may be host paths or DOS paths, such as 'C:\\SUITE' (quote them).\n"
    "\n"
    "Environment:\n"
    "  LOMBARIX_DRIVE_<X>  the host folder that stands for DOS drive X:, one\n"
    "                      variable per letter: with LOMBARIX_DRIVE_C=$HOME/dos,\n"
    "                      C:\\SUITE is $HOME/dos/SUITE\n"
    "  LOMBARIX_CONSOLE    the encoding of standard output, utf-8 or cp932;\n"
    "                      without it, UTF-8 when the locale (LC_ALL, LC_CTYPE,\n"
    "                      LANG) names UTF-8, else Shift-JIS (CP932) with CR LF\n"
    "\n"
    "Exit status: 0 when the part is registered, 1 on a failure, which is told\n"
    "in Japanese on standard output and in English on standard error.\n"
    "\n"
    "The manual tells more: man lombarix\n";

// LOMBARIX_VERSION must expand to a quoted string literal: the compiler joins it with its
// neighbours into one array, so a bare number would not compile. The space before the macro is
// needed too, since a name right after a closing quote is read as a literal suffix and not
// expanded. LombarixMain picks this text when the third character of the argument is not "h",
// after checking that it is one of the two options.
inline constexpr char kVersion[] = "lombarix " LOMBARIX_VERSION
                                   "\n"
                                   "Copyright (C) 2026 the Lombarix developers.\n"
                                   "License MIT: see /usr/share/doc/lombarix/copyright.\n"
                                   "This is free software: you are free to change and redistribute it.\n"
                                   "There is NO WARRANTY, to the extent permitted by law.\n";

}  // namespace help
