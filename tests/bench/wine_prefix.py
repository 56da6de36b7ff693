#!/usr/bin/env python3
"""Throwaway Wine prefixes for the tests.

One template prefix per build folder is made once (wineboot, then the
registry set up as Windows 11 build 22631, crash dialogs off). Each test
copies it into a temporary folder, starts a persistent wineserver there and
ends it afterwards. No test touches ~/.wine.

As a command:
  wine_prefix.py template DIR
      make the template DIR if it is not there yet
  wine_prefix.py run --template DIR [--winver BUILD] -- PROGRAM [ARGS...]
      run one Windows program in a fresh copy; exit with its exit code.
      TESSERINE_WINVER in the environment sets the build too.
"""
import argparse
import contextlib
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time

WIN11_BUILD = 22631
WIN10_BUILD = 19045

_VERSION_KEY = r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion"

_TEMPLATE_REG = r"""Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion]
"CurrentVersion"="10.0"
"CurrentMajorVersionNumber"=dword:0000000a
"CurrentMinorVersionNumber"=dword:00000000
"CSDVersion"=""
"CurrentBuildNumber"="{build}"
"CurrentBuild"="{build}"
"ProductName"="Windows 10 Pro"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Debugger"=-

[HKEY_CURRENT_USER\Software\Wine]
"Version"=-

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
"""


def base_env(prefix, extra=None):
    env = dict(os.environ)
    env["WINEPREFIX"] = prefix
    env["WINEDEBUG"] = "-all"
    # No wine-mono or wine-gecko prompts; the setup needs neither.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    env.setdefault("WINEARCH", "win64")
    if extra:
        env.update(extra)
    return env


def _quiet(cmd, env, timeout=300, check=True):
    return subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=timeout, check=check)


def _import_reg(prefix, env, build):
    fd, reg = tempfile.mkstemp(suffix=".reg", dir=prefix)
    with os.fdopen(fd, "w", encoding="utf-16") as f:
        f.write(_TEMPLATE_REG.format(build=build).replace("\n", "\r\n"))
    _quiet(["wine", "regedit", "/S", reg], env)
    os.remove(reg)


def ensure_template(path):
    """Makes the template prefix once; concurrent callers wait for it."""
    path = os.path.abspath(path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    ready = os.path.join(path, ".tesserine-ready")
    with open(path + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(ready):
            return path
        shutil.rmtree(path, ignore_errors=True)
        env = base_env(path)
        env.pop("DISPLAY", None)
        _quiet(["wineboot", "-i"], env, timeout=600)
        _quiet(["wineserver", "-w"], env, timeout=600)
        _quiet(["wineserver", "-p"], env)
        _import_reg(path, env, WIN11_BUILD)
        _quiet(["wineserver", "-k"], env, check=False)
        _quiet(["wineserver", "-w"], env, timeout=120, check=False)
        open(ready, "w").close()
    return path


class Prefix:
    """A copy of the template with its own persistent wineserver."""

    def __init__(self, template=None, winver=WIN11_BUILD, tz=None, display=None):
        template = template or os.environ["TESSERINE_WINE_TEMPLATE"]
        ensure_template(template)
        self.path = tempfile.mkdtemp(prefix="tesserine-wine-")
        subprocess.run(["cp", "-a", template + "/.", self.path], check=True)
        extra = {}
        if tz:
            extra["TZ"] = tz
        if display:
            extra["DISPLAY"] = display
        self.env = base_env(self.path, extra)
        if not display:
            self.env.pop("DISPLAY", None)
        _quiet(["wineserver", "-p"], self.env)
        if winver != WIN11_BUILD:
            for name in ("CurrentBuildNumber", "CurrentBuild"):
                _quiet(["wine", "reg", "add", _VERSION_KEY, "/v", name, "/d", str(winver),
                        "/f"], self.env)

    # --- paths -----------------------------------------------------------
    @property
    def drive_c(self):
        return os.path.join(self.path, "drive_c")

    def unix_path(self, windows_path):
        """C:\\a\\b -> <prefix>/drive_c/a/b (letter case as given)."""
        drive, rest = windows_path[0].lower(), windows_path[2:].replace("\\", "/").lstrip("/")
        if drive == "c":
            return os.path.join(self.drive_c, rest)
        if drive == "z":
            return "/" + rest
        raise ValueError(windows_path)

    @staticmethod
    def windows_path(unix_path):
        """A Linux path as the Z: drive sees it."""
        return "Z:" + os.path.abspath(unix_path).replace("/", "\\")

    @property
    def user(self):
        users = os.path.join(self.drive_c, "users")
        names = [n for n in os.listdir(users) if n.lower() not in ("public", "default")]
        return names[0]

    @property
    def temp_dir(self):
        return os.path.join(self.drive_c, "users", self.user, "Temp")

    @property
    def program_files(self):
        return os.path.join(self.drive_c, "Program Files")

    @property
    def log_path(self):
        return os.path.join(self.temp_dir, "TesserineSetup.log")

    def read_log(self):
        """The setup log's lines (without CR LF), or [] when there is none."""
        try:
            with open(self.log_path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return []
        return data.decode("utf-8").split("\r\n")[:-1]

    # --- running ---------------------------------------------------------
    def run(self, program, *args, timeout=600, env=None, capture=True, cwd=None):
        """Runs a Windows program (a Linux path) and waits for it to end.

        Output is captured through files, not pipes: Wine's helper processes
        inherit the standard streams and outlive the program, so a pipe
        would not reach end-of-file when the program ends.
        """
        run_env = dict(self.env)
        if env:
            run_env.update(env)
        if not capture:
            return subprocess.run(["wine", program, *args], env=run_env, cwd=cwd,
                                  stdin=subprocess.DEVNULL, timeout=timeout)
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen(["wine", program, *args], env=run_env, cwd=cwd,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            try:
                code = proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                raise
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(proc.args, code, out.read(), err.read())

    def start(self, program, *args, env=None):
        """Starts a Windows program without waiting."""
        run_env = dict(self.env)
        if env:
            run_env.update(env)
        return subprocess.Popen(["wine", program, *args], env=run_env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        _quiet(["wineserver", "-k"], self.env, check=False)
        with contextlib.suppress(subprocess.TimeoutExpired):
            _quiet(["wineserver", "-w"], self.env, timeout=60, check=False)
        shutil.rmtree(self.path, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    template = sub.add_parser("template")
    template.add_argument("dir")
    run = sub.add_parser("run")
    run.add_argument("--template", required=True)
    run.add_argument("--winver", type=int,
                     default=int(os.environ.get("TESSERINE_WINVER", WIN11_BUILD)))
    run.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)

    if args.command == "template":
        started = time.monotonic()
        ensure_template(args.dir)
        print(f"wine template ready at {args.dir} ({time.monotonic() - started:.1f} s)")
        return 0

    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    with Prefix(args.template, winver=args.winver) as prefix:
        result = prefix.run(program[0], *program[1:], capture=False, timeout=3600)
        return result.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
