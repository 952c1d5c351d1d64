#!/bin/sh
# Stands in for a program the box starts: records the page variable and its arguments,
# one a line, into "$BOX_RECORD" (written whole, so a reader never sees half of it).
out="${BOX_RECORD:?BOX_RECORD is not set}"
{
    printf 'page=%s\n' "${ZOD_ADODOZEZ_ERUD-<unset>}"
    for a in "$@"; do printf 'arg=%s\n' "$a"; done
} > "$out.part" && mv "$out.part" "$out"
