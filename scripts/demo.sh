#!/usr/bin/env bash
# The demo: shows which patches the patcher would apply from the demo package.
set -euo pipefail
build_dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
package="$root/demo/install/patch"

echo "Demo package: $package"
echo "Installed client version: $(grep -o 'Client Ver="[^"]*"' "$root/demo/install/CurrentPatchVer.XML")"
echo
echo "Patches the patcher would apply, in order (version, file, date):"
"$build_dir/bin/lumvex-pack" plan "$package"
