/* The start of the one-file setup program: a small program that needs nothing but the C library,
 * followed in the same file by a compressed archive of the real program with its libraries.
 *
 *   [this program][payload: xz-compressed ustar archive][trailer: 64 bytes]
 *
 * The trailer (at the very end of the file) holds the magic "TERVIK-ONEFILE-1", the payload's
 * offset and size (little-endian 64-bit) and the payload's BLAKE2b-256 hash. The archive is
 * unpacked once per build into a private folder of the user's cache,
 *   $XDG_CACHE_HOME/tervik/setup-<first 24 hex digits of the hash>   (else ~/.cache/tervik/...)
 * (0700, the user's; a temporary folder of the user's when the cache cannot be used), and the
 * program in it is started in place of this one with the same arguments. Later starts reuse the
 * folder after a cheap check (owner and mode of the folder, and of every file its MANIFEST
 * names, with their sizes); a folder that fails it is unpacked anew. The payload is hashed while
 * it is unpacked and nothing is used unless the hash matches. Folders of other builds are
 * removed unless a running program still holds them (each start keeps a shared lock on its
 * folder for as long as the program runs).
 *
 * The started program finds the file it came from in TERVIK_SETUP_FILE (this file's path) and
 * can check it: the file's trailer names the folder it runs from.
 *
 * Exit status when the program cannot be started: 127, with the reason on standard error. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>
#include <lzma.h>

#define TRAILER_SIZE 64
#define MAGIC "TERVIK-ONEFILE-1"
#define KEY_DIGITS 24
#define PROGRAM "Install"

static char gUnpacking[PATH_MAX]; /* a folder being unpacked, removed when the start fails */
static void RemoveTree(const char* Path);

static void Fail(const char* Format, ...) {
  if (gUnpacking[0]) RemoveTree(gUnpacking);
  va_list args;
  va_start(args, Format);
  fputs("Install: ", stderr);
  vfprintf(stderr, Format, args);
  fputc('\n', stderr);
  va_end(args);
  exit(127);
}

/* snprintf for paths: a path that does not fit is an error, never a shorter path. */
static void PathF(char* Out, size_t Size, const char* Format, ...) {
  va_list args;
  va_start(args, Format);
  const int n = vsnprintf(Out, Size, Format, args);
  va_end(args);
  if (n < 0 || (size_t)n >= Size) Fail("a path is too long");
}

static uint64_t Le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

struct Trailer {
  uint64_t offset, size;
  unsigned char hash[32];
  char key[KEY_DIGITS + 1];
};

static int ReadTrailer(int Fd, struct Trailer* T) {
  struct stat st;
  unsigned char raw[TRAILER_SIZE];
  if (fstat(Fd, &st) != 0 || st.st_size < TRAILER_SIZE) return 0;
  if (pread(Fd, raw, sizeof raw, st.st_size - TRAILER_SIZE) != TRAILER_SIZE) return 0;
  if (memcmp(raw, MAGIC, 16) != 0) return 0;
  T->offset = Le64(raw + 16);
  T->size = Le64(raw + 24);
  memcpy(T->hash, raw + 32, 32);
  if (T->offset > (uint64_t)st.st_size || T->size > (uint64_t)st.st_size - T->offset) return 0;
  for (int i = 0; i < KEY_DIGITS / 2; ++i) sprintf(T->key + 2 * i, "%02x", T->hash[i]);
  return 1;
}

