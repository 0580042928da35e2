/* The start of the one-file setup program: a small program that needs nothing but the C library,
 * followed in the same file by a compressed archive of the real program with its libraries.
 *
 *   [this program][payload: zstd frames, each a ustar archive of a part][trailer: 64 bytes]
 *
 * The layout is platform/onefile.h's; ReadTrailer and ProductId are its readers in C. The
 * trailer (at the very end of the file) holds the magic "TERVIK-ONEFILE-1", the payload's
 * offset and size (little-endian 64-bit) and the payload's BLAKE2b-256 hash. A setup stamped
 * with a product (xpack setup) starts its payload with a skippable frame naming the product's
 * id, which names the cache folder (else "tervik"), and carries the product's files in a frame
 * of its own; each frame's MANIFEST entry is added to the folder's MANIFEST in frame order. The
 * archive is unpacked once per build into a private folder of the user's cache,
 *   $XDG_CACHE_HOME/ID/setup-<first 24 hex digits of the hash>   (else ~/.cache/ID/...)
 * (0700, the user's), and the program in it is started in place of this one with the same
 * arguments. The cache is used only when every folder from "/" down to it is the user's or
 * root's and writable by nobody else (a sticky folder such as /tmp included), with no link of
 * another user on the way; as root, only root's. Else $HOME/.cache, else the cache below the home
 * that the password database names (root's own when sudo -E kept another user's variables), else
 * a new private folder (mkdtemp) of $TMPDIR (else /tmp). The walk opens each folder relative to the
 * one above it (O_NOFOLLOW), and everything after it works relative to the descriptor of the
 * folder checked: the unpacked folder is opened once, checked, held and started through its
 * descriptor (execveat), so nothing can be swapped between the check and the start. The parts are
 * unpacked side by side (one thread per processor) while the payload is hashed, and nothing is
 * used unless the hash matches; nothing is synced before the program starts: the complete folder
 * is renamed into place, and a process of its own syncs it later and marks it SEALED. Later starts
 * reuse a sealed folder after a cheap check (owner and mode of the folder, and of every file its
 * MANIFEST names, with their sizes), an unsealed one (perhaps cut off by a crash before its files
 * were on the disk) after hashing every file against the MANIFEST unless it was unpacked since the
 * system started (its UNSYNCED names the boot id of then); a folder that fails is unpacked anew.
 * Each start marks its folder used (the folder's modification time); folders of other builds
 * unused for a week are removed unless a running program still holds them (each start keeps a
 * shared lock on its folder for as long as the program runs), so setups of two versions run in
 * turn do not unpack each other's anew, and none stays for ever; unpacks that were cut off go at
 * once. The removal walks by descriptor, never follows a link and leaves any folder that is not
 * the user's.
 *
 * The started program finds the file it came from in TERVIK_SETUP_FILE (this file's path) and
 * can check it: the file's trailer names the folder it runs from.
 *
 * Exit status when the program cannot be started: 127, with the reason on standard error. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <sodium.h>
#include <zstd.h>

#define TRAILER_SIZE 64
#define MAGIC "TERVIK-ONEFILE-1"
#define KEY_DIGITS 24
#define PROGRAM "Install"
/* The product frame (platform/onefile.h): a zstd skippable frame at the payload's start. */
#define PRODUCT_MAGIC 0x184D2A5Eu
#define PRODUCT_TEXT "TERVIK-PRODUCT-1\n"
#define DEFAULT_PRODUCT "tervik"
#define MAX_PRODUCT_ID 40

/* A folder being unpacked (its name in the folder gUnpackingAt), removed when the start fails. */
static char gUnpacking[64];
static int gUnpackingAt = -1;
static void RemoveAt(int At, const char* Name);

