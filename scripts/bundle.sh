#!/usr/bin/env bash
# Makes the one-file setup program: the dynamic `Install` of a build with every library it needs
# beyond what the user's system provides, packed behind a small start program (the launcher,
# tools/onefile/launcher.c) into one executable for x86-64 Linux.
#
#   scripts/bundle.sh [--build DIR] [--program PATH] [--launcher PATH] [--output FILE]
#                     [--work DIR] [--level LEVEL] [--parts N]
#
#   --build DIR      the build whose programs are packed (default build/default; it is built
#                    first when it has no Install)
#   --program PATH   the setup program to pack (default DIR/src/app/Install)
#   --launcher PATH  the start program, stamped with the program's version note (default
#                    DIR/tools/onefile/onefile-launcher-Install)
#   --output FILE    the one file to write (default DIR/onefile/generic/Install-x86_64: the
#                    generic setup, which `xpack setup` stamps with a product)
#   --work DIR       where the unpacked tree is staged (default: beside the output)
#   --level LEVEL    zstd compression level, 1 to 22 (default 19; 6 packs much faster, larger)
#   --parts N        the archive's parts, unpacked side by side (default 4)
#
# What the one file carries and what it leaves to the system: see "Publishing the setup
# program" in docs/deploy.md. The system provides glibc (with the dynamic loader), the graphics
# dispatch libraries (libGL/libEGL/libGLX/libOpenGL/libGLdispatch), the X11 and xcb client
# libraries of the libxcb and libX11 packages and Wayland's client libraries; everything else
# comes from the file. The program's search path (DT_RPATH, which the loader searches before
# LD_LIBRARY_PATH, also for its libraries' libraries and for the plugins Qt loads) names the
# file's library folder; the script checks that nothing but the system's part resolves outside
# it.
#
# Needs: patchelf, zstd, b2sum, icupkg and genccode (icu-devtools), a C compiler.
set -euo pipefail

project=$(cd "$(dirname "$0")/.." && pwd)
build="$project/build/default"
program="" launcher="" output="" work="" level=19 parts=4
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --program) program=$2; shift 2 ;;
    --launcher) launcher=$2; shift 2 ;;
    --output) output=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --level) level=$2; shift 2 ;;
    --parts) parts=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    *) echo "bundle: unknown argument $1" >&2; exit 2 ;;
  esac
done
program=${program:-$build/src/app/Install}
launcher=${launcher:-$build/tools/onefile/onefile-launcher-Install}
output=${output:-$build/onefile/generic/Install-x86_64}
if [ ! -x "$program" ] || [ ! -x "$launcher" ]; then
  cmake --build "$build" --target Install onefile-launcher-Install
fi
for tool in patchelf zstd b2sum icupkg genccode; do
  command -v "$tool" >/dev/null || { echo "bundle: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

mkdir -p "$(dirname "$output")"
work=${work:-$output.d}
rm -rf "$work"
stage="$work/stage"
mkdir -p "$stage/lib" "$stage/plugins" "$stage/fonts"

multiarch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
libdir=/usr/lib/$multiarch
qtplugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo "$libdir/qt6/plugins")

# The system's part: never carried, and the only libraries allowed to resolve outside the file.
system_re='^(ld-linux-x86-64\.so\.2|linux-vdso\.so\.1|lib(c|m|dl|pthread|rt|resolv|util|anl|nsl|mvec)\.so\.[0-9]+'
system_re+='|lib(GL|EGL|GLX|OpenGL|GLdispatch|GLESv2)\.so\.[0-9]+'
system_re+='|lib(X11|X11-xcb|Xau|Xdmcp|bsd|md)\.so\.[0-9]+'
system_re+='|libxcb(-(composite|damage|dbe|dpms|dri2|dri3|glx|present|randr|record|render|res|screensaver|shape|shm|sync|xf86dri|xfixes|xinerama|xinput|xkb|xtest|xv|xvmc))?\.so\.[0-9]+'
system_re+='|libwayland-(client|cursor|egl)\.so\.[0-9]+)$'

