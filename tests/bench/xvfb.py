"""A private X display for tests that show windows: Xvfb on the first free
display of a small range, stopped again when done."""
import os
import subprocess
import time

DISPLAYS = range(91, 96)


class Xvfb:
    def __init__(self, displays=DISPLAYS):
        self.proc = None
        for number in displays:
            if os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            proc = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x800x24",
                                     "-nolisten", "tcp"], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and proc.poll() is None:
                if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                    self.proc, self.display = proc, f":{number}"
                    return
                time.sleep(0.1)
            proc.kill()
            proc.wait()
        raise RuntimeError(f"no free X display among {list(displays)}")

    def screenshot(self, path, crop=None):
        """The screen (or the rectangle (x, y, width, height)) as a PNG."""
        args = ["import", "-display", self.display, "-window", "root"]
        if crop:
            x, y, w, h = crop
            args += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
        subprocess.run(args + [path], check=True, timeout=60)

    def close(self):
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
