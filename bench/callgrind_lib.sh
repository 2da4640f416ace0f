# Sourced by the callgrind cost scripts, after they set BIN (the bench).

# cg_require NAME: valgrind and $BIN are there; makes CG_TMP, removed at exit.
cg_require() {
    command -v valgrind >/dev/null || { echo "$1: valgrind is not installed (scripts/setup.sh)" >&2; exit 1; }
    [ -x "$BIN" ] || { echo "$1: $BIN not built" >&2; exit 1; }
    CG_TMP=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    trap 'rm -rf "$CG_TMP"' EXIT
}

# cg_host FUNCTION ARGS...: the host instructions counted inside FUNCTION
# while "$BIN" ARGS runs.
cg_host() {
    local fn=$1 out
    shift
    out=$(mktemp "$CG_TMP/cg.XXXXXX")
    valgrind --tool=callgrind --toggle-collect="$fn" --callgrind-out-file="$out" "$BIN" "$@" >/dev/null 2>&1
    awk '/^summary:/ {print $2}' "$out" | head -1
}
