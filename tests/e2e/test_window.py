"""The setup window for real: a task dialog in a Wine prefix on a private
Xvfb display, read and pressed from inside Wine by window_driver.exe.

The harness (window_harness.exe) is the same window around a stand-in
install that the test paces, so the installing page can be watched; the
setup itself shows the welcome page, the failed page of a Windows 10 machine
and, when it carries a payload, the whole road to an opened app."""
import os
import time
import unittest

from setup_run import SETUP_EXE, SITE_HOST, TEMPLATE, VERSION, WIN11_SENTENCE, messages
from setup_window import HARNESS_EXE, Dialog
from wine_prefix import WIN10_BUILD, Prefix
from xvfb import Xvfb

FIRST = "Setup puts the Tesserine app on this PC and adds it to the Start menu."
RUNTIME = ("This PC doesn't have Microsoft .NET 10 yet, which Tesserine runs on. Setup downloads "
           "it from Microsoft (about 60 MB) and installs it first.")
DRIVER = ("The display driver is not installed here. Tesserine installs it afterwards, and only "
          "when you ask it to.")
FOOTER = f"By installing you accept the terms at {SITE_HOST}/terms"
HARNESS_FAILURE = "The stand-in install failed. Run setup again."
FINISH_EVENT = "TesserineHarness_Finish"


def log_path_in_windows(prefix):
    return f"C:\\users\\{prefix.user}\\Temp\\TesserineSetup.log"


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def start(self, program, *args, winver=None):
        """A fresh prefix on the display with `program` started in it."""
        prefix = Prefix(TEMPLATE, display=self.x.display,
                        **({"winver": winver} if winver else {}))
        self.addCleanup(prefix.close)
        proc = prefix.start(program, *args)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        return prefix, proc, Dialog(prefix)

    def assertStaysOpen(self, proc, dialog, text):
        time.sleep(1)
        self.assertIsNone(proc.poll(), "the dialog closed")
        shown = dialog.read()
        self.assertIsNotNone(shown)
        self.assertIn(text, shown.texts)

    def assertExits(self, proc, code):
        self.assertEqual(proc.wait(timeout=30), code)


class PacedInstall(WindowTest):
    def test_install_road_to_open(self):
        prefix, proc, dialog = self.start(HARNESS_EXE, "--runtime-missing")
        welcome = dialog.wait(f"Install Tesserine {VERSION}")
        self.assertIsNotNone(welcome, "no welcome page")
        self.assertEqual(welcome.texts, [f"Install Tesserine {VERSION}",
                                         f"{FIRST}\n\n{RUNTIME}\n\n{DRIVER}", FOOTER])
        self.assertEqual(welcome.buttons, {"Install": True, "Cancel": True})
        self.assertIsNone(welcome.progress)

        self.assertTrue(dialog.press("Install"))
        installing = dialog.wait("Installing Tesserine", 10)
        self.assertIsNotNone(installing, "no installing page")
        self.assertEqual(installing.buttons, {"Cancel": False})

        # The bar and the status follow the install, the status with "…".
        seen = []
        late = dialog.wait_for(lambda s: seen.append(s.progress) or s.progress == 60)
        self.assertEqual(late.progress, 60, late)
        self.assertEqual(seen, sorted(seen))
        self.assertGreater(len(set(seen)), 2, seen)
        self.assertEqual(late.texts, ["Installing Tesserine", "Copying files\u2026"])

        # Nothing the user does closes it while it installs.
        dialog.escape()
        dialog.close_box()
        dialog.press("Cancel")
        self.assertStaysOpen(proc, dialog, "Installing Tesserine")

        self.assertTrue(dialog.signal(FINISH_EVENT))
        installed = dialog.wait("Tesserine is installed", 10)
        self.assertIsNotNone(installed, dialog.read())
        self.assertEqual(installed.buttons, {"Open Tesserine": True, "Close": True})
        self.assertEqual(len(installed.texts), 2)
        self.assertIsNone(installed.progress)

        self.assertTrue(dialog.press("Open Tesserine"))
        self.assertExits(proc, 0)
        log = messages(prefix.read_log())
        self.assertEqual(log, ["Harness: install starts", "Harness: install ends",
                               "Harness: open"])

    def test_escape_and_close_box_reach_the_callback(self):
        # The control for the installing page's refusal above: the same
        # Escape and close box do close the welcome page, so they reach it.
        for action in (Dialog.escape, Dialog.close_box):
            with self.subTest(action.__name__):
                prefix, proc, dialog = self.start(HARNESS_EXE)
                self.assertIsNotNone(dialog.wait(f"Install Tesserine {VERSION}"))
                action(dialog)
                self.assertExits(proc, 1)
                self.assertEqual(prefix.read_log(), [])

    def test_failed_install_and_no_launch(self):
        prefix, proc, dialog = self.start(HARNESS_EXE, "--fail", "/NOLAUNCH", "/NORUNTIME")
        welcome = dialog.wait(f"Install Tesserine {VERSION}")
        self.assertEqual(welcome.texts[1], f"{FIRST}\n\n{DRIVER}")
        dialog.press("Install")
        self.assertIsNotNone(dialog.wait("Installing Tesserine", 10))
        dialog.signal(FINISH_EVENT)
        failed = dialog.wait("Tesserine wasn't installed", 15)
        self.assertIsNotNone(failed, dialog.read())
        self.assertEqual(failed.texts, ["Tesserine wasn't installed", HARNESS_FAILURE,
                                        "Details: " + log_path_in_windows(prefix)])
        self.assertEqual(failed.buttons, {"Close": True})
        dialog.press("Close")
        self.assertExits(proc, 1)

    def test_no_launch_shows_only_close(self):
        prefix, proc, dialog = self.start(HARNESS_EXE, "/nolaunch")
        dialog.wait(f"Install Tesserine {VERSION}")
        dialog.press("Install")
        dialog.wait("Installing Tesserine", 10)
        dialog.signal(FINISH_EVENT)
        installed = dialog.wait("Tesserine is installed", 15)
        self.assertIsNotNone(installed, dialog.read())
        self.assertEqual(installed.buttons, {"Close": True})
        dialog.press("Close")
        self.assertExits(proc, 0)
        self.assertNotIn("Harness: open", messages(prefix.read_log()))