static void Fail(const char* Format, ...) {
  if (gUnpacking[0] && gUnpackingAt >= 0) RemoveAt(gUnpackingAt, gUnpacking);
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

static uint32_t Le32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* A zstd skippable frame (magic 0x184D2A50 to 0x184D2A5F) holds no data to unpack. */
static int SkippableFrame(const unsigned char* Frame, size_t Size) {
  return Size >= 8 && (Le32(Frame) & 0xFFFFFFF0u) == 0x184D2A50u;
}

/* The product id that the payload's product frame names (its characters checked: a-z, 0-9, ".",
 * "_", "-", a letter or digit first), or "tervik" for a payload without one. The id only names
 * the cache folder; the payload's hash, checked before anything unpacked is used, covers it. */
static void ProductId(int Fd, const struct Trailer* T, char* Out) {
  unsigned char raw[8 + sizeof PRODUCT_TEXT + MAX_PRODUCT_ID + 1];
  strcpy(Out, DEFAULT_PRODUCT);
  const ssize_t n = T->size >= 8 ? pread(Fd, raw, sizeof raw, (off_t)T->offset) : 0;
  if (n < 8 || Le32(raw) != PRODUCT_MAGIC) return;
  const uint32_t length = Le32(raw + 4);
  const size_t text = sizeof PRODUCT_TEXT - 1;
  if (length <= text + 1 || length > (uint32_t)n - 8 || length > T->size - 8 ||
      memcmp(raw + 8, PRODUCT_TEXT, text) != 0 || raw[8 + length - 1] != '\n')
    return;
  const size_t idLength = length - text - 1;
  const unsigned char* id = raw + 8 + text;
  if (idLength > MAX_PRODUCT_ID) return;
  for (size_t i = 0; i < idLength; ++i) {
    const unsigned char c = id[i];
    const int alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && (i == 0 || (c != '.' && c != '_' && c != '-'))) return;
  }
  memcpy(Out, id, idLength);
  Out[idLength] = 0;
}

/* --- Folders no other user controls --------------------------------------------------------- */

static int TrustedOwner(uid_t Uid) { return Uid == 0 || Uid == geteuid(); }

/* A folder on the way: ours or root's, writable by neither its group nor others. */
static int TrustedFolder(const struct stat* St) {
  return S_ISDIR(St->st_mode) && TrustedOwner(St->st_uid) && (St->st_mode & 022) == 0;
}

enum { kMaxDepth = 128, kMaxLinks = 40 };

/* Opens the folder Path after checking every folder from "/" down (each opened relative to the
 * one above it without following links; a link, ours or root's, is read and its target walked
 * the same way). Missing folders are made (0700) when Create is set. Answers the descriptor
 * (O_PATH) or -1. */
static int OpenTrustedPath(const char* Path, int Create) {
  if (Path[0] != '/') return -1;
  int stack[kMaxDepth];
  int depth = 0, links = 0;
  stack[depth] = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (stack[0] < 0 || fstat(stack[0], &st) != 0 || !TrustedFolder(&st)) {
    if (stack[0] >= 0) close(stack[0]);
    return -1;
  }
  /* The parts still to walk, in a buffer that a link's target is put in front of. */
  char todo[2 * PATH_MAX];
  if (strlen(Path) >= sizeof todo) goto fail;
  strcpy(todo, Path);
  char* rest = todo;
  while (*rest) {
    while (*rest == '/') ++rest;
    if (!*rest) break;
    char name[NAME_MAX + 1];
    const size_t n = strcspn(rest, "/");
    if (n > NAME_MAX) goto fail;
    memcpy(name, rest, n);
    name[n] = 0;
    if (strcmp(name, ".") == 0) {
      rest += n;
      continue;
    }
    if (strcmp(name, "..") == 0) {
      if (depth > 0) close(stack[depth--]);
      rest += n;
      continue;
    }
    if (fstatat(stack[depth], name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !Create) goto fail;
      if (mkdirat(stack[depth], name, 0700) != 0 && errno != EEXIST) goto fail;
      continue; /* examined again */
    }
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      if (!TrustedOwner(st.st_uid) || ++links > kMaxLinks) goto fail;
      const ssize_t t = readlinkat(stack[depth], name, target, sizeof target - 1);
      if (t <= 0) goto fail;
      target[t] = 0;
      rest += n;
      const size_t left = strlen(rest);
      if ((size_t)t + 1 + left >= sizeof todo) goto fail;
      memmove(todo + t + 1, rest, left + 1);
      memcpy(todo, target, (size_t)t);
      todo[t] = '/';
      rest = todo;
      if (target[0] == '/')
        while (depth > 0) close(stack[depth--]);
      continue;
    }
    if (depth + 1 >= kMaxDepth) goto fail;
    const int next = openat(stack[depth], name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) goto fail;
    stack[++depth] = next;
    if (fstat(next, &st) != 0 || !TrustedFolder(&st)) goto fail;
    rest += n;
  }
  for (int i = 0; i < depth; ++i) close(stack[i]);
  return stack[depth];
