#!/usr/bin/env bash
# The folders' layers: common/ includes nothing of the project, and nothing below core/
# includes core/. Prints each include that breaks them and fails.
set -u
cd "$(dirname "$0")/.."
bad=0
while IFS= read -r line; do
  echo "common/ reaches up: $line"; bad=1
done < <(grep -rnE '#include "[a-z_]+/' common | grep -v '#include "common/')
while IFS= read -r line; do
  echo "below core/ includes core/: $line"; bad=1
done < <(grep -rn '#include "core/' common platform files terrain track bike race robot net sound render 2>/dev/null)
[ "$bad" -eq 0 ] && echo "layers: 1 passed, 0 failed" || echo "layers: 0 passed, 1 failed"
exit "$bad"
