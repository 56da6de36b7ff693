"""The built setup over running stand-in apps and engines: what it stops,
what it leaves, how registration is judged, with the real waits."""
import os
import re
import shutil
import time
import unittest

from setup_run import BUILD_DIR, DEFAULT_TARGET, SETUP_EXE, TEMPLATE, VERSION, in_order, messages
from wine_prefix import Prefix

STANDIN_APP = os.path.join(BUILD_DIR, "standins", "app", "Tesserine.exe")
STANDIN_ENGINE = os.path.join(BUILD_DIR, "standins", "engine", "quorvane.exe")
ENGINE_SENTENCE = ("The split is on and wouldn't turn off. Turn it off in Tesserine, "
                   "then run setup again.")
REGISTER_SENTENCE = ("The files were copied, but Tesserine couldn't be added to Windows' list "
                     "of installed apps. Restart your PC and run setup again.")
ENDED = re.compile(r"^Ended process \d+, which did not close by itself\.$")


class Install:
    """An install folder in a prefix holding copies of the stand-ins."""

    def __init__(self, prefix, folder):
        self.prefix, self.folder = prefix, folder
        self.processes = []

    def path(self, relative):
        return self.prefix.unix_path(self.folder + "\\" + relative)

    def place(self, standin, relative, behaviour, extra=b""):
        target = self.path(relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(standin, "rb") as f:
            data = f.read()
        with open(target, "wb") as f:
            f.write(data + extra)  # bytes past the image change the file, not the program
        with open(target[:-4] + ".behaviour", "w") as f:
            f.write("record=1\n" + behaviour)

    def calls(self, relative):
        try:
            with open(self.path(relative)[:-4] + ".calls", encoding="utf-8", newline="") as f:
                return f.read().split("\r\n")[:-1]
        except FileNotFoundError:
            return None

    def start(self, relative, through=None):
        """Starts a placed stand-in (through another spelling of the folder
        if given) and waits until it listens."""
        process = self.prefix.start((through or self.folder) + "\\" + relative)
        self.processes.append(process)
        started = time.monotonic()
        while not self.calls(relative):
            if time.monotonic() > started + 60 or process.poll() is not None:
                raise AssertionError(f"{relative} never got ready: exit code {process.poll()} "
                                     f"after {time.monotonic() - started:.1f} s")
            time.sleep(0.1)
        return process


def wait_ended(process, seconds=30):
    try:
        process.wait(timeout=seconds)
        return True
    except Exception:
        return False


class StopAndRegister(unittest.TestCase):
    def install(self, prefix, folder):
        install = Install(prefix, folder)
        # Whatever still runs ends with the prefix's wineserver; reap it then.
        self.addCleanup(lambda: [wait_ended(p) for p in install.processes])
        return install

    def test_quiet_install_over_a_running_app_and_engine(self):
        with Prefix(TEMPLATE) as prefix:
            install = self.install(prefix, DEFAULT_TARGET)
            install.place(STANDIN_APP, "Tesserine.exe", "", extra=b"old")
            install.place(STANDIN_ENGINE, "engine\\quorvane.exe", "", extra=b"old")
            app = install.start("Tesserine.exe")
            engine = install.start("engine\\quorvane.exe")

            result = prefix.run(SETUP_EXE, "/QUIET", "/NORUNTIME")
            log = messages(prefix.read_log())
            self.assertEqual(result.returncode, 0, log)
            self.assertTrue(wait_ended(app) and wait_ended(engine), "both stopped")
            self.assertEqual(app.returncode, 0, "the app quit by itself")
            self.assertTrue(in_order(log, [
                f"Setup {VERSION} starting. Target: {DEFAULT_TARGET}", "Closing Tesserine",
                "Asked the running copy to close.", "Turning the split off", "Copying files",
                "Adding Tesserine to Windows", "Done", "Setup finished."]), log)
            self.assertFalse([line for line in log if ENDED.match(line)], log)
            self.assertFalse([line for line in log if line.startswith("Could not")], log)

            for standin, relative in ((STANDIN_APP, "Tesserine.exe"),
                                      (STANDIN_ENGINE, "engine\\quorvane.exe")):
                with open(standin, "rb") as new, open(install.path(relative), "rb") as there:
                    self.assertEqual(new.read(), there.read(), f"{relative} replaced")
            with open(install.path("install-manifest.txt"), "rb") as f:
                manifest = f.read().decode("utf-8").split("\r\n")
            self.assertIn("Tesserine.exe", manifest)
            self.assertIn("engine\\quorvane.exe", manifest)
            self.assertEqual([c.split("\t")[0] for c in install.calls("engine\\quorvane.exe")[1:]],
                             [f'"{DEFAULT_TARGET}\\engine\\quorvane.exe" stop'])
            self.assertEqual([c.split("\t")[0] for c in install.calls("Tesserine.exe")[1:]],
                             [f'"{DEFAULT_TARGET}\\Tesserine.exe" --register'])

    def test_other_spellings_of_the_folder_act_as_its_plain_form(self):
        folder = r"C:\Apps\Long Folder Name"
        # How /DIR= names the folder, and how the running copies were started:
        # "plain", or a prefix form, or "short" for the 8.3 spelling.
        rows = (("plain", "plain"), ("\\\\?\\", "plain"), ("\\\\.\\", "plain"),
                ("short", "plain"), ("plain", "short"))
        for dir_form, start_form in rows:
            with self.subTest(dir=dir_form, start=start_form), Prefix(TEMPLATE) as prefix:
                install = self.install(prefix, folder)
                install.place(STANDIN_APP, "Tesserine.exe", "exit-event=ignore\n", extra=b"old")
                install.place(STANDIN_ENGINE, "engine\\quorvane.exe", "", extra=b"old")
                listing = prefix.run("cmd", "/c", "dir", "/x", r"C:\Apps").stdout.decode()
                short = "C:\\Apps\\" + re.search(r"<DIR>\s+(\S+)\s+Long Folder Name",
                                                 listing).group(1)
                spelt = {"plain": folder, "short": short}
                # Started through the short spelling, a copy's module path holds it.
                app = install.start("Tesserine.exe", spelt[start_form])
                engine = install.start("engine\\quorvane.exe", spelt[start_form])
                started = time.monotonic()
                result = prefix.run(SETUP_EXE, "/QUIET", "/NORUNTIME", "/NOREGISTER",
                                    "/DIR=" + spelt.get(dir_form, dir_form + folder))
                elapsed = time.monotonic() - started
                log = messages(prefix.read_log())
                self.assertEqual(result.returncode, 0, log)
                self.assertGreaterEqual(elapsed, 8, "the app was waited for")
                self.assertTrue(wait_ended(app) and wait_ended(engine), "both ended")
                self.assertEqual(
                    ["<ended>" if ENDED.match(line) else line for line in log],
                    [f"Setup {VERSION} starting. Target: {folder}", "Closing Tesserine",
                     "Asked the running copy to close.", "<ended>", "Turning the split off",
                     "Copying files", "Copied 11 files.", "Done", "Setup finished."])
                stops = install.calls("engine\\quorvane.exe")[1:]
                self.assertEqual([c.split("\t")[0] for c in stops],
                                 [f'"{folder}\\engine\\quorvane.exe" stop'])
                for standin, relative in ((STANDIN_APP, "Tesserine.exe"),
                                          (STANDIN_ENGINE, "engine\\quorvane.exe")):
                    with open(standin, "rb") as new, open(install.path(relative), "rb") as there:
                        self.assertEqual(new.read(), there.read(), f"{relative} replaced")

    def test_app_that_stays_is_ended_after_eight_seconds(self):
        with Prefix(TEMPLATE) as prefix:
            install = self.install(prefix, r"C:\Stays")
            install.place(STANDIN_APP, "Tesserine.exe", "exit-event=ignore\n")
            app = install.start("Tesserine.exe")
            started = time.monotonic()
            result = prefix.run(SETUP_EXE, "/QUIET", "/NORUNTIME", "/NOREGISTER", r"/DIR=C:\Stays")
            elapsed = time.monotonic() - started
            log = messages(prefix.read_log())
            self.assertEqual(result.returncode, 0, log)
            self.assertGreaterEqual(elapsed, 8)
            at = log.index("Asked the running copy to close.")
            self.assertRegex(log[at + 1], ENDED)
            self.assertEqual(log[at + 2], "Copying files")
            self.assertTrue(wait_ended(app, 10))

    def test_engine_that_never_stops_fails_the_install_and_keeps_running(self):
        with Prefix(TEMPLATE) as prefix:
            install = self.install(prefix, r"C:\Split")
            install.place(STANDIN_ENGINE, "engine\\quorvane.exe", "stop=ignore\n")
            engine = install.start("engine\\quorvane.exe")
            started = time.monotonic()
            result = prefix.run(SETUP_EXE, "/QUIET", "/NORUNTIME", r"/DIR=C:\Split")
            elapsed = time.monotonic() - started
            log = messages(prefix.read_log())
            self.assertEqual(result.returncode, 1, log)
            self.assertGreaterEqual(elapsed, 25)
            self.assertEqual(log[1:], ["Closing Tesserine", "Turning the split off",
                                       "Failed: " + ENGINE_SENTENCE])
            self.assertIsNone(engine.poll(), "the engine is never terminated")

    def test_registration_is_skipped_or_judged_by_its_exit_code(self):
        with Prefix(TEMPLATE) as prefix:
            folder = r"C:\Reg Dir"
            install = self.install(prefix, folder)
            install.place(STANDIN_APP, "Tesserine.exe", "register=1\n")

            result = prefix.run(SETUP_EXE, "/QUIET", "/NORUNTIME", "/NOREGISTER", "/DIR=" + folder)
            self.assertEqual(result.returncode, 0)
            self.assertIsNone(install.calls("Tesserine.exe"), "never started with /NOREGISTER")

            os.remove(prefix.log_path)
            result = prefix.run(SETUP_EXE, "/QUIET", "/NORUNTIME", "/DIR=" + folder)
            log = messages(prefix.read_log())
            self.assertEqual(result.returncode, 1, log)
            self.assertEqual(log[-3:], ["Adding Tesserine to Windows",
                                        "Registering failed with code 1.",
                                        "Failed: " + REGISTER_SENTENCE])
            self.assertEqual([c.split("\t")[0] for c in install.calls("Tesserine.exe")],
                             [f'"{folder}\\Tesserine.exe" --register'])


if __name__ == "__main__":
    unittest.main(verbosity=2)