fail:
  while (depth >= 0) close(stack[depth--]);
  return -1;
}

/* Name below At made a folder of ours (0700) when missing, and ours alone afterwards: a real
 * folder (not a link), owned by us, nobody else may enter it. Answers it opened, or -1. */
static int OpenPrivateFolderAt(int At, const char* Name, int Create) {
  if (Create && mkdirat(At, Name, 0700) != 0 && errno != EEXIST) return -1;
  const int fd = openat(At, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() ||
      ((st.st_mode & 077) != 0 && (!Create || fchmod(fd, 0700) != 0))) {
    close(fd);
    return -1;
  }
  return fd;
}

/* The folder of setup folders, opened (its path in Out, PATH_MAX): the user's cache when every
 * folder down to it can be trusted; as root, a HOME or XDG_CACHE_HOME of another user's is not
 * (sudo -E keeps them). Otherwise a new private folder of the temporary folder. */
static int CacheRoot(const char* Product, char* Out) {
  /* The candidates in turn: $XDG_CACHE_HOME, $HOME/.cache, and the cache of the home that the
   * password database names (root's own when sudo -E kept another user's variables). */
  const char* cache = getenv("XDG_CACHE_HOME");
  const char* home = getenv("HOME");
  const struct passwd* pw = getpwuid(geteuid());
  char bases[3][PATH_MAX];
  bases[0][0] = bases[1][0] = bases[2][0] = 0;
  if (cache && cache[0] == '/') PathF(bases[0], PATH_MAX, "%s", cache);
  if (home && home[0] == '/') PathF(bases[1], PATH_MAX, "%s/.cache", home);
  if (pw && pw->pw_dir && pw->pw_dir[0] == '/') PathF(bases[2], PATH_MAX, "%s/.cache", pw->pw_dir);
  for (int i = 0; i < 3; ++i) {
    if (!bases[i][0]) continue;
    const int at = OpenTrustedPath(bases[i], 1);
    if (at < 0) continue;
    const int root = OpenPrivateFolderAt(at, Product, 1);
    close(at);
    if (root >= 0) {
      PathF(Out, PATH_MAX, "%s/%s", bases[i], Product);
      return root;
    }
  }
  /* A folder nobody else can have made or changed: made here with an unpredictable name. */
  const char* tmp = getenv("TMPDIR");
  PathF(Out, PATH_MAX, "%s/%s-setup-XXXXXX", tmp && tmp[0] == '/' ? tmp : "/tmp", Product);
  if (!mkdtemp(Out)) return -1;
  const int root = open(Out, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (root >= 0 && fstat(root, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & 077) == 0)
    return root;
  if (root >= 0) close(root);
  return -1;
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

/* --- The check of an unpacked folder --------------------------------------------------------- */

/* MANIFEST: the first line is the payload's hash in hex; then one line per folder, "0 0 - PATH",
 * and per file, "SIZE MODE BLAKE2b-256 PATH" (recorded when the file was packed). Folder is the
 * unpacked folder, opened (checked here: ours alone). Inside it nobody else can make or change
 * anything, so the names below it are looked at relative to it. Contents says whether the files'
 * contents are hashed too (a folder not known to be on the disk: after a crash its files may
 * have their sizes but not their contents); else their owners, modes and sizes are checked. */
static int FileHashIs(int Folder, const char* Name, const char* Hex) {
  const int fd = openat(Folder, Name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  crypto_generichash_state hash;
  crypto_generichash_init(&hash, NULL, 0, 32);
  enum { kChunk = 1 << 20 };
  static unsigned char buffer[kChunk];
  ssize_t n;
  while ((n = read(fd, buffer, kChunk)) > 0) crypto_generichash_update(&hash, buffer, (size_t)n);
  /* The pages read are not kept: later starts map only what they use. */
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
  unsigned char digest[32];
  crypto_generichash_final(&hash, digest, sizeof digest);
  char hex[65];
  for (int i = 0; i < 32; ++i) sprintf(hex + 2 * i, "%02x", digest[i]);
  return n == 0 && strncmp(hex, Hex, 64) == 0;
}

static int FolderIsIntact(int Folder, const struct Trailer* T, int Contents) {
  struct stat st;
  if (fstat(Folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0)
    return 0;
  int fd = openat(Folder, "MANIFEST", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  FILE* in = fdopen(fd, "r");
  if (!in) {
    close(fd);
    return 0;
  }
  int ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 022) == 0;
  char line[PATH_MAX + 128], hex[65];
  for (int i = 0; i < 32; ++i) sprintf(hex + 2 * i, "%02x", T->hash[i]);
  ok = ok && fgets(line, sizeof line, in) && strncmp(line, hex, 64) == 0 && line[64] == '\n';
  int files = 0;
  while (ok && fgets(line, sizeof line, in)) {
    unsigned long long size = 0;
    unsigned mode = 0;
    char digest[65];
    int used = 0;
    if (sscanf(line, "%llu %o %64s %n", &size, &mode, digest, &used) != 3 || used <= 0) {
      ok = 0;
      break;
    }
    const int folder = strcmp(digest, "-") == 0;
    if (!folder && strlen(digest) != 64) {
      ok = 0;
      break;
    }
    char* name = line + used;
    name[strcspn(name, "\n")] = 0;
    ok = SafeName(name) && fstatat(Folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_uid == geteuid() && (st.st_mode & 022) == 0 &&
         (folder ? S_ISDIR(st.st_mode)
                 : S_ISREG(st.st_mode) && (unsigned long long)st.st_size == size &&
                       (st.st_mode & 07777) == mode &&
                       (!Contents || FileHashIs(Folder, name, digest)));
    ++files;
  }
  fclose(in);
  return ok && files > 0;
}

/* SEALED, in a folder whose files were all on the disk when it was made (see SealLater). */
static int IsSealed(int Folder) {
  struct stat st;
  return fstatat(Folder, "SEALED", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == geteuid();
}

/* The system's boot id (a new one at every start of the system), or "" when unknown. */
static void BootId(char* Out, size_t Size) {
  Out[0] = 0;
  const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t n = read(fd, Out, Size - 1);
  close(fd);
  Out[n > 0 ? n : 0] = 0;
}

/* Whether the system has not been restarted since the folder was unpacked (its UNSYNCED names
 * the boot id of then): the files are then as they were written, in the page cache if not yet
 * on the disk, as only a crash of the system loses what was not synced. */
static int UnpackedThisBoot(int Folder) {
  char now[64], then[64];
  BootId(now, sizeof now);
  const int fd = openat(Folder, "UNSYNCED", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (!now[0] || fd < 0) {
    if (fd >= 0) close(fd);
    return 0;
  }
  struct stat st;
  const ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()
                        ? read(fd, then, sizeof then - 1)
                        : -1;
  close(fd);
  if (n <= 0) return 0;
  then[n] = 0;
  return strcmp(now, then) == 0;
}

/* Puts the folder on the disk after the program has started, in a process of its own at the
 * lowest priority: every file named by the MANIFEST (and the MANIFEST, the folders and the cache
 * folder that holds it) is synced, then SEALED made and synced. A crash before that leaves a
 * folder without SEALED, whose contents the next start checks. The files leave the page cache as
 * they are synced: the program then maps only the parts it uses, as it does with the system's
 * libraries, instead of finding every page of every file at hand. */
static void SealLater(int Root, int Folder) {
  /* One sealer at a time, holding the MANIFEST's lock from before it exists until it ends. */
  const int fd = openat(Folder, "MANIFEST", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return;
  }
  const pid_t pid = fork();
  if (pid != 0) {
    close(fd); /* this start goes on (also when no process could be made) */
    return;
  }
  setsid();
  /* Nothing else this start holds stays open here (a lock on another build's folder would keep
   * that folder from being removed while the sealer works). */
  for (int i = 3; i < 1024; ++i)
    if (i != fd && i != Folder && i != Root) close(i);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
  }
  if (nice(19) == -1) { /* as it is */
  }
  syscall(SYS_ioprio_set, 1 /* IOPRIO_WHO_PROCESS */, 0, 3 << 13 /* IOPRIO_CLASS_IDLE */);
  sleep(1); /* after the window is painted */
  FILE* in = fdopen(fd, "r");
  if (!in) _exit(1);
  char line[PATH_MAX + 128];
  int ok = fgets(line, sizeof line, in) != NULL;
  while (ok && fgets(line, sizeof line, in)) {
    unsigned long long size;
    unsigned mode;
    char digest[65];
    int used = 0;
    if (sscanf(line, "%llu %o %64s %n", &size, &mode, digest, &used) != 3 || used <= 0) break;
    char* name = line + used;
    name[strcspn(name, "\n")] = 0;
    if (!SafeName(name)) break;
    const int file = openat(Folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ok = file >= 0 && fsync(file) == 0;
    if (file >= 0) {
      posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
      close(file);
    }
  }
  ok = ok && feof(in) && fsync(fd) == 0 && fsync(Folder) == 0 && fsync(Root) == 0;
  if (!ok) _exit(1);
  const int sealed =
      openat(Folder, "SEALED", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (sealed >= 0) {
    fsync(sealed);
    close(sealed);
    fsync(Folder);
  }
  fclose(in); /* the lock goes last */
  _exit(0);
}

/* --- Unpacking ------------------------------------------------------------------------------- */

/* One part of the archive being unpacked: a ustar archive, fed to it in pieces. */
struct Unpack {
  int folder; /* the folder being unpacked, opened */
  unsigned char header[512];
  size_t headerFill;
  uint64_t left; /* bytes of the current file still to come */
  uint64_t pad;  /* padding after it */
  int out;       /* the current file, or -1 */
  char* capture; /* the archive's MANIFEST, kept instead of written */
  size_t captured;
  int ended;
  char error[PATH_MAX + 64]; /* why it failed, or "" */
};

static void UnpackError(struct Unpack* U, const char* Format, ...) {
  if (U->error[0]) return;
  va_list args;
  va_start(args, Format);
  vsnprintf(U->error, sizeof U->error, Format, args);
  va_end(args);
}

static uint64_t Octal(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n && p[i] >= '0' && p[i] <= '7'; ++i) v = v * 8 + (p[i] - '0');
  return v;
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
  if (memcmp(h + 257, "ustar", 5) != 0) {
    UnpackError(U, "the program's archive is damaged");
    return;
  }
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
  if (!SafeName(name)) {
    UnpackError(U, "the program's archive names a file outside its folder");
    return;
  }
  if (type == '5') {
    if (mkdirat(U->folder, name, 0700) != 0 && errno != EEXIST)
      UnpackError(U, "cannot make %s: %s", name, strerror(errno));
  } else if (type == '0' || type == 0) {
    if (strcmp(name, "MANIFEST") == 0) {
      if (U->capture || size > (1u << 24)) {
        UnpackError(U, "the program's archive is damaged");
        return;
      }
      U->capture = malloc(size + 1);
      if (!U->capture) {
        UnpackError(U, "out of memory");
        return;
      }
      U->captured = 0;
    } else {
      U->out = openat(U->folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (U->out < 0) {
        UnpackError(U, "cannot write %s: %s", name, strerror(errno));
        return;
      }
      fchmod(U->out, mode);
    }
    U->left = size;
    U->pad = (512 - size % 512) % 512;
    if (size == 0 && U->out >= 0) {
      close(U->out);
      U->out = -1;
    }
  } else {
    UnpackError(U, "the program's archive holds an entry of an unknown kind");
  }
}

static void Feed(struct Unpack* U, const unsigned char* Data, size_t Size) {
  while (Size > 0 && !U->ended && !U->error[0]) {
    if (U->left > 0) {
      size_t n = Size < U->left ? Size : (size_t)U->left;
      if (U->out < 0) {
        memcpy(U->capture + U->captured, Data, n);
        U->captured += n;
      }
      for (size_t done = 0; U->out >= 0 && done < n;) {
        ssize_t w = write(U->out, Data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          UnpackError(U, "cannot write the program: %s", strerror(errno));
          return;
        }
        done += (size_t)w;
      }
      Data += n, Size -= n, U->left -= n;
      if (U->left == 0 && U->out >= 0) {
        if (close(U->out) != 0) UnpackError(U, "cannot write the program: %s", strerror(errno));
        U->out = -1;
      }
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

/* The work of an unpack, shared out among threads: the payload's hash, and each of its zstd
 * frames (an archive of a part of the files) unpacked into the folder. */
struct Work {
  const unsigned char* payload;
  size_t payloadSize;
  size_t* frameAt; /* where each frame starts; frameAt[frames] is the payload's end */
  size_t frames;
  struct Unpack* parts;
  unsigned char digest[32];
  size_t next; /* the next job: 0 the hash, 1 + i frame i */
};

static void UnpackFrame(struct Unpack* U, const unsigned char* Data, size_t Size) {
  if (SkippableFrame(Data, Size)) {
    U->ended = 1; /* nothing to unpack: the product frame */
    return;
  }
  ZSTD_DCtx* z = ZSTD_createDCtx();
  enum { kOut = 1 << 18 };
  unsigned char* out = malloc(kOut);
  if (!z || !out || ZSTD_isError(ZSTD_DCtx_setParameter(z, ZSTD_d_windowLogMax, 31))) {
    UnpackError(U, "out of memory");
  } else {
    ZSTD_inBuffer in = {Data, Size, 0};
    for (;;) {
      ZSTD_outBuffer o = {out, kOut, 0};
      const size_t r = ZSTD_decompressStream(z, &o, &in);
      if (ZSTD_isError(r)) {
        UnpackError(U, "the program's archive is damaged (%s)", ZSTD_getErrorName(r));
        break;
      }
      Feed(U, out, o.pos);
      if (U->error[0] || (r == 0 && in.pos == in.size)) break;
      if (in.pos == in.size && o.pos < o.size) {
        UnpackError(U, "the program's archive is damaged (cut short)");
        break;
      }
    }
    if (!U->error[0] && (!U->ended || U->left > 0))
      UnpackError(U, "the program's archive is damaged (an archive is cut short)");
  }
  if (U->out >= 0) close(U->out);
  U->out = -1;
  free(out);
  ZSTD_freeDCtx(z);
}

static void* Worker(void* Arg) {
  struct Work* w = Arg;
  for (;;) {
    const size_t job = __atomic_fetch_add(&w->next, 1, __ATOMIC_RELAXED);
    if (job > w->frames) break;
    if (job == 0) {
      crypto_generichash(w->digest, sizeof w->digest, w->payload, w->payloadSize, NULL, 0);
    } else {
      const size_t i = job - 1;
      UnpackFrame(&w->parts[i], w->payload + w->frameAt[i], w->frameAt[i + 1] - w->frameAt[i]);
    }
  }
  return NULL;
}

/* Removes Name below the folder At with everything in it, by descriptor: a link is removed, never
 * followed, and a folder that is not ours is left as it is (with what lies above it). */
static void RemoveAt(int At, const char* Name) {
  struct stat st;
  if (fstatat(At, Name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlinkat(At, Name, 0);
    return;
  }
  const int fd = openat(At, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    close(fd);
    return;
  }
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  struct dirent* e;
  while ((e = readdir(d)))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) RemoveAt(fd, e->d_name);
  closedir(d);
  unlinkat(At, Name, AT_REMOVEDIR);
}

/* A new folder ".unpack-XXXXXX" below Root (mkdtemp's rule, by descriptor); its name in Name. */
static int MakeUnpackFolder(int Root, char* Name, size_t Size) {
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    randombytes_buf(random, sizeof random);
    PathF(Name, Size, ".unpack-%c%c%c%c%c%c", kDigits[random[0] % 62], kDigits[random[1] % 62],
          kDigits[random[2] % 62], kDigits[random[3] % 62], kDigits[random[4] % 62],
          kDigits[random[5] % 62]);
    if (mkdirat(Root, Name, 0700) == 0) return 1;
    if (errno != EEXIST) return 0;
  }
  return 0;
}

/* Unpacks the payload of Fd into a new folder below Root and puts it in place as Name: its parts
 * side by side, one thread per processor, while another hashes the payload. Nothing is synced
 * here (SealLater does it once the program runs): the folder is complete when it is renamed into
 * place, and a start after a crash checks its contents. */
static void UnpackInto(int Fd, const struct Trailer* T, int Root, const char* RootPath,
                       const char* Name) {
  char temp[64];
  if (!MakeUnpackFolder(Root, temp, sizeof temp))
    Fail("cannot make a folder in %s: %s", RootPath, strerror(errno));
  PathF(gUnpacking, sizeof gUnpacking, "%s", temp);
  gUnpackingAt = Root;
  const int folder = openat(Root, temp, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) Fail("cannot open a folder in %s: %s", RootPath, strerror(errno));
  flock(folder, LOCK_EX); /* another start leaves it alone while it is unpacked */

  const size_t mapped = (size_t)(T->offset + T->size);
  unsigned char* file = mmap(NULL, mapped ? mapped : 1, PROT_READ, MAP_PRIVATE, Fd, 0);
  if (file == MAP_FAILED) Fail("cannot read the program's archive: %s", strerror(errno));
  struct Work w = {.payload = file + T->offset, .payloadSize = (size_t)T->size};
  madvise(file + (T->offset & ~(uint64_t)4095), (size_t)(T->size + (T->offset & 4095)),
          MADV_WILLNEED);
  /* The frames, found by their headers; a payload they do not cover exactly is damaged. */
  size_t capacity = 8;
  w.frameAt = malloc(capacity * sizeof *w.frameAt);
  if (!w.frameAt) Fail("out of memory");
  w.frameAt[0] = 0;
  int damaged = 0;
  while (w.frameAt[w.frames] < w.payloadSize) {
    const size_t n = ZSTD_findFrameCompressedSize(w.payload + w.frameAt[w.frames],
                                                  w.payloadSize - w.frameAt[w.frames]);
    if (ZSTD_isError(n) || n == 0) {
      damaged = 1;
      break;
    }
    if (w.frames + 2 > capacity) {
      capacity *= 2;
      w.frameAt = realloc(w.frameAt, capacity * sizeof *w.frameAt);
      if (!w.frameAt) Fail("out of memory");
    }
    w.frameAt[w.frames + 1] = w.frameAt[w.frames] + n;
    ++w.frames;
  }
  if (damaged || w.frames == 0) Fail("the program's archive is damaged (its hash does not match)");
  w.parts = calloc(w.frames, sizeof *w.parts);
  if (!w.parts) Fail("out of memory");
  for (size_t i = 0; i < w.frames; ++i) w.parts[i] = (struct Unpack){.folder = folder, .out = -1};

  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  size_t threads = cpus < 1 ? 1 : cpus > 8 ? 8 : (size_t)cpus;
  if (threads > w.frames + 1) threads = w.frames + 1;
  pthread_t helpers[8];
  size_t started = 0;
  while (started + 1 < threads && pthread_create(&helpers[started], NULL, Worker, &w) == 0)
    ++started;
  Worker(&w);
  for (size_t i = 0; i < started; ++i) pthread_join(helpers[i], NULL);
  munmap(file, mapped ? mapped : 1);

  size_t manifests = 0;
  const char* why = NULL;
  for (size_t i = 0; i < w.frames; ++i) {
    if (w.parts[i].error[0] && !why) why = w.parts[i].error;
    if (w.parts[i].capture) ++manifests;
  }
  if (sodium_memcmp(w.digest, T->hash, sizeof w.digest) != 0)
    Fail("the program's archive is damaged (its hash does not match)");
  if (why) Fail("%s", why);
  if (manifests == 0) Fail("the program's archive is damaged (it has no MANIFEST)");

  char boot[64];
  BootId(boot, sizeof boot);
  const int unsynced =
      openat(folder, "UNSYNCED", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (unsynced < 0 || write(unsynced, boot, strlen(boot)) != (ssize_t)strlen(boot) ||
      close(unsynced) != 0)
    Fail("cannot write in %s: %s", RootPath, strerror(errno));
  const int out =
      openat(folder, "MANIFEST", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  FILE* m = out >= 0 ? fdopen(out, "w") : NULL;
  if (!m) Fail("cannot write the MANIFEST in %s: %s", RootPath, strerror(errno));
  for (int i = 0; i < 32; ++i) fprintf(m, "%02x", T->hash[i]);
  fputc('\n', m);
  /* Each frame's MANIFEST lines, in frame order (a product's files come in a frame of their own). */
  int written = 1;
  for (size_t i = 0; i < w.frames; ++i)
    if (w.parts[i].capture &&
        fwrite(w.parts[i].capture, 1, w.parts[i].captured, m) != w.parts[i].captured)
      written = 0;
  if (!written || fclose(m) != 0) Fail("cannot write the MANIFEST in %s", RootPath);
  for (size_t i = 0; i < w.frames; ++i) free(w.parts[i].capture);
  free(w.parts);
  free(w.frameAt);
  if (renameat(Root, temp, Root, Name) != 0) {
    /* Another start of the same build was first: its folder is used. */
    const int why = errno;
    RemoveAt(Root, temp);
    gUnpacking[0] = 0;
    errno = why;
    if (errno != EEXIST && errno != ENOTEMPTY)
      Fail("cannot put %s/%s in place: %s", RootPath, Name, strerror(errno));
  }
  gUnpacking[0] = 0;
  close(folder);
}

/* How long a folder of another build is kept after its last use. */
#define UNUSED_SECONDS (7 * 24 * 3600)

/* Removes the folders of other builds unused for a week, and unpacks that were cut off, that
 * nobody holds. */
static void RemoveOthers(int Root, const char* Keep) {
  const time_t now = time(NULL);
  const int fd = openat(Root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd >= 0 ? fdopendir(fd) : NULL;
  if (!d) {
    if (fd >= 0) close(fd);
    return;
  }
  struct dirent* e;
  while ((e = readdir(d))) {
    const int setup = strncmp(e->d_name, "setup-", 6) == 0;
    const int unpack = strncmp(e->d_name, ".unpack-", 8) == 0;
    if ((!setup && !unpack) || strcmp(e->d_name, Keep) == 0) continue;
    int held = openat(Root, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0) continue;
    struct stat st;
    const int recent = setup && fstat(held, &st) == 0 && st.st_mtime > now - UNUSED_SECONDS;
    if (!recent && flock(held, LOCK_EX | LOCK_NB) == 0) RemoveAt(Root, e->d_name);
    close(held);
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

  char rootPath[PATH_MAX], name[64];
  char product[MAX_PRODUCT_ID + 1];
  ProductId(fd, &t, product);
  const int root = CacheRoot(product, rootPath);
  if (root < 0) Fail("no private folder can take the program (cache or %s)", "TMPDIR");
  PathF(name, sizeof name, "setup-%s", t.key);
  int folder = openat(root, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  /* A sealed folder is on the disk, and one unpacked since the system started is as it was
   * written: their files are checked by their sizes; any other by their contents. */
  int sealed = folder >= 0 && IsSealed(folder);
  if (folder < 0 || !FolderIsIntact(folder, &t, !sealed && !UnpackedThisBoot(folder))) {
    if (folder >= 0) close(folder);
    struct stat st;
    if (fstatat(root, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      /* Damaged or not ours to trust: moved out of the way, then removed. */
      char aside[64];
      PathF(aside, sizeof aside, ".unpack-old-%d", (int)getpid());
      if (renameat(root, name, root, aside) == 0) RemoveAt(root, aside);
    }
    UnpackInto(fd, &t, root, rootPath, name);
    folder = openat(root, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0 || !FolderIsIntact(folder, &t, 0))
      Fail("the unpacked program in %s/%s does not check", rootPath, name);
    sealed = IsSealed(folder); /* another start's folder may be */
  }
  close(fd);

  /* The folder checked is the one held and started from: held by the program (the descriptor is
   * inherited across exec) so no other start removes it, and its program opened relative to it. */
  if (flock(folder, LOCK_SH) != 0 || fcntl(folder, F_SETFD, 0) != 0)
    Fail("cannot hold %s/%s", rootPath, name);
  futimens(folder, NULL); /* used now: kept a week after its last start */
  RemoveOthers(root, name);
  if (!sealed) SealLater(root, folder);
  const int program = openat(folder, PROGRAM, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (program < 0 || fstat(program, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 022) != 0)
    Fail("cannot start %s/%s/%s", rootPath, name, PROGRAM);
  close(root);
  if (setenv("TERVIK_SETUP_FILE", self, 1) != 0) Fail("out of memory");
  extern char** environ;
  syscall(SYS_execveat, program, "", argv, environ, AT_EMPTY_PATH);
  Fail("cannot start %s/%s/%s: %s", rootPath, name, PROGRAM, strerror(errno));
  return 127;
}
