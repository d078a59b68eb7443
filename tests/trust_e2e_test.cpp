// The library on a real Linux system, run end to end: targets that are
// symbolic links, files with access ACLs and user attributes, root in a
// user's library, and files without any write bit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "library_model.h"
#include "support.h"

using namespace testing_support;
using namespace library_model;

namespace {

// A suite on a scratch drive C: category 1 holds `parts` parts, an older
// backup stands beside the settings, and DOTFILES is a folder outside the
// suite. The part to register is CHAIR.
class Library : public Drive {
 public:
  explicit Library(int parts = 3) {
    PutSuite(*this, parts);
    Put("SUITE/KEMUL1.BAK", "older backup\r\n");
    Folder("DOTFILES");
  }
};

const std::vector<std::string> kAdd = {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE"};
const std::vector<std::string> kReplace = {"CHAIR.SUF", "CHAIR.BMP", "C:\\SUITE", "U101"};

// No new file of the tool's own and no KEMUL1.TMP anywhere on the drive.
void ExpectNoWorkFiles(const std::map<std::string, std::string>& files) {
  for (const auto& [rel, _] : files)
    EXPECT_TRUE(rel.find("~LX") == std::string::npos && rel.find("KEMUL1.TMP") == std::string::npos)
        << rel << " left behind";
}

// ---- Links -------------------------------------------------------------------

// A target that is a link to a regular file outside the suite, absolute,
// relative or through a second link, keeps its link: the file it names
// holds what a run without the link leaves in the target's place, with the
// same bits, and everything else is as after that run.
TEST(Links, ALinkedTargetIsReplacedWhereItsFileIs) {
  struct Case {
    const char* what;
    int parts;  // 16: the run opens category 2 and rewrites the settings
    std::vector<std::string> args;
    const char* rel;
    const char* file;    // where the linked file lies
    const char* target;  // the link as it reads ("@" for the absolute path of `file`)
    const char* second;  // a second link in the chain, in DOTFILES, or ""
  } cases[] = {
      {"the settings file, absolute", 16, kAdd, "SUITE/KEMUL1.INI", "DOTFILES/kemul1.ini", "@", ""},
      {"the backup, relative", 16, kAdd, "SUITE/KEMUL1.BAK", "DOTFILES/kemul1.bak", "../DOTFILES/kemul1.bak", ""},
      {"a catalog list image, absolute", 3, kReplace, "SUITE/CATALOG/U1.BMP", "DOTFILES/U1.BMP", "@", ""},
      {"a shape file, relative", 3, kReplace, "SUITE/PARTS/U1/U101.SUF", "DOTFILES/U101.SUF",
       "../../../DOTFILES/U101.SUF", ""},
      {"a shape file, through two links", 3, kReplace, "SUITE/SPARTS/U1/U101.SUF", "DOTFILES/U101.SUF",
       "../../../DOTFILES/shape", "U101.SUF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Library clean(c.parts), linked(c.parts);
    ASSERT_EQ(chmod(clean.Path(c.rel).c_str(), 0640), 0);
    ASSERT_EQ(chmod(linked.Path(c.rel).c_str(), 0640), 0);
    const RunResult want = clean.Run(c.args);
    ASSERT_EQ(want.status, 0) << want.out;
    const std::string target = std::string(c.target) == "@" ? linked.Path(c.file) : c.target;
    if (*c.second) {
      linked.Link(c.rel, c.file, target);
      ASSERT_EQ(symlink(c.second, linked.Path("DOTFILES/shape").c_str()), 0);
    } else {
      linked.Link(c.rel, c.file, target);
    }
    const auto before = linked.Files();
    const RunResult got = linked.Run(c.args);
    ASSERT_EQ(got.status, 0) << got.out << got.err;
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, "");
    auto after = linked.Files(), reference = clean.Files();
    EXPECT_EQ(after[c.rel], before.at(c.rel)) << "the link is kept";
    EXPECT_TRUE(after[c.file] == reference[c.rel]) << "the linked file holds the new content, with its bits";
    EXPECT_NE(after[c.file], before.at(c.file));
    ExpectNoWorkFiles(after);
    for (const char* rel : {c.rel, c.file, "DOTFILES/shape"}) {
      after.erase(rel);
      reference.erase(rel);
    }
    EXPECT_TRUE(after == reference) << "the rest differs from a run without the link";
  }
}

// A link that is not followed is replaced by a regular file, and the file
// it names stays as it was: a link that names nothing, and a link of
// another user (65534) in a shared folder (root's, sticky, open to all).
TEST(Links, DanglingAndForeignLinksAreReplacedByFiles) {
  for (const bool foreign : {false, true}) {
    SCOPED_TRACE(foreign ? "a link of another user in a shared folder" : "a dangling link");
    Library suite;
    const std::string rel = "SUITE/PARTS/U1/U101.SUF";
    suite.Put("DOTFILES/U101.SUF", "obj suf DOT\r\nthe dotfile\r\n");
    ASSERT_EQ(unlink(suite.Path(rel).c_str()), 0);
    const std::string target = suite.Path(foreign ? "DOTFILES/U101.SUF" : "DOTFILES/MISSING.SUF");
    ASSERT_EQ(symlink(target.c_str(), suite.Path(rel).c_str()), 0);
    if (foreign) {
      ASSERT_EQ(lchown(suite.Path(rel).c_str(), 65534, 65534), 0);
      ASSERT_EQ(chmod(suite.Path("SUITE/PARTS/U1").c_str(), 01777), 0);
    }
    const auto before = suite.Files();
    const RunResult r = suite.Run(kReplace);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    struct stat st;
    ASSERT_EQ(lstat(suite.Path(rel).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(suite.File(rel).substr(0, 14), "obj suf U101 {");
    const auto after = suite.Files();
    EXPECT_EQ(after.at("DOTFILES/U101.SUF"), before.at("DOTFILES/U101.SUF"));
    EXPECT_EQ(after.count("DOTFILES/MISSING.SUF"), 0u);
    ExpectNoWorkFiles(after);
  }
}

// A linked file that would be refused in the suite is refused through its
// link: the target's message on standard output, one line on standard
// error, nothing changed. As user 65534, whose library this is, a link
// into a folder of root's; as root, a linked file without a write bit.
TEST(Links, ALinkedFileThatCannotBeReplacedIsRefused) {
  struct Case {
    const char* what;
    int parts;
    std::vector<std::string> args;
    const char* rel;
    const char* file;
    bool as_nobody;
    std::string message;
  } cases[] = {
      {"a shape file linked into a folder 65534 may not write", 3, kReplace, "SUITE/PARTS/U1/U101.SUF",
       "DOTFILES/U101.SUF", true, Out("形状ファイル 'C:\\SUITE\\PARTS\\U1\\U101.SUF' を書き込めません。\n")},
      {"the settings file linked into a folder 65534 may not write", 16, kAdd, "SUITE/KEMUL1.INI",
       "DOTFILES/kemul1.ini", true, Out("設定ファイル 'C:\\SUITE\\KEMUL1.INI' を書き込めません。\n")},
      {"a catalog list image linked to a file with no write bit, as root", 3, kReplace, "SUITE/CATALOG/U1.BMP",
       "DOTFILES/U1.BMP", false, Out("カタログ一覧画像データ'C:\\SUITE\\CATALOG\\U1.BMP'が書き込めません\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Library suite(c.parts);
    suite.Link(c.rel, c.file, suite.Path(c.file));
    if (c.as_nobody) {
      for (const auto& [rel, _] : suite.Files())
        if (rel.rfind("DOTFILES", 0) != 0) {
          ASSERT_EQ(lchown(suite.Path(rel).c_str(), 65534, 65534), 0) << rel;
        }
      ASSERT_EQ(chown(suite.Path(c.file).c_str(), 65534, 65534), 0);
      ASSERT_EQ(chmod(suite.Path(c.file).c_str(), 0666), 0);
    } else {
      ASSERT_EQ(chmod(suite.Path(c.file).c_str(), 0444), 0);
    }
    const auto before = suite.Files();
    const RunResult r = suite.Run(c.args, c.as_nobody);
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.out.size(), c.message.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.message.size()), c.message) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("lombarix: ", 0), 0u) << r.err;
    const auto after = suite.Files();
    EXPECT_EQ(after.at(c.rel), before.at(c.rel));
    EXPECT_EQ(after.at(c.file), before.at(c.file));
    EXPECT_EQ(after.at("SUITE/KEMUL1.INI"), before.at("SUITE/KEMUL1.INI"));
    EXPECT_EQ(after.at("SUITE/KEMUL1.BAK"), before.at("SUITE/KEMUL1.BAK"));
    ExpectNoWorkFiles(after);
  }
}

// Root in a library of user 65534's follows that user's link only to a file
// of theirs in a folder of theirs: a link to a file of root's (as a link to
// a system file would be) is refused with the target's message, and
// nothing changes.
TEST(Links, ALinkOfTheLibraryOwnerLeadsOnlyToTheirFiles) {
  for (const bool theirs : {true, false}) {
    SCOPED_TRACE(theirs ? "a link to the owner's own file" : "a link to a file of root's");
    Library suite;
    const std::string rel = "SUITE/PARTS/U1/U101.SUF";
    suite.Link(rel, "DOTFILES/U101.SUF", suite.Path("DOTFILES/U101.SUF"));
    for (const auto& [path, _] : suite.Files())
      if (theirs || path.rfind("DOTFILES", 0) != 0) {
        ASSERT_EQ(lchown(suite.Path(path).c_str(), 65534, 65534), 0) << path;
      }
    const auto before = suite.Files();
    const RunResult r = suite.Run(kReplace);
    const auto after = suite.Files();
    EXPECT_EQ(after.at(rel), before.at(rel)) << "the link is kept";
    ExpectNoWorkFiles(after);
    if (theirs) {
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(suite.File("DOTFILES/U101.SUF").substr(0, 14), "obj suf U101 {");
      EXPECT_EQ(after.at("DOTFILES/U101.SUF").substr(0, 18), before.at("DOTFILES/U101.SUF").substr(0, 18))
          << "its bits and owners stay";
      continue;
    }
    EXPECT_EQ(r.status, 1);
    const std::string message = Out("形状ファイル 'C:\\SUITE\\PARTS\\U1\\U101.SUF' を書き込めません。\n");
    ASSERT_GE(r.out.size(), message.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message);
    EXPECT_EQ(r.err,
              "lombarix: " + suite.Path("DOTFILES/U101.SUF") +
                  ": named by a link of another user's, yet not their file in a folder of theirs; run as them\n");
    EXPECT_TRUE(after == before);
  }
}

// ---- Access lists and attributes ----------------------------------------------

// The access ACL as getfacl shows it, and every extended attribute as
// getfattr dumps it (the ACL's raw bytes among them).
std::string Attributes(Library& suite, const std::string& rel) {
  const RunResult acl = RunProgram("getfacl", {"getfacl", "-p", rel}, {}, suite.Path(""));
  const RunResult all = RunProgram("getfattr", {"getfattr", "-d", "-m", "-", "-e", "hex", rel}, {}, suite.Path(""));
  EXPECT_EQ(acl.status, 0) << acl.err;
  return acl.out + all.out;
}

// Replaced files keep an access ACL with a named user and a mask, and a
// user attribute, byte for byte: shape files and the sheet in mode 2, the
// settings file and its backup in a run that opens a category. A file
// without an ACL in a folder whose default ACL would give new files one
// stays without.
TEST(Attributes, ReplacedFilesKeepTheirAclAndUserAttributes) {
  {
    // The file system of the scratch folders must hold both kinds.
    TempDir probe;
    WriteFile(probe / "f", "x");
    if (setxattr((probe / "f").c_str(), "user.probe", "1", 1, 0) != 0)
      GTEST_SKIP() << "the scratch folder's file system has no user attributes: " << std::strerror(errno);
    const RunResult acl = RunProgram("setfacl", {"setfacl", "-m", "u:65534:r", probe / "f"});
    if (acl.status != 0 && acl.err.find("not supported") != std::string::npos)
      GTEST_SKIP() << "the scratch folder's file system has no access ACLs: " << acl.err;
  }
  struct Case {
    const char* what;
    int parts;
    std::vector<std::string> args;
    std::vector<std::string> rels;
  } cases[] = {
      {"mode 2", 3, kReplace, {"SUITE/PARTS/U1/U101.SUF", "SUITE/SPARTS/U1/U101.SUF", "SUITE/CATALOG/U1.BMP"}},
      {"a run that opens a category", 16, kAdd, {"SUITE/KEMUL1.INI"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Library suite(c.parts);
    std::map<std::string, std::string> before;
    for (const std::string& rel : c.rels) {
      suite.Tool("setfacl", {"-m", "u:65534:rw,g::r,m::rw,o::-", rel});
      suite.Tool("setfattr", {"-n", "user.origin", "-v", "0x00ff0a" + std::to_string(rel.size()), rel});
      before[rel] = Attributes(suite, rel);
    }
    const std::string ini = suite.File("SUITE/KEMUL1.INI");
    const RunResult r = suite.Run(c.args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string& rel : c.rels) EXPECT_EQ(Attributes(suite, rel), before[rel]) << rel;
    if (c.parts == 16) {
      EXPECT_EQ(suite.File("SUITE/KEMUL1.BAK"), ini);
      std::string bak = Attributes(suite, "SUITE/KEMUL1.BAK");
      for (std::size_t at; (at = bak.find("KEMUL1.BAK")) != std::string::npos;) bak.replace(at, 10, "KEMUL1.INI");
      EXPECT_EQ(bak, before["SUITE/KEMUL1.INI"]) << "the backup takes the settings file's ACL and attributes";
    } else {
      EXPECT_EQ(suite.File("SUITE/PARTS/U1/U101.SUF").substr(0, 14), "obj suf U101 {");
    }
  }
  {
    // User attributes need the write bit to be set: the new file gets its
    // bits only after them.
    SCOPED_TRACE("a read-only settings file of user 65534's, run as that user");
    Library suite(16);
    for (const auto& [rel, _] : suite.Files()) ASSERT_EQ(lchown(suite.Path(rel).c_str(), 65534, 65534), 0) << rel;
    suite.Tool("setfacl", {"-m", "u:0:rw", "SUITE/KEMUL1.INI"});
    suite.Tool("setfattr", {"-n", "user.origin", "-v", "dotfiles", "SUITE/KEMUL1.INI"});
    ASSERT_EQ(chmod(suite.Path("SUITE/KEMUL1.INI").c_str(), 0444), 0);  // the mask as well
    const std::string before = Attributes(suite, "SUITE/KEMUL1.INI");
    const RunResult r = suite.Run(kAdd, true);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Attributes(suite, "SUITE/KEMUL1.INI"), before);
    EXPECT_NE(suite.File("SUITE/KEMUL1.INI").find(Cp("Menu3=ユーザ2,U2.BMP,U2\\U2")), std::string::npos);
  }
  {
    SCOPED_TRACE("a file without an ACL in a folder with a default ACL");
    Library suite;
    suite.Tool("setfacl", {"-d", "-m", "u:65534:rwx", "SUITE/PARTS/U1"});
    const std::string before = Attributes(suite, "SUITE/PARTS/U1/U101.SUF");
    ASSERT_EQ(suite.Run(kReplace).status, 0);
    EXPECT_EQ(Attributes(suite, "SUITE/PARTS/U1/U101.SUF"), before);
    EXPECT_EQ(suite.File("SUITE/PARTS/U1/U101.SUF").substr(0, 14), "obj suf U101 {");
  }
}

// An attribute that cannot be given to the new file stops the replacement:
// the file stays as it was, with its attribute, and the run says why.
TEST(Attributes, AnAttributeThatCannotBeCopiedStopsTheReplacement) {
  Library suite;
  suite.Tool("setfattr", {"-n", "user.origin", "-v", "kept", "SUITE/PARTS/U1/U101.SUF"});
  const auto before = suite.Files();
  const RunResult r = suite.RunTraced({"-e", "trace=fsetxattr", "-e", "inject=fsetxattr:error=ENOSPC"}, kReplace);
  EXPECT_EQ(r.status, 1);
  const std::string message = Out("形状ファイル 'C:\\SUITE\\PARTS\\U1\\U101.SUF' を書き込めません。\n");
  EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), message.size())), message) << r.out;
  EXPECT_NE(r.err.find("user.origin"), std::string::npos) << r.err;
  EXPECT_EQ(suite.Files(), before);
}

