#!/usr/bin/env bash
# Fails when a module includes a header of a module it may not use. The
# allowed edges are those of docs/architecture.md; a module always includes
# its own headers. Run by ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [files]=""
  [protocol]="files"
  [desktop]="files protocol"
  [wine]="files"
  [store]="files"
  [catalog]="files protocol wine"
  [session]="files protocol store"
  [ui]="files protocol catalog session store"
  [install]="files catalog store ui wine"
  [app]="files desktop wine protocol store catalog session ui install"
  [portal]="files protocol"
)

failed=0
for module in "${!allowed[@]}"; do
  while IFS= read -r line; do
    file=${line%%:*}
    used=$(sed -E 's/.*#include "([A-Za-z0-9_]+)\/.*/\1/' <<<"$line")
    [ "$used" = "$module" ] && continue
    [ -d "$used" ] || continue # not one of ours (a generated header)
    if [[ " ${allowed[$module]} " != *" $used "* ]]; then
      echo "include check: $file includes $used/, which $module/ may not use" >&2
      failed=1
    fi
  done < <(grep -rHE '^#include "[A-Za-z0-9_]+/' "$module" --include='*.h' --include='*.cpp' || true)
done
# The program folder of the run is decided once, at the start; the modules
# below the application are handed the folders they need.
while IFS= read -r file; do
  echo "include check: $file includes files/programfolder.h, which only app/ may use" >&2
  failed=1
done < <(grep -rlE '^#include "files/programfolder\.h"' --include='*.h' --include='*.cpp' \
           "${!allowed[@]}" | grep -vE '^(app|files)/' || true)

[ $failed -eq 0 ] && echo "include check: every module includes only what it may"
exit $failed
