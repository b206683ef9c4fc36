#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Each layer's library keeps its code in its layer's namespace, and no other library of ours puts
# code there. A name a library defines is one of its own functions, data or class tables (nm's
# T, D, B and R); the inline and template code it instantiates from the layers below (W, V, u)
# is theirs. A name lies in the narrowest of the namespaces given that holds it.
#   layer_namespaces.sh LIBRARY=NAMESPACE...   (an empty NAMESPACE: a library with none of its own)
set -u
command -v nm >/dev/null || { echo "SKIPPED: nm is not installed"; exit 77; }
namespaces=
for arg in "$@"; do
    namespaces="$namespaces ${arg#*=}"
done
status=0
for arg in "$@"; do
    library=${arg%%=*}
    own=${arg#*=}
    [ -r "$library" ] || { echo "FAIL: no library $library"; status=1; continue; }
    wrong=$(nm -C --defined-only "$library" |
        awk -v own="$own" -v namespaces="$namespaces" '
            BEGIN { n = split(namespaces, all, " ") }
            NF >= 3 && $2 ~ /^[TDBR]$/ {
                name = $0
                sub(/^[^ ]* [^ ]* /, "", name)
                sub(/^(vtable|typeinfo name|typeinfo|VTT|construction vtable|guard variable) for /, "", name)
                holder = ""
                for (i = 1; i <= n; i++)
                    if (index(name, all[i] "::") == 1 && length(all[i]) > length(holder)) holder = all[i]
                if (own != "" && holder != own) print name " (" (holder == "" ? "outside it" : "in " holder) ")"
                if (own == "" && holder != "") print name " (in " holder ")"
            }')
    if [ -n "$wrong" ]; then
        if [ -n "$own" ]; then
            echo "FAIL: $library defines names outside its namespace $own:"
        else
            echo "FAIL: $library defines names in a layer's namespace:"
        fi
        printf '%s\n' "$wrong" | sed 's/^/    /'
        status=1
    fi
done
[ "$status" = 0 ] && echo "ok: $# libraries, each layer's names in its own namespace"
exit "$status"