# --- The program and the plugins Qt loads --------------------------------------------------------
strip --strip-unneeded -o "$stage/Install" "$program"
chmod 0755 "$stage/Install"
plugins=(
  platforms/libqxcb.so platforms/libqoffscreen.so
  platforms/libqwayland-generic.so platforms/libqwayland-egl.so
  xcbglintegrations/libqxcb-glx-integration.so xcbglintegrations/libqxcb-egl-integration.so
  wayland-shell-integration/libxdg-shell.so wayland-shell-integration/libwl-shell-plugin.so
  wayland-decoration-client/libbradient.so
  wayland-graphics-integration-client/libqt-plugin-wayland-egl.so
  wayland-graphics-integration-client/libshm-emulation-server.so
  platforminputcontexts/libcomposeplatforminputcontextplugin.so
)
objects=("$program")
for p in "${plugins[@]}"; do
  [ -f "$qtplugins/$p" ] || { echo "bundle: the Qt plugin $p is missing" >&2; exit 1; }
  mkdir -p "$stage/plugins/$(dirname "$p")"
  strip --strip-unneeded -o "$stage/plugins/$p" "$qtplugins/$p"
  objects+=("$qtplugins/$p")
done
# Loaded by the program when first needed, so not among its dependencies.
for soname in libcurl.so.4 libssl.so.3 libsqlite3.so.0; do
  objects+=("$libdir/$soname")
done

# --- Every library the objects need, but the system's part ------------------------------------------
declare -A carried=()
for object in "${objects[@]}"; do
  while read -r name arrow path _; do
    [ "$arrow" = "=>" ] && [ -f "$path" ] || continue
    [[ $name =~ $system_re ]] && continue
    carried[$name]=$path
  done < <(ldd "$object")
done
for soname in libcurl.so.4 libssl.so.3 libsqlite3.so.0; do carried[$soname]=$libdir/$soname; done
for name in "${!carried[@]}"; do
  [ "$name" = libicudata.so.72 ] && continue # made trimmed below
  strip --strip-unneeded -o "$stage/lib/$name" "$(readlink -f "${carried[$name]}")"
done

