"""The built TesserineSetup.exe in Wine prefixes: quiet runs, exit codes and
the log's lines and bytes."""
import os
import re
import subprocess
import sys
import unittest

from setup_run import (BUILD_DIR, DEFAULT_TARGET, SETUP_EXE, SITE_HOST, STAMP, TEMPLATE, VERSION,
                       WIN11_SENTENCE, in_order, messages)
from wine_prefix import WIN10_BUILD, Prefix

FIRST_LINE = f"Setup {VERSION} starting. Target: {DEFAULT_TARGET}"
# Its payload: inside.txt, then ..\escaped.txt.
ESCAPE_EXE = os.path.join(BUILD_DIR, "tests", "TesserineSetupEscape.exe")
DAMAGED = f"This copy of setup is damaged. Download it again from {SITE_HOST}."


class QuietRuns(unittest.TestCase):
    def test_windows10_fails_the_system_check(self):
        with Prefix(TEMPLATE, winver=WIN10_BUILD) as prefix:
            result = prefix.run(SETUP_EXE, "/QUIET", "/NORUNTIME")
            self.assertEqual(result.returncode, 1)
            self.assertEqual(messages(prefix.read_log()),
                             [FIRST_LINE, "Failed: " + WIN11_SENTENCE])

    def test_windows11_runs_the_sequence_and_appends(self):
        with Prefix(TEMPLATE) as prefix:
            result = prefix.run(SETUP_EXE, "/quiet", "/norUntime", "/NOREGISTER")
            self.assertEqual(result.returncode, 0)
            first = messages(prefix.read_log())
            self.assertEqual(first[0], FIRST_LINE)
            self.assertTrue(in_order(first, ["Closing Tesserine", "Copying files", "Done",
                                             "Setup finished."]), first)
            self.assertNotIn("Adding Tesserine to Windows", first)
            self.assertEqual(first[-2:], ["Done", "Setup finished."])

            # A second run, under a locale whose own date separator is a dot,
            # appends after the first with the same fixed time stamps.
            result = prefix.run(SETUP_EXE, "/QUIET", "/NORUNTIME", "/NOREGISTER",
                                env={"LANG": "de_DE.UTF-8", "LC_ALL": "de_DE.UTF-8"})
            self.assertEqual(result.returncode, 0)
            with open(prefix.log_path, "rb") as f:
                data = f.read()
            self.assertFalse(data.startswith(b"\xef\xbb\xbf"), "no byte-order mark")
            self.assertTrue(data.endswith(b"\r\n"))
            self.assertNotIn(b"\n", data.replace(b"\r\n", b""), "every line ends with CR LF")
            lines = data.decode("utf-8").split("\r\n")[:-1]
            self.assertTrue(all(STAMP.match(line) for line in lines), lines)
            self.assertEqual(messages(lines), first + first)

    def test_unusable_dir_fails_before_anything_is_done(self):
        with Prefix(TEMPLATE) as prefix:
            result = prefix.run(SETUP_EXE, "/QUIET", "/DIR=   ")
            self.assertEqual(result.returncode, 1)
            log = messages(prefix.read_log())
            self.assertEqual(len(log), 1)
            self.assertTrue(log[0].startswith("Failed: The folder given after /DIR= can't be used."))

    def test_deep_dir_on_a_missing_drive_fails_with_its_line(self):
        # 10,000 levels: 20,003 characters, within the command line's 32,767.
        deep = "Q:" + "\\a" * 10000 + "\\"
        with Prefix(TEMPLATE) as prefix:
            result = prefix.run(SETUP_EXE, "/QUIET", "/NORUNTIME", "/NOREGISTER", "/DIR=" + deep)
            log = messages(prefix.read_log())
            self.assertEqual(result.returncode, 1, log[1:])
            self.assertEqual(log[:3], [f"Setup {VERSION} starting. Target: {deep}",
                                       "Closing Tesserine", "Copying files"])
            self.assertEqual(len(log), 4, log[3:])
            self.assertRegex(log[3], r"^Failed unexpectedly: IOError: .+ \(Q:\\\)$")

    def test_relative_dir_is_resolved_against_the_current_folder(self):
        with Prefix(TEMPLATE) as prefix:
            cwd = os.path.join(prefix.drive_c, "work")
            os.makedirs(cwd)
            result = prefix.run(SETUP_EXE, "/QUIET", "/NORUNTIME", "/NOREGISTER",
                                "/DIR=sub\\..\\here", cwd=cwd)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(messages(prefix.read_log())[0],
                             f"Setup {VERSION} starting. Target: C:\\work\\here")


class FolderForms(unittest.TestCase):
    def test_an_entry_outside_the_folder_is_refused_whatever_the_folder_spelling(self):
        folder = r"C:\Apps\Esc"
        for spelling in (folder, "\\\\?\\" + folder, "\\\\.\\" + folder):
            with self.subTest(spelling), Prefix(TEMPLATE) as prefix:
                result = prefix.run(ESCAPE_EXE, "/QUIET", "/NORUNTIME", "/NOREGISTER",
                                    "/DIR=" + spelling)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(messages(prefix.read_log()),
                                 [f"Setup {VERSION} starting. Target: {folder}",
                                  "Closing Tesserine", "Copying files", "Failed: " + DAMAGED])
                apps = os.path.join(prefix.drive_c, "Apps")
                self.assertEqual(os.listdir(apps), ["Esc"], "nothing beside the folder")
                self.assertEqual(os.listdir(os.path.join(apps, "Esc")), ["inside.txt"])
                self.assertFalse([root for root, _, files in os.walk(prefix.drive_c)
                                  if "escaped.txt" in files])


class WindowMode(unittest.TestCase):
    def test_without_quiet_nothing_is_logged(self):
        with Prefix(TEMPLATE) as prefix:
            result = prefix.run(SETUP_EXE)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(prefix.read_log(), [])


class Build(unittest.TestCase):
    """What the executable carries, read from the file itself."""

    def objdump(self):
        return subprocess.run(["x86_64-w64-mingw32-objdump", "-p", SETUP_EXE], check=True,
                              capture_output=True, text=True).stdout

    def test_imports_only_libraries_windows_loads_from_its_own_folder(self):
        imports = {m.lower() for m in re.findall(r"DLL Name: (\S+)", self.objdump())}
        known = {"kernel32.dll", "user32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
                 "msvcrt.dll", "gdi32.dll", "ntdll.dll", "combase.dll", "shlwapi.dll"}
        self.assertTrue(imports, "no import table found")
        self.assertLessEqual(imports, known)

    def test_is_a_64_bit_windows_gui_program(self):
        head = self.objdump()
        self.assertIn("file format pei-x86-64", subprocess.run(
            ["x86_64-w64-mingw32-objdump", "-f", SETUP_EXE], capture_output=True, text=True).stdout)
        self.assertRegex(head, r"Subsystem\s+00000002")

    def test_carries_manifest_version_and_icon(self):
        data = open(SETUP_EXE, "rb").read()
        for needle in (b'level="requireAdministrator"', b'name="Microsoft.Windows.Common-Controls"',
                       b"PerMonitorV2", b"<longPathAware", b"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"):
            self.assertIn(needle, data)
        version = "1.2.1.0".encode("utf-16-le")
        self.assertIn(version, data)
        self.assertIn(b"\xbd\x04\xef\xfe\x00\x00\x01\x00\x02\x00\x01\x00\x00\x00\x01\x00", data)


if __name__ == "__main__":
    unittest.main(verbosity=2)
