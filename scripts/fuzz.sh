#!/bin/bash
# Builds the fuzzers (disc images, the CD-ROM controller, the serial port, the snapshot loader,
# the pad mapping files, the overlay cache, the JIT's shard files, the overlay captures and debug
# requests) with clang
# under AddressSanitizer and UBSan in a build folder of its own and runs each for a fixed number of
# inputs from a few seeds.
# Any finding stops the run with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${CORVANE_FUZZ_BUILD_DIR:-build-fuzz}
RUNS=${CORVANE_FUZZ_RUNS:-20000}

CC=clang CXX=clang++ cmake -S tests/fuzz -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target fuzz_disc fuzz_cdrom fuzz_sio fuzz_snapshot fuzz_input fuzz_overlay_cache \
  fuzz_jit_shard fuzz_overlay_captures fuzz_debug_request

# Seeds: cue text, a NUL, then flags, sector count, sector-0 head, descriptor.
corpus="$BUILD/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
sync='\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00\x00\x02\x00\x02'
pvd='\x01CD001\x01\x00PLAYSTATION                     CORVANE KIT  BOOT = cdrom:\\SCES_123.45;1\r\n'
printf 'FILE "img.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 05:10:00\n    INDEX 01 05:12:00\n\0\x05\x14'"$sync$pvd" >"$corpus/two_track"
printf 'file img.bin binary\r\n track 01 mode2/2352\r\n index 01 00:00:00\r\n\0\x00\x14................'"$pvd" >"$corpus/lower_crlf"
printf 'FILE "C:\\games\\IMG.BIN" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE "img.bin" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:02:00\n\0\x35\x12'"$sync$pvd" >"$corpus/two_files"
printf 'TRACK 99999999999 AUDIO\nINDEX 01 99:59:74\n\0\x03\x2f'"$sync" >"$corpus/no_file"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$BUILD/fuzz_disc" -runs="$RUNS" -seed=1 -max_len=4096 -dict=tests/fuzz/disc.dict \
  -artifact_prefix="$BUILD/" "$corpus"

# The CD-ROM controller: opcode sequences (a first byte choosing the disc).
cd_corpus="$BUILD/corpus_cdrom"
rm -rf "$cd_corpus"
mkdir -p "$cd_corpus"
# get status, acknowledged; get ID with its second response; a queued command.
printf '\x01\x00\x00\x00\x01\x01\x03\x88\x13\x00\x00\x00\x01\x00\x03\x07\x04\x04' >"$cd_corpus/status"
printf '\x01\x00\x01\x1a\x04\x04\x00\x00\x01\x00\x03\x07\x04\x04\x04\x04\x06\x01\x05\x13\x09' >"$cd_corpus/get_id"
printf '\x00\x00\x02\x02\x00\x01\x02\x00\x01\x19\x00\x01\x0e\x00\x03\x47\x0b\x07' >"$cd_corpus/queued"
"$BUILD/fuzz_cdrom" -runs="$RUNS" -seed=1 -max_len=1024 -len_control=0 -artifact_prefix="$BUILD/cdrom-" "$cd_corpus"
# Serial port 0: register traffic, ticks, pad setters, restores, cards on disk.
sio_corpus="$BUILD/corpus_sio"
rm -rf "$sio_corpus"
mkdir -p "$sio_corpus"
# CTRL 0x1003, TX 01 42 00 00 00 with ticks between; then a card select and read.
printf '\x08\x0a\x03\x10\x00\x00\x00\x00\x01\x00\x00\x00\x02\x00\xea\x04\x00\x00\x00\x00\x42\x00\x00\x00\x02\x00\xea\x04\x00\x00' >"$sio_corpus/pad"
printf '\x08\x0a\x03\x10\x00\x00\x00\x00\x81\x00\x00\x00\x82\x00\xff\xff\x00\x00\x00\x00\x52\x00\x00\x00\x82\x00\xff\xff\x00\x00\x05\x00\x00' >"$sio_corpus/card"
"$BUILD/fuzz_sio" -runs="$RUNS" -seed=1 -max_len=2048 -artifact_prefix="$BUILD/sio-" "$sio_corpus"

# The snapshot loader: a whole valid file, a short one and a reversed one.
snap_corpus="$BUILD/corpus_snapshot"
rm -rf "$snap_corpus"
mkdir -p "$snap_corpus"
printf '\x1c\x01\x00\x11\x00\x02\x00\x22\x00\x03\x00\x33\x00\x04\x00\x01\x00\x05\x00\x44\x00\x06\x00\x05\x00\x07\x00\x55\x00\x08\x00\x66\x00\x09\x00\x77\x00\x0a\x00\x08\x00\x0b\x00\x09\x00\x0c\x00\x0a\x00\x0d\x00\x0b\x00\x0e\x00\x0c\x00' >"$snap_corpus/whole"
printf '\x1c\x01\x00\x11\x00\x02\x00\x22\x02' >"$snap_corpus/cut"
printf '\x1c\x0e\x00\x01\x00\x0d\x00\x02\x00\x0c\x00\x03\x00\x0b\x00\x04\x00\x0a\x00\x05\x00\x09\x00\x06\x00\x08\x00\x07\x00\x07\x00\xee\x00\x06\x00\x08\x00\x05\x00\x09\x00\x04\x00\x0a\x00\x03\x00\x0b\x00\x02\x00\x0c\x00\x01\x00\x0d\x00' >"$snap_corpus/reversed"
"$BUILD/fuzz_snapshot" -runs="${CORVANE_FUZZ_SNAPSHOT_RUNS:-300}" -seed=1 -max_len=256 -artifact_prefix="$BUILD/snapshot-" "$snap_corpus"

