/* The lean floor of a whole run, for the whole-run benchmark (bench/whole_run.sh):
 * the least file work that registers a part as the tool does and still keeps
 * every file old or new through a kill or a power cut, keeps a completed run
 * on the disk, and lets KEMUL1.INI name a category only once its files are
 * on the disk. It takes the tool's command line and writes the same files:
 *
 *   lombarix_floor <shape file> <catalog image> <suite folder> [<name>]
 *
 * Three arguments register a new part (into the last category's first free
 * slot, or into a new category when that one is full or there is none); a
 * fourth, such as U104, replaces that part. The run:
 *   1. locks the suite folder;
 *   2. reads the settings file and looks at every byte once, at memchr's
 *      speed, then the catalog image and the shape file;
 *   3. finds the slot (a new part) and makes the category folders;
 *   4. writes every new file beside its target, created exclusively, with
 *      its writeback started at once: both shape files, the sheet (a new
 *      category's written once, with its cell), the new settings file;
 *   5. syncs them all, renames the shape files and the sheet, and syncs
 *      each of their folders once, and the folders that hold new folders;
 *   6. when a category opens: KEMUL1.BAK as a hard link of the old settings
 *      file renamed over the backup, the new settings file renamed over
 *      KEMUL1.INI, the settings folder synced once.
 *
 * What the tool does beyond this (checks of odd inputs, DOS path mapping,
 * text conversion, leftovers of killed runs) the floor leaves out: it takes
 * the library the benchmark builds, whose directories are plain relative
 * names and whose texts are already CR LF (which it checks). Anything else ends the run with
 * exit status 1 and a line on standard error, as does a failed system call;
 * the new files written so far are removed first. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "bmp_layout.h"

enum { kMaxFresh = 4, kSheetSize = kBmpHeaderBytes + kBmpPaletteBytes + 512 * 384, kPictureSize = 128 * 96 * 3 };

/* A new file beside its target, until it is renamed over it. */
typedef struct {
  int folder; /* the folder it lies in */
  char name[64], target[64];
  int fd;   /* -1 once renamed over its target: no longer ours to remove */
  int last; /* renamed last of all, by the caller (the settings file) */
} Fresh;

static Fresh fresh[kMaxFresh];
static int nfresh;

/* Removes the new files not renamed yet, reports what failed, ends the run. */
static void Die(const char* what, const char* detail) {
  for (int i = 0; i < nfresh; ++i)
    if (fresh[i].fd != -1) unlinkat(fresh[i].folder, fresh[i].name, 0);
  fprintf(stderr, "lombarix_floor: %s: %s\n", what, detail ? detail : strerror(errno));
  exit(1);
}

/* snprintf into buf of size n, ending the run when it does not fit. */
__attribute__((format(printf, 3, 4))) static void Format(char* buf, size_t n, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int len = vsnprintf(buf, n, fmt, ap);
  va_end(ap);
  if (len < 0 || (size_t)len >= n) Die(fmt, "name too long");
}

/* The folder at path, open for the *at calls and its sync. */
static int OpenFolder(int at, const char* path) {
  int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Die(path, NULL);
  return fd;
}

