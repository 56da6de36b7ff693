"""Reads and presses the "Tesserine Setup" dialog through window_driver.exe,
a Windows program of ours run in the same Wine prefix as the setup."""
import os
import time

from setup_run import BUILD_DIR

DRIVER_EXE = os.path.join(BUILD_DIR, "tests", "window_driver.exe")
HARNESS_EXE = os.path.join(BUILD_DIR, "tests", "window_harness.exe")


class Shown:
    """One reading of the dialog: its texts, its buttons and its bar."""

    def __init__(self, output):
        self.texts, self.buttons, self.progress = [], {}, None
        for line in output.decode("utf-8").splitlines():
            kind, _, rest = line.partition(" ")
            if kind == "static":
                self.texts.append(rest.replace("\\n", "\n"))
            elif kind == "button":
                name, _, state = rest.rpartition(" ")
                self.buttons[name] = state == "enabled"
            elif kind == "progress":
                self.progress = int(rest)

    def __repr__(self):
        return f"Shown(texts={self.texts!r}, buttons={self.buttons!r}, progress={self.progress})"


class Dialog:
    def __init__(self, prefix):
        self.prefix = prefix

    def _drive(self, *args, timeout=60):
        return self.prefix.run(DRIVER_EXE, *args, timeout=timeout)

    def wait(self, text, seconds=30):
        """Waits until the dialog shows `text`; None when it never does."""
        result = self._drive("wait", text, str(int(seconds * 1000)), timeout=seconds + 60)
        return Shown(result.stdout) if result.returncode == 0 else None

    def read(self):
        result = self._drive("dump")
        return Shown(result.stdout) if result.returncode == 0 else None

    def press(self, button):
        return self._drive("press", button).returncode == 0

    def escape(self):
        self._drive("escape")

    def close_box(self):
        self._drive("close")

    def signal(self, name):
        return self._drive("signal", name).returncode == 0

    def rect(self):
        result = self._drive("rect")
        if result.returncode != 0:
            return None
        return tuple(int(v) for v in result.stdout.decode().split()[1:5])

    def wait_for(self, condition, seconds=20):
        """Reads until condition(shown) holds; the last reading either way."""
        deadline = time.monotonic() + seconds
        shown = self.read()
        while not (shown and condition(shown)) and time.monotonic() < deadline:
            time.sleep(0.1)
            shown = self.read()
        return shown

    def running(self, image_name):
        """How many processes of the prefix have this image name."""
        result = self._drive("running", image_name)
        return int(result.stdout.decode().split()[1])