/* A folder of ours: a real folder (not a link), owned by us, nobody else may enter it. */
static int OwnPrivateFolder(const char* Path) {
  struct stat st;
  return lstat(Path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

/* Path made (0700) when missing, and ours afterwards. */
static int MakePrivateFolder(const char* Path) {
  if (mkdir(Path, 0700) != 0 && errno != EEXIST) return 0;
  struct stat st;
  if (lstat(Path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & 077) != 0)
    chmod(Path, 0700);
  return OwnPrivateFolder(Path);
}

/* The cache's root for setup folders, in Out (PATH_MAX); 0 when none can be used. */
static int CacheRoot(char* Out) {
  const char* cache = getenv("XDG_CACHE_HOME");
  const char* home = getenv("HOME");
  char base[PATH_MAX];
  if (cache && cache[0] == '/')
    PathF(base, sizeof base, "%s", cache);
  else if (home && home[0] == '/')
    PathF(base, sizeof base, "%s/.cache", home);
  else
    base[0] = 0;
  if (base[0]) {
    mkdir(base, 0700); /* the cache itself may be shared with others' files; only ours is checked */
    PathF(Out, PATH_MAX, "%s/tervik", base);
    if (MakePrivateFolder(Out)) return 1;
  }
  const char* tmp = getenv("TMPDIR");
  PathF(Out, PATH_MAX, "%s/tervik-setup-%u", tmp && tmp[0] == '/' ? tmp : "/tmp",
           (unsigned)geteuid());
  return MakePrivateFolder(Out);
}

/* --- The check of an unpacked folder --------------------------------------------------------- */

/* MANIFEST: the first line is the whole hash in hex; then one line per file: "SIZE MODE PATH". */
static int FolderIsIntact(const char* Folder, const struct Trailer* T) {
  if (!OwnPrivateFolder(Folder)) return 0;
  char path[PATH_MAX];
  PathF(path, sizeof path, "%s/MANIFEST", Folder);
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  FILE* in = fdopen(fd, "r");
  if (!in) {
    close(fd);
    return 0;
  }
  int ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 022) == 0;
  char line[PATH_MAX + 64], hex[65];
  for (int i = 0; i < 32; ++i) sprintf(hex + 2 * i, "%02x", T->hash[i]);
  ok = ok && fgets(line, sizeof line, in) && strncmp(line, hex, 64) == 0 && line[64] == '\n';
  int files = 0;
  while (ok && fgets(line, sizeof line, in)) {
    unsigned long long size = 0;
    unsigned mode = 0;
    int used = 0;
    if (sscanf(line, "%llu %o %n", &size, &mode, &used) != 2 || used <= 0) {
      ok = 0;
      break;
    }
    char* name = line + used;
    name[strcspn(name, "\n")] = 0;
    PathF(path, sizeof path, "%s/%s", Folder, name);
    ok = lstat(path, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 022) == 0 &&
         (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (unsigned long long)st.st_size == size &&
                                  (st.st_mode & 07777) == mode));
    ++files;
  }
  fclose(in);
  return ok && files > 0;
}

/* --- Unpacking --------------------------------------------------------------------------------- */

struct Unpack {
  const char* folder;
  FILE* manifest;
  unsigned char header[512];
  size_t headerFill;
  uint64_t left; /* bytes of the current file still to come */
  uint64_t pad;  /* padding after it */
  int out;       /* the current file, or -1 */
  int ended;
  int* written;  /* the files completed, open, on their way to the disk (see Settle) */
  size_t writtenCount, writtenSize;
};

static void Settle(struct Unpack* U);

/* A completed file goes to the disk while the rest is unpacked (settled in batches, so the open
 * files stay few). */
static void Completed(struct Unpack* U) {
  if (U->writtenCount == 256) Settle(U);
  sync_file_range(U->out, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (U->writtenCount == U->writtenSize) {
    U->writtenSize = U->writtenSize ? 2 * U->writtenSize : 64;
    U->written = realloc(U->written, U->writtenSize * sizeof *U->written);
    if (!U->written) Fail("out of memory");
  }
  U->written[U->writtenCount++] = U->out;
  U->out = -1;
}

/* Every file on the disk before the folder is put in place (a crash cannot leave a folder whose
 * files have their sizes but not their contents), and out of the page cache: the program then
 * maps only the parts it uses, as it does with the system's libraries, instead of finding every
 * page of every file at hand (which added about 4 % to its resident memory at later starts). */
static void Settle(struct Unpack* U) {
  for (size_t i = 0; i < U->writtenCount; ++i) {
    if (fdatasync(U->written[i]) != 0) Fail("cannot write the program: %s", strerror(errno));
    posix_fadvise(U->written[i], 0, 0, POSIX_FADV_DONTNEED);
    if (close(U->written[i]) != 0) Fail("cannot write the program: %s", strerror(errno));
  }
  free(U->written);
  U->written = NULL;
  U->writtenCount = U->writtenSize = 0;
}

static uint64_t Octal(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n && p[i] >= '0' && p[i] <= '7'; ++i) v = v * 8 + (p[i] - '0');
  return v;
}

/* A name inside the folder: relative, without "." or ".." parts. */
static int SafeName(const char* Name) {
  if (!Name[0] || Name[0] == '/') return 0;
  const char* p = Name;
  while (*p) {
    const char* e = strchr(p, '/');
    size_t n = e ? (size_t)(e - p) : strlen(p);
    if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return 0;
    p += n;
    if (*p == '/') ++p;
  }
  return 1;
}

