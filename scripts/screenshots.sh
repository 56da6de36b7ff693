#!/usr/bin/env bash
# Takes a screenshot of each of the setup window's four pages into docs/:
# the welcome and failed pages (a Windows 10 prefix) from the setup itself,
# the installing and installed pages from the test harness, which is the
# same window around a stand-in install that this script paces. Runs Wine on
# a private Xvfb display (:91 to :95) and stops everything it started.
# Needs a build: scripts/build.sh first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSERINE_BUILD:-$root/build}
export TESSERINE_BUILD_DIR=$build
export TESSERINE_WINE_TEMPLATE=${TESSERINE_WINE_TEMPLATE:-$build/wine-template}
export PYTHONPATH=$root/tests/bench
mkdir -p "$root/docs"

python3 - "$root/docs" <<'PY'
import contextlib, sys, time
from setup_run import SETUP_EXE, TEMPLATE, VERSION
from setup_window import HARNESS_EXE, Dialog
from wine_prefix import WIN10_BUILD, Prefix
from xvfb import Xvfb

docs = sys.argv[1]

def shoot(x, dialog, name):
    time.sleep(0.5)  # let the page finish painting
    left, top, width, height = dialog.rect()
    x.screenshot(f"{docs}/window-{name}.png", crop=(max(left - 2, 0), max(top - 2, 0), width + 4, height + 4))
    print(f"docs/window-{name}.png")

@contextlib.contextmanager
def session(x, program, *args, winver=None):
    """A fresh prefix on the display with `program` running; ended after."""
    prefix = Prefix(TEMPLATE, display=x.display, **({"winver": winver} if winver else {}))
    proc = prefix.start(program, *args)
    try:
        yield proc, Dialog(prefix)
    finally:
        if proc.poll() is None:
            proc.kill()
        prefix.close()

def need(shown, what):
    if shown is None:
        raise SystemExit(f"the {what} page never showed")

with Xvfb() as x:
    with session(x, SETUP_EXE, winver=WIN10_BUILD) as (proc, dialog):
        need(dialog.wait(f"Install Tesserine {VERSION}"), "welcome")
        shoot(x, dialog, "welcome")
        dialog.press("Install")
        need(dialog.wait("Tesserine wasn't installed", 30), "failed")
        shoot(x, dialog, "failed")
        dialog.press("Close")
        proc.wait(timeout=30)

    with session(x, HARNESS_EXE) as (proc, dialog):
        need(dialog.wait(f"Install Tesserine {VERSION}"), "harness welcome")
        dialog.press("Install")
        need(dialog.wait("Copying files\u2026", 30), "installing")
        dialog.wait_for(lambda s: s.progress == 60)
        shoot(x, dialog, "installing")
        dialog.signal("TesserineHarness_Finish")
        need(dialog.wait("Tesserine is installed", 30), "installed")
        shoot(x, dialog, "installed")
        dialog.press("Close")
        proc.wait(timeout=30)
PY