# --- ICU's data, trimmed -------------------------------------------------------------------------
# The full data library is 31 MB. The program needs ICU's core tables, the locale data (date
# formats, language names in every language), root collation and its own three languages'
# (kept for these languages in every tree); what goes: legacy character-set converters (Qt and
# the program use UTF-8 only), other languages' collation rules, time-zone names (dates are
# formatted in UTC without a zone name), country, currency, unit and spell-out names,
# transliteration, character names and confusables.
for icudata in "${!carried[@]}"; do [[ $icudata == libicudata.so.* ]] && break; done
if [[ ${icudata:-} == libicudata.so.* ]]; then
  icu_major=${icudata#libicudata.so.}
  src=$(readlink -f "${carried[$icudata]}")
  symbol="icudt${icu_major}_dat"
  icu="$work/icu"
  mkdir -p "$icu"
  dat="$icu/icudt${icu_major}l.dat"
  # The data is the symbol icudtNN_dat of the library's read-only data: copied out by its
  # address and size, at the file offset of the section that holds it.
  python3 - "$src" "$symbol" "$dat" <<'EOF'
import subprocess, sys
path, symbol, out = sys.argv[1:4]
nm = subprocess.run(["nm", "-D", "-S", "--defined-only", path], capture_output=True, text=True).stdout
found = [l.split() for l in nm.splitlines() if l.split()[-1:] == [symbol]]
if not found:
    sys.exit("bundle: no " + symbol + " in " + path)
addr, size = int(found[0][0], 16), int(found[0][1], 16)
sections = subprocess.run(["readelf", "-S", "-W", path], capture_output=True, text=True).stdout
for line in sections.splitlines():
    f = line.replace("[ ", "[").split()
    if len(f) > 5 and f[0].startswith("[") and f[2] == "PROGBITS":
        a, o, s = int(f[3], 16), int(f[4], 16), int(f[5], 16)
        if a <= addr < a + s:
            with open(path, "rb") as lib, open(out, "wb") as dat:
                lib.seek(o + addr - a)
                dat.write(lib.read(size))
            break
else:
    sys.exit("bundle: " + symbol + " is in no section")
EOF
  items=$(icupkg -l "$dat" | wc -l)
  icupkg -l "$dat" | grep -E \
    '\.cnv$|^translit/|^unames\.icu$|^confusables\.cfu$|^(coll|curr|unit|rbnf|zone|region)/' |
    grep -Ev '^(coll|curr|unit|rbnf|zone|region)/(root|pool|res_index|ucadata|(en|de|hr)(_[A-Za-z0-9_]*)?)\.(res|icu)$' \
      >"$icu/remove.txt"
  # icupkg names the items after the output file: the trimmed package keeps the name.
  mkdir -p "$icu/trimmed"
  icupkg -r "$icu/remove.txt" "$dat" "$icu/trimmed/$(basename "$dat")"
  mv "$icu/trimmed/$(basename "$dat")" "$dat"
  genccode -a gcc -d "$icu" -e "icudt${icu_major}" "$dat" >/dev/null
  cc -shared -nostdlib -Wl,-soname,"$icudata" -Wl,-z,noexecstack -o "$stage/lib/$icudata" \
    "$icu"/icudt"${icu_major}"l_dat.S
  echo "bundle: ICU data $(stat -c %s "$src") bytes, trimmed $(stat -c %s "$stage/lib/$icudata")" \
       "($(wc -l <"$icu/remove.txt") of $items items removed)"
fi

# --- What libcurl links but the program never calls ------------------------------------------------
# The program's transfers allow only http and https, with no GSS authentication, so libcurl's
# RTMP, LDAP, SSH and GSS-API libraries are never called; but libcurl is loaded with every symbol
# bound, so they must be there. Each is replaced by a small library of the same name that defines
# the symbols libcurl takes from it: the calls of libcurl's start and version text (libssh2_init,
# libssh2_exit, libssh2_version, ldap_get_option) answer as a library without sessions would
# (ldap_get_option: an error), any other call stops the program with a message. What only they needed (GnuTLS and its libraries, Kerberos, SASL) then goes.
stubbed=(librtmp.so.1 libldap-2.5.so.0 liblber-2.5.so.0 libssh2.so.1 libgssapi_krb5.so.2)
mkdir -p "$work/stubs"
for name in "${stubbed[@]}"; do
  [ -f "$stage/lib/$name" ] || continue
  python3 - "$stage/lib/libcurl.so.4" "$stage/lib/$name" "$name" "$work/stubs" <<'EOF2'
import re, subprocess, sys
curl, lib, name, out = sys.argv[1:5]
def dynsyms(path):
    rows = []
    for line in subprocess.run(["objdump", "-T", path], capture_output=True, text=True).stdout.splitlines():
        m = re.match(r"^[0-9a-f]+ (.{7}) (\S+)\s+([0-9a-f]+)\s+(?:\((\S+)\)|(\S+))?\s+(\S+)$", line)
        if m:
            rows.append((m.group(1), m.group(2), int(m.group(3), 16), m.group(4) or m.group(5) or "", m.group(6)))
    return rows
defined = {r[4]: r for r in dynsyms(lib) if r[1] != "*UND*"}
wanted = [r for r in dynsyms(curl) if r[1] == "*UND*" and r[4] in defined]
answers = {"libssh2_init": "return 0;", "libssh2_exit": "return 0;",
           "libssh2_version": 'return (long)"left out";', "ldap_get_option": "return -1;"}
c = ['#include <stdio.h>', '#include <stdlib.h>',
     'static void LeftOut(const char* n) { fprintf(stderr, "Install: %s is left out of this program\\n", n); abort(); }']
versions = {}
for flags, section, size, version, sym in wanted:
    kind, _, dsize, _, _ = defined[sym]
    if "O" in kind:
        c.append("char %s[%d] __attribute__((aligned(16)));" % (sym, max(dsize, 8)))
    elif sym in answers:
        c.append("long %s(void) { %s }" % (sym, answers[sym]))
    else:
        c.append('long %s(void) { LeftOut("%s"); return -1; }' % (sym, sym))
    versions.setdefault(version if version not in ("Base", "") else "", []).append(sym)
with open("%s/%s.c" % (out, name), "w") as f:
    f.write("\n".join(c) + "\n")
with open("%s/%s.map" % (out, name), "w") as f:
    named = [v for v in versions if v]
    if named:
        for v in named:
            f.write("%s { global: %s; };\n" % (v, "; ".join(versions[v])))
        f.write("{ global: %s; local: *; };\n" % "; ".join(versions.get("", ["LeftOut"])) if "" in versions else "")
    else:
        f.write("{ global: %s; local: *; };\n" % "; ".join(versions[""]))
EOF2
  cc -shared -fPIC -O2 -Wl,-soname,"$name" -Wl,--version-script="$work/stubs/$name.map" \
    -Wl,-z,noexecstack -o "$stage/lib/$name" "$work/stubs/$name.c"
done
# The libraries nothing needs any more (the system's libraries the carried ones load count too:
# Wayland's client library needs libffi).
python3 - "$stage" "$libdir" <<'EOF2'
import os, subprocess, sys
stage, system = sys.argv[1], sys.argv[2]
lib = os.path.join(stage, "lib")
def needed(path):
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
    return [l.split("[")[1].split("]")[0] for l in out.splitlines() if "(NEEDED)" in l]
roots = [os.path.join(stage, "Install")]
for top, _, names in os.walk(os.path.join(stage, "plugins")):
    roots += [os.path.join(top, n) for n in names if ".so" in n]
roots += [os.path.join(lib, n) for n in ("libcurl.so.4", "libssl.so.3", "libsqlite3.so.0")]
seen, todo = set(), list(roots)
while todo:
    for n in needed(todo.pop()):
        for at in (lib, system):
            if n not in seen and os.path.exists(os.path.join(at, n)):
                seen.add(n)
                todo.append(os.path.join(at, n))
for n in sorted(os.listdir(lib)):
    if n not in seen and n not in ("libcurl.so.4", "libssl.so.3", "libsqlite3.so.0"):
        os.remove(os.path.join(lib, n))
        print("bundle: left out %s (needed by nothing carried)" % n)
EOF2

# --- Fonts and Qt's settings -----------------------------------------------------------------------
# DejaVu Sans, for systems (and sandboxes) without it: the tour's pictures need it.
for font in DejaVuSans.ttf DejaVuSans-Bold.ttf; do
  cp /usr/share/fonts/truetype/dejavu/$font "$stage/fonts/"
done
printf '[Paths]\nPrefix = .\nPlugins = plugins\n' >"$stage/qt.conf"

# --- Libraries from the file only -----------------------------------------------------------------
# The program's DT_RPATH (not RUNPATH) names the file's library folder: the loader searches it
# before LD_LIBRARY_PATH, for the program's libraries and for theirs (none of which has a
# search path of its own), and for the plugins Qt loads and their libraries. The libraries and
# plugins are left as they are: rewriting them to add a path of their own makes the loader map
# more of each (about 8 % more resident memory at start).
patchelf --force-rpath --set-rpath '$ORIGIN/lib' "$stage/Install"
for object in "$stage"/lib/*.so* "$stage"/plugins/*/*.so; do
  if readelf -d "$object" | grep -q '(RPATH)\|(RUNPATH)'; then
    patchelf --remove-rpath "$object" # its own path would hide the program's
  fi
done
chmod 0755 "$stage"/lib/* "$stage/Install"
find "$stage/plugins" -type f -exec chmod 0755 {} +
find "$stage/fonts" "$stage/qt.conf" -type f -exec chmod 0644 {} +

# The check: what the loader finds for the program, and for each plugin loaded into it (the
# program's search path stands in as LD_LIBRARY_PATH: ldd of a plugin alone does not know it).
bad=0
stage=$(readlink -f "$stage")
check() {
  local object=$1 name arrow path _
  shift
  while read -r name arrow path _; do
    [ "$arrow" = "=>" ] || continue
    [[ $name =~ $system_re ]] && continue
    case "$(readlink -f "$path")" in
      "$stage"/lib/*) ;;
      *) echo "bundle: $object finds $name outside the file: $path" >&2; bad=1 ;;
    esac
  done < <(env "$@" ldd "$object" 2>/dev/null)
}
check "$stage/Install"
for object in "$stage"/lib/*.so* "$stage"/plugins/*/*.so; do
  check "$object" LD_LIBRARY_PATH="$stage/lib"
done
[ "$bad" -eq 0 ] || exit 1

# The newest glibc symbol version any object needs: the oldest glibc the file runs on.
glibc=$(for object in "$stage/Install" "$stage"/lib/*.so* "$stage"/plugins/*/*.so "$launcher"; do
  objdump -T "$object" 2>/dev/null | grep -o 'GLIBC_[0-9.]*'
done | sort -V | tail -n 1)

# --- The archive and the one file --------------------------------------------------------------------
# The MANIFEST of the folder the launcher unpacks into: one line per folder ("0 0 - PATH") and per
# file ("SIZE MODE BLAKE2b-256 PATH"); the launcher puts the payload's hash on top. A later start
# checks the files against it (their contents too while the folder may not be on the disk yet).
# The payload is several zstd frames, each a ustar archive of a part of the files of about the
# same size (with the folders they lie in), so that the launcher unpacks them side by side.
python3 - "$stage" "$work" "$parts" <<'EOF2'
import hashlib, os, sys
stage, work, parts = sys.argv[1], sys.argv[2], int(sys.argv[3])
folders, files = [], []
for top, dirs, names in os.walk(stage):
    dirs.sort()
    for d in dirs:
        folders.append(os.path.relpath(os.path.join(top, d), stage))
    for n in sorted(names):
        files.append(os.path.relpath(os.path.join(top, n), stage))
lines = []
for d in folders:
    lines.append("0 0 - %s\n" % d)
for f in files:
    st = os.stat(os.path.join(stage, f))
    with open(os.path.join(stage, f), "rb") as data:
        digest = hashlib.blake2b(data.read(), digest_size=32).hexdigest()
    lines.append("%d %o %s %s\n" % (st.st_size, st.st_mode & 0o755, digest, f))
manifest = "".join(lines).encode()
with open(os.path.join(work, "MANIFEST"), "wb") as out:
    out.write(manifest)
# The largest first, each into the lightest part; the MANIFEST into the first.
sizes = [0] * parts
lists = [[] for _ in range(parts)]
lists[0].append("MANIFEST")
sizes[0] += len(manifest)
for f in sorted(files, key=lambda f: -os.path.getsize(os.path.join(stage, f))):
    i = sizes.index(min(sizes))
    lists[i].append(f)
    sizes[i] += os.path.getsize(os.path.join(stage, f))
for i, names in enumerate(lists):
    need = set()
    for n in names:
        parent = os.path.dirname(n)
        while parent:
            need.add(parent)
            parent = os.path.dirname(parent)
    with open(os.path.join(work, "part%d.list" % i), "w") as out:
        for n in sorted(need) + sorted(names):
            out.write("./" + n + "\n")
EOF2
cp "$work/MANIFEST" "$stage/MANIFEST"
payload="$work/payload.zst"
: >"$payload"
for ((i = 0; i < parts; ++i)); do
  tar --format=ustar --no-recursion --owner=0 --group=0 --numeric-owner --mtime=@0 \
    -C "$stage" -cf "$work/part$i.tar" -T "$work/part$i.list"
  zstd -q -f --ultra -"$level" --long=27 -T0 "$work/part$i.tar" -o "$work/part$i.tar.zst"
  cat "$work/part$i.tar.zst" >>"$payload"
done
rm -f "$stage/MANIFEST"
hash=$(b2sum -l 256 "$payload" | cut -c1-64)
offset=$(stat -c %s "$launcher")
psize=$(stat -c %s "$payload")
# The trailer, as platform/onefile.h lays it out (this is its one writer in shell): the magic,
# the payload's offset and size (little-endian), its BLAKE2b-256.
le64() { python3 -c "import sys; sys.stdout.buffer.write(int(sys.argv[1]).to_bytes(8, 'little'))" "$1"; }
tmp="$output.tmp.$$"
{
  cat "$launcher" "$payload"
  printf 'TERVIK-ONEFILE-1'
  le64 "$offset"
  le64 "$psize"
  python3 -c "import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]))" "$hash"
} >"$tmp"
chmod 0755 "$tmp"
mv "$tmp" "$output"
unpacked=$(du -sb "$stage" | cut -f1)
printf 'bundle: %s: %s bytes (%s MiB), unpacked %s MiB, %s libraries, needs %s or newer\n' \
  "$output" "$(stat -c %s "$output")" "$(( ($(stat -c %s "$output") + 1048575) / 1048576 ))" \
  "$(( unpacked / 1048576 ))" "$(ls "$stage/lib" | wc -l)" "${glibc/GLIBC_/glibc }"