static void Entry(struct Unpack* U) {
  const unsigned char* h = U->header;
  int empty = 1;
  for (int i = 0; i < 512; ++i) empty &= h[i] == 0;
  if (empty) {
    U->ended = 1;
    return;
  }
  char name[256 + 2];
  if (memcmp(h + 257, "ustar", 5) != 0) Fail("the program's archive is damaged");
  name[0] = 0;
  if (h[345]) snprintf(name, sizeof name, "%.155s/", (const char*)h + 345);
  strncat(name, (const char*)h + 0, 100);
  while (strncmp(name, "./", 2) == 0) memmove(name, name + 2, strlen(name) - 1);
  size_t len = strlen(name);
  while (len > 0 && name[len - 1] == '/') name[--len] = 0;
  const uint64_t size = Octal(h + 124, 12);
  const unsigned mode = (unsigned)Octal(h + 100, 8) & 0755;
  const char type = (char)h[156];
  if (len == 0 && type == '5') return; /* the archive's top folder */
  if (!SafeName(name)) Fail("the program's archive names a file outside its folder");
  char path[PATH_MAX];
  PathF(path, sizeof path, "%s/%s", U->folder, name);
  if (type == '5') {
    if (mkdir(path, 0700) != 0 && errno != EEXIST) Fail("cannot make %s: %s", path, strerror(errno));
    fprintf(U->manifest, "0 0 %s\n", name);
  } else if (type == '0' || type == 0) {
    U->out = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (U->out < 0) Fail("cannot write %s: %s", path, strerror(errno));
    fchmod(U->out, mode);
    fprintf(U->manifest, "%llu %o %s\n", (unsigned long long)size, mode, name);
    U->left = size;
    U->pad = (512 - size % 512) % 512;
    if (size == 0) {
      close(U->out);
      U->out = -1;
    }
  } else {
    Fail("the program's archive holds an entry of an unknown kind");
  }
}

static void Feed(struct Unpack* U, const unsigned char* Data, size_t Size) {
  while (Size > 0 && !U->ended) {
    if (U->left > 0) {
      size_t n = Size < U->left ? Size : (size_t)U->left;
      for (size_t done = 0; done < n;) {
        ssize_t w = write(U->out, Data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) Fail("cannot write the program: %s", strerror(errno));
        done += (size_t)w;
      }
      Data += n, Size -= n, U->left -= n;
      if (U->left == 0) Completed(U);
    } else if (U->pad > 0) {
      size_t n = Size < U->pad ? Size : (size_t)U->pad;
      Data += n, Size -= n, U->pad -= n;
    } else {
      size_t n = 512 - U->headerFill;
      if (n > Size) n = Size;
      memcpy(U->header + U->headerFill, Data, n);
      U->headerFill += n, Data += n, Size -= n;
      if (U->headerFill == 512) {
        U->headerFill = 0;
        Entry(U);
      }
    }
  }
}

static int RemoveEntry(const char* Path, const struct stat* St, int Flag, struct FTW* F) {
  (void)St, (void)Flag, (void)F;
  remove(Path);
  return 0;
}

