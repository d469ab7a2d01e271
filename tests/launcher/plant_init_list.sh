#!/bin/bash
# Control of check_copy_isa.sh's initialiser test: a copy object whose
# sections include an initialiser list, one in the middle of the section
# table, must be refused.
#   plant_init_list.sh OBJCOPY OBJDUMP READELF OBJECT LEVEL
set -euo pipefail
objcopy=$1 objdump=$2 readelf=$3 object=$4 level=$5

planted=$(mktemp --suffix=.o)
trap 'rm -f "$planted"' EXIT
"$objcopy" --rename-section .text.startup=.init_array "$object" "$planted"
"$(dirname "$0")/check_copy_isa.sh" "$objdump" "$readelf" "$planted" "$level" 1