// ---- Root ------------------------------------------------------------------------

// Root in a library of user 65534's: the new folders and files of a run
// that opens a category take the owner and group of the folder they are
// made in (the catalog folder's group is 100); the files it replaces keep
// theirs.
TEST(Root, NewFilesAndFoldersTakeTheOwnersOfTheirFolder) {
  Library suite(16);
  ASSERT_EQ(unlink(suite.Path("SUITE/KEMUL1.BAK").c_str()), 0);  // the backup is new too
  for (const auto& [rel, _] : suite.Files()) ASSERT_EQ(lchown(suite.Path(rel).c_str(), 65534, 65534), 0) << rel;
  ASSERT_EQ(chown(suite.Path("SUITE/CATALOG").c_str(), 65534, 100), 0);
  const RunResult r = suite.Run(kAdd);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const struct {
    const char* rel;
    gid_t gid;
  } made[] = {{"SUITE/PARTS/U2", 65534},           {"SUITE/SPARTS/U2", 65534},    {"SUITE/PARTS/U2/U201.SUF", 65534},
              {"SUITE/SPARTS/U2/U201.SUF", 65534}, {"SUITE/CATALOG/U2.BMP", 100}, {"SUITE/KEMUL1.BAK", 65534},
              {"SUITE/KEMUL1.INI", 65534}};
  for (const auto& m : made) {
    struct stat st;
    ASSERT_EQ(lstat(suite.Path(m.rel).c_str(), &st), 0) << m.rel;
    EXPECT_EQ(st.st_uid, 65534u) << m.rel;
    EXPECT_EQ(st.st_gid, m.gid) << m.rel;
  }
  // The owner's next run into the new category succeeds.
  const RunResult next = suite.Run(kAdd, true);
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_NE(next.out.find("(U202)"), std::string::npos) << next.out;
}