# The pad mapping readers: a 16-bit length, "input.ini", then "keybinds.ini".
input_corpus="$BUILD/corpus_input"
rm -rf "$input_corpus"
mkdir -p "$input_corpus"
input_seed() {
  printf "\\x$(printf %02x $((${#1} & 255)))\\x$(printf %02x $((${#1} >> 8)))%s%s" "$1" "$2"
}
input_seed $'[controller]\nenabled = true\ndeadzone = 12000\n[mapping]\nup = dpup,lefty-\ncross = A, B\n' \
  $'[player1]\ncross     = X\nselect    = Right Shift\n[player2]\nstart = Return\n' >"$input_corpus/defaults"
input_seed $'[ CONTROLLER ]\nENABLED = OFF ; off\ndeadzone = abc\n[mapping]\nl2 = lt,leftx,paddle1,none\n' \
  $'# c\n[Player1]\ncross = lshift\n[player2] x\nsquare =\nl1 = esc\n' >"$input_corpus/odd"
"$BUILD/fuzz_input" -runs="${CORVANE_FUZZ_INPUT_RUNS:-3000}" -seed=1 -max_len=1024 -artifact_prefix="$BUILD/input-" "$input_corpus"

# The overlay cache readers: byte 0 even for a manifest, odd for an ELF image
# (a small shared object built here with two exports).
ovl_corpus="$BUILD/corpus_overlay"
rm -rf "$ovl_corpus"
mkdir -p "$ovl_corpus"
printf '\x00F 80130000 5f9cfa74\nR 80130000 c\nR 80131000 20\nF 00130100\nR 80130100 0\nS 3a98 1234abcd\nx\n' >"$ovl_corpus/manifest"
printf '\x02R 1 2\nF zz\nF 0x1 0x2 3\r\nF 123456789\n' >"$ovl_corpus/odd_lines"
printf 'void func_80130000(void *c) { (void)c; }\nint overlay_abi(void) { return 10; }\n' >"$BUILD/ovl_seed.c"
clang -shared -fPIC -O1 -Wl,-s -o "$BUILD/ovl_seed.so" "$BUILD/ovl_seed.c"
{ printf '\x01'; cat "$BUILD/ovl_seed.so"; } >"$ovl_corpus/elf"
"$BUILD/fuzz_overlay_cache" -runs="${CORVANE_FUZZ_OVERLAY_RUNS:-$RUNS}" -seed=1 -max_len=20000 \
  -artifact_prefix="$BUILD/overlay-" "$ovl_corpus"

# The JIT's shard reader: a whole file (addiu v0, a0, 1; jr ra; nop at
# 0x80130000), the same with version 2, and a header alone.
jit_corpus="$BUILD/corpus_jit_shard"
rm -rf "$jit_corpus"
mkdir -p "$jit_corpus"
jit_head='SLJS\x03\x00\x00\x00\x01\x00\x00\x00\x00\x00\x13\x00\x00\x00\x13\x00\x0c\x00\x00\x00\x74\xfa\x9c\x5f\x1c\x00\x00\x00'
jit_rec='JREC\x00\x00\x13\x80\x03\x00\x00\x00\x01\x00\x00\x00\x01\x00\x82\x24\x08\x00\xe0\x03\x00\x00\x00\x00'
printf "$jit_head$jit_rec" >"$jit_corpus/whole"
printf "${jit_head/SLJS\\x03/SLJS\\x02}$jit_rec" >"$jit_corpus/version2"
printf "$jit_head" >"$jit_corpus/header"
"$BUILD/fuzz_jit_shard" -runs="$RUNS" -seed=1 -max_len=8400 -artifact_prefix="$BUILD/jit-shard-" "$jit_corpus"

# Our overlay compiler's captures reader: one good run, bad pieces of it.
cap_corpus="$BUILD/corpus_captures"
rm -rf "$cap_corpus"
mkdir -p "$cap_corpus"
page=$(head -c 4096 /dev/zero | base64 -w0)
printf '[\n  {\n    "schema": "corvane overlay capture v2",\n    "load_addr": "0x80100000",\n    "size": 4096,\n    "bytes_b64": "%s",\n    "executed_pcs": ["0x80100004"],\n    "dispatch_entry_pcs": ["0x80100000"],\n    "function_entry_pcs": [],\n    "seeds": ["0x80100000"]\n  }\n]\n' "$page" >"$cap_corpus/one_run"
printf '[{"schema": "corvane overlay capture v2", "load_addr": "0x801FF800", "size": 4, "bytes_b64": "AA==", "seeds": ["0x1"]}]' >"$cap_corpus/bad_run"
"$BUILD/fuzz_overlay_captures" -runs="${CORVANE_FUZZ_OVERLAY_RUNS:-$RUNS}" -seed=1 -max_len=8192 \
  -artifact_prefix="$BUILD/captures-" "$cap_corpus"

# The debug port's request unit: request lines, bare lines, long and odd bytes.
dbg_corpus="$BUILD/corpus_debug"
rm -rf "$dbg_corpus"
mkdir -p "$dbg_corpus"
printf '{"cmd":"read_ram","id":3,"addr":2147549184,"len":"0x10"}\n' >"$dbg_corpus/request"
printf 'frame_count \r\n' >"$dbg_corpus/bare"
printf '{"cmd":"x","path":"caf\xc3\xa9\xff\\"q\x01","seq_lo":"99999999999999999999999","count":-5}' >"$dbg_corpus/odd"
printf '  sl  local_address rem_address st\n   0: 0100007F:D431 0100007F:1112 01 0:0 0:0 0 1000 0 1\n' >"$dbg_corpus/table"
"$BUILD/fuzz_debug_request" -runs="$RUNS" -seed=1 -max_len=9000 -artifact_prefix="$BUILD/debug-" "$dbg_corpus"
