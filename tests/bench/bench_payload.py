#!/usr/bin/env python3
"""Benchmark of unpacking the payload (not a test; prints figures).

Builds setups that carry synthetic payloads of mixed compressibility, runs
their quiet install under Wine and native `unzip -q` of the same archive on
this machine, in pairs, and prints wall time and peak memory (the maximum
resident set of the process, Wine's own share included) with their ratios.
Then prints the setup's peak memory for a small and a large payload.

  bench_payload.py --build BUILD [--pairs N] [--sizes MB,MB,...]

The first size is the paired comparison; every size gets a memory figure.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_prefix import Prefix, ensure_template  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
AVERAGE_FILE = 100 * 1000  # bytes: 200 MB make 2,000 files


def make_payload(folder, megabytes, salt=7):
    """About `megabytes` MB in files of 1 KB to 300 KB, a third each of
    random bytes, text-like bytes and long runs, in 20 sub-folders."""
    rng = random.Random(salt)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(2000)]
    text = b" ".join(rng.choice(words) for _ in range(400000))  # about 2.4 MB of "prose"
    total, target, index = 0, megabytes * 1000 * 1000, 0
    while total < target:
        size = min(rng.randint(1000, 2 * AVERAGE_FILE - 1000), target - total)
        kind = index % 3
        if kind == 0:
            data = rng.randbytes(size)
        elif kind == 1:
            start = rng.randint(0, len(text) - size - 1) if size < len(text) else 0
            data = (text * (size // len(text) + 1))[start:start + size]
        else:
            data = bytes([index % 251]) * (size // 2) + rng.randbytes(size // 64)
            data = data[:size].ljust(size, b"\0")
        sub = os.path.join(folder, f"part{index % 20:02d}")
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, f"file{index:05d}.bin"), "wb") as f:
            f.write(data)
        total += size
        index += 1
    return index, total


def build_setup(bench_build, payload):
    subprocess.run(["cmake", "-S", ROOT, "-B", bench_build, "-G", "Ninja",
                    f"-DCMAKE_TOOLCHAIN_FILE={ROOT}/cmake/mingw-w64-x86_64.cmake",
                    "-DBUILD_TESTING=OFF", f"-DTESSERINE_PAYLOAD_DIR={payload}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", bench_build, "-j4", "--target", "TesserineSetup"],
                   check=True, stdout=subprocess.DEVNULL)
    return (os.path.join(bench_build, "TesserineSetup.exe"),
            os.path.join(bench_build, "resources", "payload.zip"))


def measured(cmd, env=None):
    """Runs cmd under GNU time; returns (exit code, wall seconds, peak
    resident MB). GNU time is small, so the figure is the command's own."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        started = time.monotonic()
        code = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *cmd], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode
        wall = time.monotonic() - started
        lines = [line for line in report.read().split("\n") if line.strip().isdigit()]
    return code, wall, int(lines[-1]) / 1024


def run_setup(prefix, exe, run):
    folder = f"C:\\bench{run}"
    shutil.rmtree(prefix.unix_path(folder), ignore_errors=True)
    env = dict(prefix.env)
    code, wall, peak = measured(["wine", exe, "/QUIET", "/NORUNTIME", "/NOREGISTER",
                                 f"/DIR={folder}"], env)
    if code != 0:
        raise SystemExit(f"the setup failed (exit code {code}); see {prefix.log_path}")
    shutil.rmtree(prefix.unix_path(folder), ignore_errors=True)
    return wall, peak


def run_unzip(archive, scratch):
    out = os.path.join(scratch, "unzip")
    shutil.rmtree(out, ignore_errors=True)
    # The names use backslashes, as the setup's archives do; unzip warns about
    # them (exit code 1) and still writes every file.
    code, wall, peak = measured(["unzip", "-q", "-o", archive, "-d", out])
    if code not in (0, 1):
        raise SystemExit(f"unzip failed (exit code {code})")
    shutil.rmtree(out, ignore_errors=True)
    return wall, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the main build folder")
    parser.add_argument("--pairs", type=int, default=3)
    parser.add_argument("--sizes", default="200,10,500")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    build = os.path.abspath(args.build)
    template = ensure_template(os.path.join(build, "wine-template"))
    scratch = tempfile.mkdtemp(prefix="tesserine-bench-", dir=os.path.join(build))
    peaks = {}
    try:
        with Prefix(template) as prefix:
            for n, megabytes in enumerate(sizes):
                payload = os.path.join(scratch, f"payload-{megabytes}")
                files, total = make_payload(payload, megabytes)
                exe, archive = build_setup(os.path.join(build, "bench"), payload)
                print(f"payload {megabytes} MB: {files} files, {total / 1e6:.1f} MB, "
                      f"archive {os.path.getsize(archive) / 1e6:.1f} MB, "
                      f"setup {os.path.getsize(exe) / 1e6:.1f} MB", flush=True)
                run_setup(prefix, exe, "warm")  # fills the page cache and Wine's own caches
                pairs = args.pairs if n == 0 else 1
                rows = []
                for i in range(pairs):
                    s_wall, s_peak = run_setup(prefix, exe, i)
                    u_wall, u_peak = run_unzip(archive, scratch)
                    rows.append((s_wall, s_peak, u_wall, u_peak))
                    if n == 0:
                        print(f"  pair {i + 1}: setup {s_wall:6.2f} s {s_peak:7.1f} MB | "
                              f"unzip {u_wall:6.2f} s {u_peak:7.1f} MB | "
                              f"time x{s_wall / u_wall:.2f}", flush=True)
                if n == 0:
                    print(f"  median time ratio setup/unzip: "
                          f"x{statistics.median(r[0] / r[2] for r in rows):.2f}; "
                          f"peak memory setup {statistics.median(r[1] for r in rows):.1f} MB, "
                          f"unzip {statistics.median(r[3] for r in rows):.1f} MB")
                peaks[megabytes] = statistics.median(r[1] for r in rows)
                shutil.rmtree(payload, ignore_errors=True)
        print("peak memory of the quiet install by payload size: " +
              ", ".join(f"{mb} MB -> {peak:.1f} MB" for mb, peak in sorted(peaks.items())))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
