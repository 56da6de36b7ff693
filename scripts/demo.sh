#!/usr/bin/env bash
# Installs what is missing, builds the setup and runs a quiet install of the
# built-in payload in a throwaway Wine prefix (Windows 11), then prints the
# setup's log and the installed files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSERINE_BUILD:-$root/build}

bash "$root/scripts/bootstrap.sh"
bash "$root/scripts/build.sh" "$@"

python3 - "$build" "$root/tests/bench" <<'PY'
import os, sys
build, bench = sys.argv[1], sys.argv[2]
sys.path.insert(0, bench)
from wine_prefix import Prefix

exe = os.path.join(build, "TesserineSetup.exe")
with Prefix(os.path.join(build, "wine-template")) as prefix:
    # No runtime download here: this machine has no route to the vendor's host.
    args = ["/QUIET", "/NORUNTIME"]
    print("wine TesserineSetup.exe " + " ".join(args))
    result = prefix.run(exe, *args)
    print(f"exit code {result.returncode}\n")
    print("TesserineSetup.log:")
    for line in prefix.read_log():
        print("  " + line)
    target = os.path.join(prefix.program_files, "Tesserine")
    if os.path.isdir(target):
        print("\nC:\\Program Files\\Tesserine:")
        for folder, _, files in sorted(os.walk(target)):
            for name in sorted(files):
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, target).replace("/", "\\")
                print(f"  {os.path.getsize(path):>10}  {rel}")
    sys.exit(result.returncode)
PY
