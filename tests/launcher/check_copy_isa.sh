#!/bin/bash
# Checks that one partially linked engine copy holds no instruction above its
# level and, unless told otherwise, no initialiser the C runtime would run.
#   check_copy_isa.sh OBJDUMP READELF OBJECT LEVEL(1..8) CHECK_INIT(0|1)
set -euo pipefail
objdump=$1 readelf=$2 object=$3 level=$4 check_init=$5

listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
# One line per instruction: "<encoding bytes>\t<mnemonic and operands>".
"$objdump" -d -w "$object" | awk -F'\t' 'NF >= 3 { print $2 "\t" $3 }' >"$listing"
count=$(wc -l <"$listing")
if [ "$count" -lt 1000 ]; then
    echo "$object: only $count instructions; not an engine copy?"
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
insn=$'\t'

if [ "$level" -le 2 ]; then
    forbid "a VEX or EVEX encoding (AVX)" "${prefix}(c4|c5|62) "
    forbid "a ymm register" '%ymm'
fi
if [ "$level" -le 5 ]; then
    forbid "an EVEX encoding (AVX-512)" "${prefix}62 "
    forbid "a zmm register" '%zmm'
    forbid "an opmask register" '%k[0-7]'
    forbid "FMA or F16C" "${insn}(vfn?madd|vfn?msub|vcvtph2ps|vcvtps2ph)"
fi
if [ "$level" -eq 1 ]; then
    forbid "POPCNT, SSSE3 or SSE4.1" \
        "${insn}(popcnt|pshufb|phadd|phsub|pmaddubsw|pmulhrsw|psign|pabs|palignr|pblend|ptest|pmovsx|pmovzx|pmuldq|pmulld|pmins[bd]|pminu[wd]|pmaxs[bd]|pmaxu[wd]|packusdw|pcmpeqq|pextr[bdq]|pinsr[bdq]|phminposuw|mpsadbw|blendv?p|dpp|insertps|extractps|round[sp]|movntdqa) "
fi
# No level needs BMI1 or LZCNT, and BMI2 starts at level 4.
forbid "BMI1 or LZCNT" "${insn}(andn|bextr|blsi|blsmsk|blsr|tzcnt|lzcnt) "
if [ "$level" -le 3 ]; then
    forbid "BMI2" "${insn}(pext|pdep|shlx|shrx|sarx|rorx|mulx|bzhi) "
fi
if [ "$level" -le 4 ] || [ "$level" -eq 6 ]; then
    forbid "VNNI" "${insn}(\\{vex\\} )?vpdp(bu|ws)s"
fi
if [ "$level" -le 7 ]; then
    forbid "an Ice Lake AVX-512 or GFNI/VAES/VPCLMULQDQ instruction" \
        "${insn}(vpermb|vpermi2b|vpermt2b|vpmultishiftqb|vpmadd52|vpopcnt|vpshufbitqmb|vpcompress[bw]|vpexpand[bw]|vpshld|vpshrd|v?gf2p8|v?pclmul|v?aes)"
fi

if [ "$check_init" -eq 1 ]; then
    if "$readelf" -SW "$object" | grep -E -q '[[:space:]]\.(init_array|preinit_array|ctors)'; then
        echo "level $level copy: holds an initialiser list that the C runtime would run"
        failed=1
    fi
fi

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "level $level copy: $count instructions, none above its level"
