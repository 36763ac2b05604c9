#!/usr/bin/env bash
# Regenerates the README's screenshots from the demo command's walk (scripts/demo.sh).
# Usage: scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/demo.sh
mkdir -p docs/screenshots
for s in 02-catalog:catalog 07-details:details 09-download:download 10-done:done; do
  cp "demo-out/shots/${s%%:*}.png" "docs/screenshots/${s#*:}.png"
done
ls -l docs/screenshots