class SetupWindow(WindowTest):
    def test_cancel_on_welcome_exits_1_and_logs_nothing(self):
        prefix, proc, dialog = self.start(SETUP_EXE)
        welcome = dialog.wait(f"Install Tesserine {VERSION}")
        self.assertIsNotNone(welcome, "no welcome page")
        # A fresh prefix has no runtime: the download paragraph shows.
        self.assertEqual(welcome.texts, [f"Install Tesserine {VERSION}",
                                         f"{FIRST}\n\n{RUNTIME}\n\n{DRIVER}", FOOTER])
        self.assertTrue(dialog.press("Cancel"))
        self.assertExits(proc, 1)
        self.assertEqual(prefix.read_log(), [])

    def test_windows10_ends_on_the_failed_page(self):
        prefix, proc, dialog = self.start(SETUP_EXE, "/NORUNTIME", winver=WIN10_BUILD)
        welcome = dialog.wait(f"Install Tesserine {VERSION}")
        self.assertIsNotNone(welcome, "the welcome page shows on any machine")
        self.assertEqual(welcome.texts[1], f"{FIRST}\n\n{DRIVER}")
        dialog.press("Install")
        failed = dialog.wait("Tesserine wasn't installed", 20)
        self.assertIsNotNone(failed, dialog.read())
        self.assertEqual(failed.texts, ["Tesserine wasn't installed", WIN11_SENTENCE,
                                        "Details: " + log_path_in_windows(prefix)])
        dialog.press("Close")
        self.assertExits(proc, 1)
        self.assertEqual(messages(prefix.read_log()),
                         [f"Setup {VERSION} starting. Target: C:\\Program Files\\Tesserine",
                          "Failed: " + WIN11_SENTENCE])

    def test_full_road_opens_the_app_through_explorer(self):
        prefix, proc, dialog = self.start(SETUP_EXE, "/NORUNTIME")
        self.assertIsNotNone(dialog.wait(f"Install Tesserine {VERSION}"))
        dialog.press("Install")
        installed = dialog.wait("Tesserine is installed", 120)
        self.assertIsNotNone(installed, dialog.read())
        self.assertEqual(installed.buttons, {"Open Tesserine": True, "Close": True})
        self.assertTrue(os.path.exists(os.path.join(prefix.program_files, "Tesserine",
                                                    "Tesserine.exe")))
        dialog.press("Open Tesserine")
        self.assertExits(proc, 0)
        deadline = time.monotonic() + 30
        while dialog.running("Tesserine.exe") == 0 and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertGreater(dialog.running("Tesserine.exe"), 0, "the app never started")
        log = messages(prefix.read_log())
        self.assertEqual(log[-2:], ["Done", "Setup finished."])


if __name__ == "__main__":
    unittest.main(verbosity=2)