static void RemoveTree(const char* Path) { nftw(Path, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

/* Unpacks the payload of Fd into a new folder below Root and puts it in place as Folder. */
static void UnpackInto(int Fd, const struct Trailer* T, const char* Root, const char* Folder) {
  char temp[PATH_MAX];
  PathF(temp, sizeof temp, "%s/.unpack-XXXXXX", Root);
  if (!mkdtemp(temp)) Fail("cannot make a folder in %s: %s", Root, strerror(errno));
  PathF(gUnpacking, sizeof gUnpacking, "%s", temp);
  int lock = open(temp, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock >= 0) flock(lock, LOCK_EX); /* another start leaves it alone while it is unpacked */
  char path[PATH_MAX];
  PathF(path, sizeof path, "%s/MANIFEST", temp);
  struct Unpack u = {.folder = temp, .out = -1};
  u.manifest = fopen(path, "wxe");
  if (!u.manifest) Fail("cannot write %s: %s", path, strerror(errno));
  for (int i = 0; i < 32; ++i) fprintf(u.manifest, "%02x", T->hash[i]);
  fputc('\n', u.manifest);

  crypto_generichash_state hash;
  crypto_generichash_init(&hash, NULL, 0, 32);
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&z, UINT64_MAX, 0) != LZMA_OK) Fail("out of memory");
  enum { kIn = 1 << 16, kOut = 1 << 18 };
  unsigned char* in = malloc(kIn);
  unsigned char* out = malloc(kOut);
  if (!in || !out) Fail("out of memory");
  uint64_t at = T->offset, left = T->size;
  lzma_ret last = LZMA_OK;
  while (last == LZMA_OK) {
    lzma_action action = LZMA_RUN;
    if (z.avail_in == 0 && left > 0) {
      ssize_t n = pread(Fd, in, left < kIn ? (size_t)left : kIn, (off_t)at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail("cannot read the program's archive");
      crypto_generichash_update(&hash, in, (size_t)n);
      at += (uint64_t)n, left -= (uint64_t)n;
      z.next_in = in, z.avail_in = (size_t)n;
    }
    if (z.avail_in == 0 && left == 0) action = LZMA_FINISH;
    z.next_out = out, z.avail_out = kOut;
    last = lzma_code(&z, action);
    if (last != LZMA_OK && last != LZMA_STREAM_END) break;
    Feed(&u, out, kOut - z.avail_out);
  }
  lzma_end(&z);
  free(in);
  free(out);
  /* The rest of the payload (none in a sound file) is hashed too. */
  while (left > 0) {
    unsigned char buffer[4096];
    ssize_t n = pread(Fd, buffer, left < sizeof buffer ? (size_t)left : sizeof buffer, (off_t)at);
    if (n <= 0) break;
    crypto_generichash_update(&hash, buffer, (size_t)n);
    at += (uint64_t)n, left -= (uint64_t)n;
  }
  unsigned char digest[32];
  crypto_generichash_final(&hash, digest, sizeof digest);
  if (sodium_memcmp(digest, T->hash, sizeof digest) != 0 || last != LZMA_STREAM_END || !u.ended ||
      u.out >= 0 || u.left > 0) {
    Fail("the program's archive is damaged (its hash does not match)");
  }
  Settle(&u);
  if (fflush(u.manifest) != 0 || fsync(fileno(u.manifest)) != 0 || fclose(u.manifest) != 0)
    Fail("cannot write %s", path);
  chmod(path, 0600);
  if (rename(temp, Folder) != 0) {
    /* Another start of the same build was first: its folder is used. */
    const int why = errno;
    RemoveTree(temp);
    gUnpacking[0] = 0;
    errno = why;
    if (errno != EEXIST && errno != ENOTEMPTY) Fail("cannot put %s in place: %s", Folder, strerror(errno));
  }
  gUnpacking[0] = 0;
  if (lock >= 0) close(lock);
}

/* Removes the folders of other builds (and unpacks that were cut off) that nobody holds. */
static void RemoveOthers(const char* Root, const char* Keep) {
  DIR* d = opendir(Root);
  if (!d) return;
  struct dirent* e;
  char path[PATH_MAX];
  while ((e = readdir(d))) {
    const int setup = strncmp(e->d_name, "setup-", 6) == 0;
    const int unpack = strncmp(e->d_name, ".unpack-", 8) == 0;
    if ((!setup && !unpack) || strcmp(e->d_name, Keep) == 0) continue;
    PathF(path, sizeof path, "%s/%s", Root, e->d_name);
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) RemoveTree(path);
    close(fd);
  }
  closedir(d);
}

int main(int argc, char** argv) {
  (void)argc;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) Fail("cannot find its own file (/proc/self/exe)");
  self[n] = 0;
  int fd = open(self, O_RDONLY | O_CLOEXEC);
  struct Trailer t;
  if (fd < 0 || !ReadTrailer(fd, &t)) Fail("%s carries no program", self);
  if (sodium_init() < 0) Fail("cannot start its hash function");
  /* Descriptors this start inherited do not reach the program: a lock on another build's
   * folder would otherwise keep that folder from being removed. */
  for (int i = 3; i < 1024; ++i)
    if (i != fd) fcntl(i, F_SETFD, FD_CLOEXEC);

  char root[PATH_MAX], folder[PATH_MAX], name[64];
  if (!CacheRoot(root)) Fail("no private folder can take the program (cache or %s)", "TMPDIR");
  PathF(name, sizeof name, "setup-%s", t.key);
  PathF(folder, sizeof folder, "%s/%s", root, name);
  if (!FolderIsIntact(folder, &t)) {
    if (access(folder, F_OK) == 0) {
      /* Damaged or not ours to trust: moved out of the way, then removed. */
      char aside[PATH_MAX];
      PathF(aside, sizeof aside, "%s/.unpack-old-%d", root, (int)getpid());
      if (rename(folder, aside) == 0) RemoveTree(aside);
    }
    UnpackInto(fd, &t, root, folder);
    if (!FolderIsIntact(folder, &t)) Fail("the unpacked program in %s does not check", folder);
  }
  close(fd);

  /* Held by the program (inherited across exec) so no other start removes the folder. */
  int hold = open(folder, O_RDONLY | O_DIRECTORY);
  if (hold < 0 || flock(hold, LOCK_SH) != 0) Fail("cannot hold %s", folder);
  RemoveOthers(root, name);

  char program[PATH_MAX];
  PathF(program, sizeof program, "%s/%s", folder, PROGRAM);
  if (setenv("TERVIK_SETUP_FILE", self, 1) != 0) Fail("out of memory");
  execv(program, argv);
  Fail("cannot start %s: %s", program, strerror(errno));
  return 127;
}
