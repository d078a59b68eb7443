/* The floor of a whole run: the crash-safe file work of replacing part U104
 * (slot 4 of category 1) and nothing else, for the whole-run benchmark
 * (bench/whole_run.sh). No path lookup, no text conversion, no colour
 * reduction: host paths as given, the picture's bytes copied into the cell.
 *
 *   lombarix_floor <suite folder> <shape file> <catalog image>
 *
 * The suite folder holds KEMUL1.INI, PARTS/U1, SPARTS/U1 and CATALOG/U1.BMP
 * (a 512 x 384 sheet at 8 bits). Exit status 1, with a line on standard
 * error, at the first failed system call. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static void Die(const char* what) {
  fprintf(stderr, "lombarix_floor: %s: %s\n", what, strerror(errno));
  exit(1);
}

/* The whole file at path into a new buffer; its size in *size. */
static unsigned char* ReadWhole(const char* path, size_t* size) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) Die(path);
  struct stat st;
  if (fstat(fd, &st) != 0) Die(path);
  unsigned char* data = malloc((size_t)st.st_size + 1);
  if (!data) Die("malloc");
  size_t got = 0;
  while (got < (size_t)st.st_size) {
    ssize_t n = read(fd, data + got, (size_t)st.st_size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Die(path);
    if (n == 0) break;
    got += (size_t)n;
  }
  if (close(fd) != 0) Die(path);
  *size = got;
  return data;
}

static void WriteAll(int fd, const void* data, size_t n, const char* path) {
  const unsigned char* p = data;
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) Die(path);
    p += w;
    n -= (size_t)w;
  }
}

static void SyncFolder(const char* folder) {
  int fd = open(folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) Die(folder);
  if (fsync(fd) != 0) Die(folder);
  if (close(fd) != 0) Die(folder);
}

/* Replaces folder/name by the bytes a[0..an) then b[0..bn): a new file
 * created exclusively, synced, renamed over the old one, the folder synced. */
static void Replace(const char* folder, const char* name, const void* a, size_t an, const void* b, size_t bn) {
  char fresh[4096], target[4096];
  snprintf(fresh, sizeof fresh, "%s/LBX%05d.TMP", folder, (int)(getpid() % 100000));
  snprintf(target, sizeof target, "%s/%s", folder, name);
  int fd = open(fresh, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) Die(fresh);
  WriteAll(fd, a, an, fresh);
  WriteAll(fd, b, bn, fresh);
  if (fsync(fd) != 0) Die(fresh);
  if (close(fd) != 0) Die(fresh);
  if (rename(fresh, target) != 0) Die(target);
  SyncFolder(folder);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: lombarix_floor <suite folder> <shape file> <catalog image>\n");
    return 1;
  }
  const char* suite = argv[1];
  char path[4096];
  size_t n;

  /* 1. The lock on the settings folder, held to the end of the process. */
  int lock = open(suite, O_RDONLY | O_DIRECTORY);
  if (lock < 0) Die(suite);
  if (flock(lock, LOCK_EX) != 0) Die(suite);

  /* 2. The settings file, read once. */
  snprintf(path, sizeof path, "%s/KEMUL1.INI", suite);
  free(ReadWhole(path, &n));

  /* 3. The catalog image: 128 x 96 x 3 bytes from its pixel offset on. */
  size_t imagesize;
  unsigned char* image = ReadWhole(argv[3], &imagesize);
  size_t pixels = imagesize >= 14 ? (size_t)image[10] | (size_t)image[11] << 8 : 0;
  if (imagesize < 14 || pixels + 128 * 96 * 3 > imagesize) {
    errno = EINVAL;
    Die(argv[3]);
  }

  /* 4. Both shape files: the header line for U104 in place of the first line. */
  size_t shapesize;
  unsigned char* shape = ReadWhole(argv[2], &shapesize);
  unsigned char* rest = memchr(shape, '\n', shapesize);
  rest = rest ? rest + 1 : shape + shapesize;
  static const char header[] = "obj suf U104 {\r\n";
  size_t restsize = shapesize - (size_t)(rest - shape);
  snprintf(path, sizeof path, "%s/PARTS/U1", suite);
  Replace(path, "U104.SUF", header, sizeof header - 1, rest, restsize);
  snprintf(path, sizeof path, "%s/SPARTS/U1", suite);
  Replace(path, "U104.SUF", header, sizeof header - 1, rest, restsize);

  /* 5. The sheet, read whole; slot 4 is the top right cell, rows stored
   *    bottom first; one byte of each picture pixel into the cell. */
  size_t sheetsize;
  snprintf(path, sizeof path, "%s/CATALOG/U1.BMP", suite);
  unsigned char* sheet = ReadWhole(path, &sheetsize);
  size_t begin = 1078 + 512 * 96 * 3 + 128 * 3;
  if (sheetsize < begin + 95 * 512 + 128) {
    errno = EINVAL;
    Die(path);
  }
  for (size_t row = 0; row < 96; ++row)
    for (size_t col = 0; col < 128; ++col) sheet[begin + row * 512 + col] = image[pixels + (row * 128 + col) * 3];

  /* 6. The sheet to a new file, synced, renamed over, the folder synced. */
  snprintf(path, sizeof path, "%s/CATALOG", suite);
  Replace(path, "U1.BMP", sheet, sheetsize, "", 0);

  free(sheet);
  free(shape);
  free(image);
  if (close(lock) != 0) Die(suite);
  return 0;
}