/* The whole file name in folder at into a new buffer; its size in *size. */
static unsigned char* ReadWhole(int at, const char* name, size_t* size) {
  int fd = openat(at, name, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) Die(name, NULL);
  unsigned char* data = malloc((size_t)st.st_size + 1);
  if (!data) Die("malloc", NULL);
  size_t got = 0;
  while (got < (size_t)st.st_size) {
    ssize_t n = read(fd, data + got, (size_t)st.st_size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Die(name, NULL);
    if (n == 0) break;
    got += (size_t)n;
  }
  if (close(fd) != 0) Die(name, NULL);
  *size = got;
  return data;
}

/* The whole file name in folder at, mapped read-only: its bytes are read
 * where the page cache holds them, never copied. Its size in *size. */
static const unsigned char* MapWhole(int at, const char* name, size_t* size) {
  int fd = openat(at, name, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) Die(name, NULL);
  *size = (size_t)st.st_size;
  void* data = *size ? mmap(NULL, *size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : (void*)"";
  if (data == MAP_FAILED) Die(name, NULL);
  if (close(fd) != 0) Die(name, NULL);
  return data;
}

/* A new file beside target in folder, holding the n pieces of v, its
 * writeback started; synced and renamed later by CommitAll. */
static Fresh* WriteFresh(int folder, const char* target, struct iovec* v, int n) {
  Fresh* f = &fresh[nfresh];
  f->folder = folder;
  f->last = 0;
  Format(f->target, sizeof f->target, "%s", target);
  Format(f->name, sizeof f->name, "~FL%d-%d.TMP", (int)getpid(), nfresh);
  f->fd = openat(folder, f->name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (f->fd < 0) Die(f->name, NULL);
  ++nfresh;
  while (n > 0) {
    ssize_t w = writev(f->fd, v, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) Die(f->name, NULL);
    for (; n > 0 && (size_t)w >= v->iov_len; --n, ++v) w -= (ssize_t)v->iov_len;
    if (n > 0) v->iov_base = (char*)v->iov_base + w, v->iov_len -= (size_t)w;
  }
  if (sync_file_range(f->fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) Die(f->name, NULL);
  return f;
}

/* Syncs every new file, then renames each over its target but the one
 * kept for last. */
static void CommitAll(void) {
  for (int i = 0; i < nfresh; ++i)
    if (fsync(fresh[i].fd) != 0 || close(fresh[i].fd) != 0) Die(fresh[i].name, NULL);
  for (int i = 0; i < nfresh; ++i) {
    if (fresh[i].last) continue;
    if (renameat(fresh[i].folder, fresh[i].name, fresh[i].folder, fresh[i].target) != 0) Die(fresh[i].target, NULL);
    fresh[i].fd = -1;
  }
}

static void SyncFolder(int fd) {
  if (fsync(fd) != 0) Die("folder sync", NULL);
}

/* ---- The settings file ---------------------------------------------------- */

/* What the run needs of the settings file, as spans into its bytes. */
typedef struct {
  const char* dir[3]; /* CatalogDir, PartsDir, SimplePartsDir: values */
  size_t dirlen[3];
  long items;         /* MenuItems, -1 while not found */
  size_t count_begin; /* the MenuItems line, line end included */
  size_t count_end;
  const char* last; /* the value of Menu<MenuItems> */
  size_t lastlen;
  size_t last_end; /* just past the line end of that entry */
} Settings;

static int IsBlank(unsigned char c) { return c >= 1 && c <= 32; }

/* 1 when line [p, e) holds key (k bytes) directly followed by "="; its value, blank
 * bytes trimmed at the end, in *value and *len. */
static int KeyValue(const char* p, const char* e, const char* key, size_t k, const char** value, size_t* len) {
  if ((size_t)(e - p) <= k || p[k] != '=' || p[k - 1] != key[k - 1] || memcmp(p, key, k) != 0) return 0;
  const char* v = p + k + 1;
  while (e > v && IsBlank((unsigned char)e[-1])) --e;
  *value = v;
  *len = (size_t)(e - v);
  return 1;
}

/* One pass over the settings file's lines, found by memchr: the section
 * lines, the three directories, MenuItems and the entry it names. */
static void ScanSettings(const char* data, size_t n, Settings* s) {
  static const char* const kDirKeys[3] = {"CatalogDir", "PartsDir", "SimplePartsDir"};
  char lastkey[32] = "";
  size_t lastlen = 0;
  int section = 0; /* 1: [KEMU-L1], 2: [RudirOdiverezi] */
  memset(s, 0, sizeof *s);
  s->items = -1;
  for (const char* p = data; p < data + n;) {
    const char* nl = memchr(p, '\n', (size_t)(data + n - p));
    const char* e = nl ? nl + 1 : data + n;
    const char* v;
    size_t len;
    if (*p == '[') {
      section = (e - p >= 9 && memcmp(p, "[KEMU-L1]", 9) == 0)            ? 1
                : (e - p >= 16 && memcmp(p, "[RudirOdiverezi]", 16) == 0) ? 2
                                                                          : 0;
    } else if (section == 1) {
      for (int i = 0; i < 3; ++i)
        if (!s->dir[i] && KeyValue(p, e, kDirKeys[i], strlen(kDirKeys[i]), &v, &len)) s->dir[i] = v, s->dirlen[i] = len;
    } else if (section == 2 && *p == 'M') {
      if (s->items < 0 && KeyValue(p, e, "MenuItems", 9, &v, &len)) {
        s->items = strtol(v, NULL, 10);
        s->count_begin = (size_t)(p - data);
        s->count_end = (size_t)(e - data);
        Format(lastkey, sizeof lastkey, "Menu%ld", s->items);
        lastlen = strlen(lastkey);
      } else if (lastkey[0] && !s->last && KeyValue(p, e, lastkey, lastlen, &v, &len)) {
        if (!nl) Die("settings file", "the last menu entry has no line end");
        s->last = v, s->lastlen = len, s->last_end = (size_t)(e - data);
      }
    }
    p = e;
  }
  for (int i = 0; i < 3; ++i)
    if (!s->dir[i]) Die(kDirKeys[i], "not in [KEMU-L1]");
}

/* The folder a directory value names, relative to the suite folder, with
 * DOS separators turned and the trailing ones dropped. */
static int LibraryFolder(int suite, const char* value, size_t len) {
  char path[256];
  if (len >= sizeof path || (len > 0 && value[0] == '\\') || (len > 1 && value[1] == ':'))
    Die("settings file", "the floor takes relative directories only");
  for (size_t i = 0; i < len; ++i) path[i] = value[i] == '\\' ? '/' : value[i];
  while (len > 0 && path[len - 1] == '/') --len;
  path[len] = '\0';
  return OpenFolder(suite, len ? path : ".");
}

/* ---- The bitmaps ---------------------------------------------------------- */

/* Header field f of d, little-endian. */
static unsigned long Field(const unsigned char* d, enum BmpField f) {
  unsigned long v = 0;
  for (int i = kBmpLayout[f].size - 1; i >= 0; --i) v = v << 8 | d[kBmpLayout[f].offset + i];
  return v;
}
/* Sets header field f of d to v. */
static void PutField(unsigned char* d, enum BmpField f, unsigned long v) {
  for (int i = 0; i < kBmpLayout[f].size; ++i) d[kBmpLayout[f].offset + i] = (unsigned char)(v >> (8 * i));
}

/* The offset past the info header when the file's header is x by y at
 * bits with no compression, else 0. */
static size_t HeaderSize(const unsigned char* d, size_t n, long x, long y, int bits) {
  if (n < (size_t)kBmpLayout[kBiSizeImage].offset || (long)Field(d, kBiWidth) != x || (long)Field(d, kBiHeight) != y ||
      (int)Field(d, kBiBitCount) != bits || Field(d, kBiCompression) != 0)
    return 0;
  return (kBmpFileHeaderBytes + Field(d, kBiSize)) & 0xFFFF;
}

/* A blank 512 x 384 sheet at 8 bits with the cube palette, into sheet,
 * which holds zeros. */
static void BlankSheet(unsigned char* sheet) {
  PutField(sheet, kBfType, 'B' | 'M' << 8);
  PutField(sheet, kBfSize, kSheetSize);
  PutField(sheet, kBfOffBits, kBmpHeaderBytes + kBmpPaletteBytes);
  PutField(sheet, kBiSize, kBmpInfoHeaderBytes);
  PutField(sheet, kBiWidth, 512);
  PutField(sheet, kBiHeight, 384);
  PutField(sheet, kBiPlanes, 1);
  PutField(sheet, kBiBitCount, 8);
  PutField(sheet, kBiSizeImage, 512 * 384);
  PutField(sheet, kBiXPelsPerMeter, kBmpDotsPerMeter);
  PutField(sheet, kBiYPelsPerMeter, kBmpDotsPerMeter);
  unsigned char* p = sheet + kBmpHeaderBytes;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b, p += 4)
        p[0] = (unsigned char)(51 * b), p[1] = (unsigned char)(51 * g), p[2] = (unsigned char)(51 * r);
}

/* One channel of a pixel: its level, its carry passed on in *e, and the
 * remainder shared into the next row's cells next[0] (this column) and
 * next[1] (the column to its left). */
static int Level(int byte, int* e, unsigned char cur, unsigned char* next) {
  int v = byte + *e + cur, q = v / 32, rem = v % 32;
  *e = (3 * rem + 4) / 8;
  next[0] = (unsigned char)(next[0] + *e);
  next[1] = (unsigned char)(next[1] + rem - 2 * *e);
  return q - 1 < 0 ? 0 : q - 1 > 5 ? 5 : q - 1;
}

/* The picture (96 stored rows of 128 blue, green, red pixels) reduced to
 * cube palette indices by error diffusion, into the 96 rows of 128 bytes
 * of cell. The error rows are indexed so
 * that column j reads cell 129 - j and adds into cells 129 - j and 130 - j. */
static void Reduce(const unsigned char* px, unsigned char* out) { /* out: the cell */
  unsigned char err[2][3][132];
  memset(err, 0, sizeof err);
  for (int row = 0; row < 96; ++row, out += 128) {
    unsigned char(*cur)[132] = err[(row + 1) % 2], (*next)[132] = err[row % 2];
    memset(next, 0, sizeof err[0]);
    int eb = 0, eg = 0, er = 0;
    for (int j = 0; j < 128; ++j, px += 3) {
      int c = 129 - j;
      int b = Level(px[0], &eb, cur[2][c], &next[2][c]);
      int g = Level(px[1], &eg, cur[1][c], &next[1][c]);
      int r = Level(px[2], &er, cur[0][c], &next[0][c]);
      out[j] = (unsigned char)(r * 36 + g * 6 + b);
    }
  }
}

/* The new sheet as pieces into v (193 of them): the bytes of the old one
 * (or the blank) with the 96 rows of cell slot (1 to 16) from cell. */
static int SheetPieces(const unsigned char* sheet, size_t size, const unsigned char* cell, int slot, struct iovec* v) {
  size_t header = HeaderSize(sheet, size, 512, 384, 8);
  if (!header) Die("catalog list image", "not a 512x384 8-bit BMP");
  size_t x = (size_t)(slot - 1) % 4, y = (size_t)(slot - 1) / 4;
  size_t begin = header + 1024 + 512 * 96 * (3 - y) + 128 * x;
  if (begin + 95 * 512 + 128 > size) Die("catalog list image", "too short");
  int n = 0;
  v[n++] = (struct iovec){(void*)sheet, begin};
  for (size_t k = 0; k < 96; ++k) {
    size_t from = begin + 512 * k + 128, to = k < 95 ? from + 384 : size;
    v[n++] = (struct iovec){(void*)(cell + 128 * k), 128};
    v[n++] = (struct iovec){(void*)(sheet + from), to - from};
  }
  return n;
}

/* ---- The run -------------------------------------------------------------- */

/* 1 when the n bytes at p are CR LF text the tool copies as it is: no lone
 * CR or LF, no end-of-file byte (0x1A). */
static int CrLfText(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] == 0x1A || (p[i] == '\r' && (i + 1 == n || p[i + 1] != '\n')) ||
        (p[i] == '\n' && (i == 0 || p[i - 1] != '\r')))
      return 0;
  return 1;
}

/* The shape file with the header line naming objname in place of its first
 * line: the header into head, the rest as a span of shape. */
static void ShapeCopy(const unsigned char* shape, size_t n, const char* objname, char* head, size_t headsize,
                      struct iovec* v) {
  const unsigned char* nl = memchr(shape, '\n', n);
  const unsigned char* rest = nl ? nl + 1 : shape + n;
  if (rest - shape > 256) Die("shape file", "a first line above 255 bytes");
  const unsigned char* end = rest;
  while (end > shape && IsBlank(end[-1])) --end;
  Format(head, headsize, "obj suf %s%s\r\n", objname, end > shape && end[-1] == '{' ? " {" : "");
  v[0].iov_base = head, v[0].iov_len = strlen(head);
  v[1].iov_base = (void*)rest, v[1].iov_len = (size_t)(shape + n - rest);
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: lombarix_floor <shape file> <catalog image> <suite folder> [<name>]\n");
    return 1;
  }
  const char* name = argc == 5 ? argv[4] : NULL;

  /* 1. The lock on the suite folder, held to the end of the process. */
  int suite = OpenFolder(AT_FDCWD, argv[3]);
  if (flock(suite, LOCK_EX) != 0) Die(argv[3], NULL);

  /* 2. The settings file in one pass, the catalog image, the shape file. */
  size_t inisize, imagesize, shapesize;
  const char* ini = (const char*)MapWhole(suite, "KEMUL1.INI", &inisize);
  Settings s;
  ScanSettings(ini, inisize, &s);
  unsigned char* image = ReadWhole(AT_FDCWD, argv[2], &imagesize);
  size_t pixels = HeaderSize(image, imagesize, 128, 96, 24);
  if (!pixels || pixels + kPictureSize > imagesize) Die(argv[2], "not a 128x96 24-bit BMP");
  unsigned char* shape = ReadWhole(AT_FDCWD, argv[1], &shapesize);
  if (!CrLfText(shape, shapesize)) Die(argv[1], "the floor copies CR LF text only");
  int catalog = LibraryFolder(suite, s.dir[0], s.dirlen[0]);
  int parts = LibraryFolder(suite, s.dir[1], s.dirlen[1]);
  int sparts = LibraryFolder(suite, s.dir[2], s.dirlen[2]);

  /* 3. The category and slot: from the name, or the last menu entry and
   *    the first missing shape file; a full category opens the next one. */
  char cat[32], objname[32], path[96];
  int category = 1, slot = 1, opens = 0;
  if (name) {
    Format(cat, sizeof cat, "%.2s", name);
    slot = atoi(name + 2);
    Format(objname, sizeof objname, "%s", name);
  } else {
    static const char kUser[] = "\x83\x86\x81\x5b\x83\x55";
    if (!s.last) Die("settings file", "no MenuItems or no last menu entry in [RudirOdiverezi]");
    if (s.lastlen > 6 && memcmp(s.last, kUser, 6) == 0 && s.last[6] >= '0' && s.last[6] <= '9') {
      category = atoi(s.last + 6);
      for (slot = 1; slot <= 16; ++slot) {
        Format(path, sizeof path, "U%d/U%d%02d.SUF", category, category, slot);
        if (faccessat(parts, path, F_OK, 0) != 0) break;
      }
      if (slot > 16) ++category, slot = 1, opens = 1;
    } else {
      opens = 1;
    }
    Format(cat, sizeof cat, "U%d", category);
    Format(objname, sizeof objname, "U%d%02d", category, slot);
    if (mkdirat(parts, cat, 0777) != 0 && errno != EEXIST) Die(cat, NULL);
    if (mkdirat(sparts, cat, 0777) != 0 && errno != EEXIST) Die(cat, NULL);
  }
  if (slot < 1 || slot > 16) Die(objname, "no such slot");
  int partsdir = OpenFolder(parts, cat), spartsdir = OpenFolder(sparts, cat);

  /* 4. The new files beside their targets: both shape files, the sheet
   *    with its cell painted (a new category's drawn blank in memory), and
   *    when a category opens, the settings file with its menu entry. */
  char head[64], file[64];
  struct iovec v[5];
  ShapeCopy(shape, shapesize, objname, head, sizeof head, v);
  Format(file, sizeof file, "%s.SUF", objname);
  WriteFresh(partsdir, file, v, 2);
  ShapeCopy(shape, shapesize, objname, head, sizeof head, v);
  WriteFresh(spartsdir, file, v, 2);

  const unsigned char* sheet;
  size_t sheetsize = kSheetSize;
  static unsigned char cell[96 * 128];
  struct iovec pieces[193];
  Format(file, sizeof file, "%s.BMP", cat);
  if (name || faccessat(catalog, file, F_OK, 0) == 0) { /* a replacement needs the sheet */
    sheet = MapWhole(catalog, file, &sheetsize);
  } else {
    unsigned char* blank = calloc(1, kSheetSize); /* fresh pages: only the header's are written */
    if (!blank) Die("malloc", NULL);
    BlankSheet(blank);
    sheet = blank;
  }
  Reduce(image + pixels, cell);
  WriteFresh(catalog, file, pieces, SheetPieces(sheet, sheetsize, cell, slot, pieces));

  char count[32], entry[96];
  Fresh* settings = NULL;
  if (opens) {
    if (s.count_end > s.last_end) Die("settings file", "the floor wants MenuItems before the last entry");
    Format(count, sizeof count, "MenuItems=%ld\r\n", s.items + 1);
    Format(entry, sizeof entry, "Menu%ld=\x83\x86\x81\x5b\x83\x55%d,U%d.BMP,U%d\\U%d\r\n", s.items + 1, category,
           category, category, category);
    v[0] = (struct iovec){(void*)ini, s.count_begin};
    v[1] = (struct iovec){count, strlen(count)};
    v[2] = (struct iovec){(void*)(ini + s.count_end), s.last_end - s.count_end};
    v[3] = (struct iovec){entry, strlen(entry)};
    v[4] = (struct iovec){(void*)(ini + s.last_end), inisize - s.last_end};
    settings = WriteFresh(suite, "KEMUL1.INI", v, 5);
    settings->last = 1;
  }

  /* 5. All synced, the shape files and the sheet renamed, each folder
   *    synced once, and the folders that hold a new folder. */
  CommitAll();
  SyncFolder(partsdir);
  SyncFolder(spartsdir);
  SyncFolder(catalog);
  if (opens) {
    SyncFolder(parts);
    SyncFolder(sparts);
  }

  /* 6. A new category enters the menu: the backup, then the settings. */
  if (settings) {
    char bak[64];
    Format(bak, sizeof bak, "~FL%d-bak.TMP", (int)getpid());
    if (linkat(suite, "KEMUL1.INI", suite, bak, 0) != 0) Die(bak, NULL);
    if (renameat(suite, bak, suite, "KEMUL1.BAK") != 0) Die("KEMUL1.BAK", NULL);
    if (renameat(suite, settings->name, suite, "KEMUL1.INI") != 0) Die("KEMUL1.INI", NULL);
    settings->fd = -1;
    SyncFolder(suite);
  }
  return 0;
}