// ---- Read-only -------------------------------------------------------------------

// A shape file or catalog list image with no write bit is read-only, for
// root as for anyone: refused with its message and a line that says why,
// left as it was; the files the run wrote before it stay written. The
// settings file is still updated when it is read-only, and stays so.
TEST(ReadOnly, FilesWithoutAWriteBitAreRefusedEvenForRoot) {
  struct Case {
    const char* rel;
    mode_t mode;
    std::string message;
    bool half;  // a shape file was written before: the part is half replaced
  } cases[] = {
      {"SUITE/PARTS/U1/U101.SUF", 0444, Out("形状ファイル 'C:\\SUITE\\PARTS\\U1\\U101.SUF' を書き込めません。\n"), false},
      {"SUITE/SPARTS/U1/U101.SUF", 0500, Out("形状ファイル 'C:\\SUITE\\SPARTS\\U1\\U101.SUF' を書き込めません。\n"), true},
      {"SUITE/CATALOG/U1.BMP", 0444, Out("カタログ一覧画像データ'C:\\SUITE\\CATALOG\\U1.BMP'が書き込めません\n"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    Library suite;
    ASSERT_EQ(chmod(suite.Path(c.rel).c_str(), c.mode), 0);
    const auto before = suite.Files();
    const RunResult r = suite.Run(kReplace);
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.out.size(), c.message.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.message.size()), c.message);
    EXPECT_EQ(r.err, "lombarix: " + suite.Path(c.rel) +
                         ": read-only (no write permission bit is set); make it writable (chmod u+w) to replace it" +
                         (c.half ? "; part U101 is half replaced: after fixing that, run the same command again" : "") +
                         "\n");
    const auto after = suite.Files();
    EXPECT_EQ(after.at(c.rel), before.at(c.rel));
    if (std::string(c.rel).find("CATALOG") != std::string::npos) {
      EXPECT_NE(after.at("SUITE/PARTS/U1/U101.SUF"), before.at("SUITE/PARTS/U1/U101.SUF")) << "written before";
    }
    ExpectNoWorkFiles(after);
  }
  {
    SCOPED_TRACE("a read-only settings file, as root");
    Library suite(16);
    ASSERT_EQ(chmod(suite.Path("SUITE/KEMUL1.INI").c_str(), 0444), 0);
    const std::string ini = suite.File("SUITE/KEMUL1.INI");
    const RunResult r = suite.Run(kAdd);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(suite.File("SUITE/KEMUL1.INI").find(Cp("Menu3=ユーザ2,U2.BMP,U2\\U2")), std::string::npos);
    EXPECT_EQ(suite.File("SUITE/KEMUL1.BAK"), ini);
    struct stat st;
    ASSERT_EQ(stat(suite.Path("SUITE/KEMUL1.INI").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
  }
}

}  // namespace
