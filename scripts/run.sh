#!/usr/bin/env bash
# Placeholder until the desktop program lands: shows the command line's help.
set -euo pipefail
build=${1:-build}
"$build/bin/drelk-cli" --help
