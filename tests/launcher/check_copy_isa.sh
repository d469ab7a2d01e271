#!/bin/bash
# Checks that one partially linked engine copy holds no instruction above its
# level and, unless told otherwise, no initialiser the C runtime would run.
#   check_copy_isa.sh OBJDUMP READELF OBJECT LEVEL(1..8) CHECK_INIT(0|1)
# OBJDUMP may be GNU or LLVM objdump: the disassembly is asked for in Intel
# syntax (no operand-size suffixes) and brought to one form below.
set -euo pipefail
objdump=$1 readelf=$2 object=$3 level=$4 check_init=$5

listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
# One line per instruction: "<encoding bytes>\t<instruction>", the bytes as
# lower-case pairs with single blanks, the instruction in lower case with
# single blanks and without the symbol and address comments. GNU objdump
# prints "addr:\tbytes\tinsn", LLVM objdump "addr: bytes\tmnemonic\toperands".
"$objdump" -d -w -M intel "$object" | awk '
    match($0, /^ *[0-9a-f]+:[ \t]*/) {
        rest = substr($0, RLENGTH + 1)
        tab = index(rest, "\t")
        if (tab == 0) next
        bytes = substr(rest, 1, tab - 1)
        text = tolower(substr(rest, tab + 1))
        sub(/ +$/, "", bytes)
        if (bytes !~ /^[0-9a-f][0-9a-f]( [0-9a-f][0-9a-f])*$/) next
        sub(/[ \t]*#.*$/, "", text)
        gsub(/<[^>]*>/, "", text)
        gsub(/[ \t]+/, " ", text)
        sub(/^ /, "", text)
        sub(/ $/, "", text)
        if (text != "") print bytes "\t" text
    }' >"$listing"
count=$(wc -l <"$listing")
if [ "$count" -lt 1000 ]; then
    echo "$object: only $count instructions read from $objdump; not an engine copy?"
    exit 1
fi

failed=0
forbid() {  # forbid <description> <extended regex on the line>
    local hits
    hits=$(grep -E -c -- "$2" "$listing" || true)
    if [ "$hits" -ne 0 ]; then
        echo "level $level copy: $hits instructions with $1, for example:"
        grep -E -m 5 -- "$2" "$listing"
        failed=1
    fi
}
# Any legacy prefixes before a VEX (c4, c5) or EVEX (62) escape byte; in
# 64-bit mode these bytes start nothing else.
prefix='^((26|2e|36|3e|64|65|67) )*'
# The start of a mnemonic: after the bytes and any prefix words.
insn=$'\t''((lock|rep|repe|repz|repne|repnz|notrack|bnd|data16|addr32|cs|ds|es|ss|fs|gs|\{vex\}|\{vex3\}|\{evex\}) )*'
end='( |$)'
reg_start='(^|[^a-z0-9_])'

if [ "$level" -le 2 ]; then
    forbid "a VEX or EVEX encoding (AVX)" "${prefix}(c4|c5|62) "
    forbid "a ymm register" "${reg_start}ymm[0-9]"
    forbid "SSE4.2" "${insn}(pcmpgtq|crc32|pcmp[ei]str[im])${end}"
fi
if [ "$level" -le 5 ]; then
    forbid "an EVEX encoding (AVX-512)" "${prefix}62 "
    forbid "a zmm register" "${reg_start}zmm[0-9]"
    forbid "an opmask register" "${reg_start}k[0-7]([^0-9]|$)"
    forbid "FMA or F16C" "${insn}(vfn?madd|vfn?msub|vcvtph2ps|vcvtps2ph)"
fi
if [ "$level" -eq 1 ]; then
    forbid "POPCNT, SSSE3 or SSE4.1" \
        "${insn}(popcnt|pshufb|ph(add|sub)(w|d|sw)|pmaddubsw|pmulhrsw|psign[bwd]|pabs[bwd]|palignr|pblend(w|vb)|blendv?p[sd]|ptest|pmov[sz]x(bw|bd|bq|wd|wq|dq)|pmuldq|pmulld|pmins[bd]|pminu[wd]|pmaxs[bd]|pmaxu[wd]|packusdw|pcmpeqq|pextr[bdq]|pinsr[bdq]|phminposuw|mpsadbw|dpp[sd]|insertps|extractps|round[ps][sd]|movntdqa)${end}"
fi
# No level needs BMI1 or LZCNT, and BMI2 starts at level 4.
forbid "BMI1 or LZCNT" "${insn}(andn|bextr|blsi|blsmsk|blsr|tzcnt|lzcnt)${end}"
if [ "$level" -le 3 ]; then
    forbid "BMI2" "${insn}(pext|pdep|shlx|shrx|sarx|rorx|mulx|bzhi)${end}"
fi
if [ "$level" -le 4 ] || [ "$level" -eq 6 ]; then
    forbid "VNNI" "${insn}vpdp(bu|ws)sds?${end}"
fi
if [ "$level" -le 7 ]; then
    forbid "an Ice Lake AVX-512 or GFNI/VAES/VPCLMULQDQ instruction" \
        "${insn}(vpermb|vpermi2b|vpermt2b|vpmultishiftqb|vpmadd52[lh]uq|vpopcnt[bwdq]|vpshufbitqmb|vpcompress[bw]|vpexpand[bw]|vpsh[lr]dv?[wdq]|v?gf2p8[a-z]+|v?pclmul[a-z]*|v?aes[a-z]*)${end}"
fi

if [ "$check_init" -eq 1 ]; then
    # Read whole before matching: grep -q would stop reading early, and under
    # pipefail the writer's broken pipe would count as no match.
    sections=$("$readelf" -SW "$object")
    if grep -E -q '[[:space:]]\.(init_array|preinit_array|ctors)([[:space:]]|\.)' <<<"$sections"; then
        echo "level $level copy: holds an initialiser list that the C runtime would run"
        failed=1
    fi
fi

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "level $level copy: $count instructions, none above its level"
