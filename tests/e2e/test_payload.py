"""The payload end to end: what the build packs into the setup, and quiet
installs of one payload over another in one Wine prefix."""
import os
import subprocess
import tempfile
import time
import unittest
import zipfile

from setup_run import BUILD_DIR, DEFAULT_TARGET, SETUP_EXE, TEMPLATE, in_order, messages
from wine_prefix import Prefix

HERE = os.path.dirname(os.path.abspath(__file__))
SECOND_EXE = os.path.join(BUILD_DIR, "tests", "TesserineSetupSecond.exe")
SECOND_DIR = os.path.join(HERE, "payload_second")
PAYLOAD_ZIP = os.path.join(BUILD_DIR, "resources", "payload.zip")
PACKER = os.path.join(BUILD_DIR, "host", "pack_payload")

ELEVEN = [
    "Tesserine.deps.json", "Tesserine.dll", "Tesserine.exe", "Tesserine.runtimeconfig.json",
    r"engine\LICENSE-Quorvane.txt", r"engine\quorvane.exe", r"engine\qvctl.exe",
    r"engine\driver\Install-Driver.ps1", r"engine\driver\QuorvaneIdd.dll",
    r"engine\driver\QuorvaneIdd.inf", r"engine\driver\Remove-Driver.ps1",
]
SECOND = ["ReadMe.txt", "Tesserine.exe", r"engine\quorvane.exe", r"engine\tools\Extra.dat"]


def installed_files(folder):
    found = []
    for root, _, files in os.walk(folder):
        for name in files:
            found.append(os.path.relpath(os.path.join(root, name), folder).replace("/", "\\"))
    return sorted(found)


class Packing(unittest.TestCase):
    def test_the_setup_carries_the_archive_in_the_agreed_layout(self):
        with zipfile.ZipFile(PAYLOAD_ZIP) as z:
            self.assertEqual([i.filename for i in z.infolist()], ELEVEN)
            self.assertEqual(z.comment, b"")
            for i in z.infolist():
                fields = (i.create_system, i.create_version, i.extract_version, i.flag_bits,
                          i.compress_type, i.extra, i.comment, i.internal_attr, i.external_attr)
                self.assertEqual(fields, (0, 20, 20, 0, zipfile.ZIP_DEFLATED, b"", b"", 0, 0),
                                 i.filename)
            self.assertIsNone(z.testzip())
        data = open(PAYLOAD_ZIP, "rb").read()
        self.assertTrue(data.endswith(b"PK\x05\x06" + data[-18:]))  # the end record ends it
        self.assertIn(data, open(SETUP_EXE, "rb").read())  # embedded byte for byte

    def test_the_packer_stamps_local_time_and_sorts_without_regard_to_case(self):
        with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as out:
            for name in ("b.txt", "A.txt", "sub/z.txt", "Sub2/a.txt", "c.TXT"):
                os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
                with open(os.path.join(folder, name), "w") as f:
                    f.write(name)
            os.makedirs(os.path.join(folder, "empty"))
            stamp = time.mktime((2024, 3, 10, 22, 35, 21, 0, 0, -1))
            os.utime(os.path.join(folder, "b.txt"), (stamp, stamp))
            archive = os.path.join(out, "p.zip")
            subprocess.run([PACKER, folder, archive], check=True, capture_output=True)
            with zipfile.ZipFile(archive) as z:
                self.assertEqual(z.namelist(),
                                 ["A.txt", "b.txt", "c.TXT", r"sub\z.txt", r"Sub2\a.txt"])
                self.assertEqual(z.getinfo("b.txt").date_time, (2024, 3, 10, 22, 35, 20))
                self.assertEqual(z.read(r"sub\z.txt"), b"sub/z.txt")

    def test_the_packer_refuses_a_missing_folder_and_names_beyond_ascii(self):
        with tempfile.TemporaryDirectory() as folder:
            for bad, needle in ((os.path.join(folder, "missing"), "does not exist"),
                                (folder, "not plain ASCII")):
                with open(os.path.join(folder, "caf\u00e9.txt"), "w") as f:
                    f.write("x")
                result = subprocess.run([PACKER, bad, os.path.join(folder, "out.zip")],
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 1, bad)
                self.assertIn(needle, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(folder, "out.zip")))

    def test_the_packer_refuses_names_the_setup_would_not_install_as_written(self):
        rows = [  # (files of the payload besides good.txt, the file the message names)
            (["aux"], "aux"), (["engine/driver/NUL.txt"], "engine/driver/NUL.txt"),
            (["engine/COM1/x.txt"], "engine/COM1"), (["con.tar.gz"], "con.tar.gz"),
            (["nul .txt"], "nul .txt"), (["Prn.log"], "Prn.log"), (["lpt9"], "lpt9"),
            (["CONOUT$"], "CONOUT$"), (["q?.dat"], "q?.dat"), (["a:b.txt"], "a:b.txt"),
            (["pipe|x"], "pipe|x"), (["lt<x"], "lt<x"), (["gt>x"], "gt>x"),
            (['quote"x'], 'quote"x'), (["star*x"], "star*x"), (["back\\slash"], "back\\slash"),
            (["tab\tx"], "tab\tx"), (["bell\x07"], "bell\x07"),
            (["trailing-dot."], "trailing-dot."), (["trailing-blank "], "trailing-blank "),
            (["..."], "..."), (["dir./x.txt"], "dir."), (["dir /x.txt"], "dir "),
            (["n" * 252], "n" * 252), (["sub/" + "n" * 255], "sub/" + "n" * 255),
            (["install-manifest.txt"], "install-manifest.txt"),
            (["Install-Manifest.TXT/x.txt"], "Install-Manifest.TXT/x.txt"),
            (["a", "a.new"], "a"), (["b.NEW", "B"], "B"), (["c", "c.new/x.txt"], "c"),
            (["sub/d.txt", "sub/D.txt.new/e"], "sub/d.txt"),
            # Names that Windows holds as one: two files, or a file and a folder.
            (["a.txt", "A.txt"], "a.txt"), (["sub/x.txt", "SUB/X.TXT"], "sub/x.txt"),
            (["d", "D/x"], "d"), (["sub/e/x", "SUB/E"], "SUB/E"),
        ]
        for names, named in rows:
            with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as out:
                payload = os.path.join(folder, "payload")
                for name in ["good.txt"] + names:
                    path = os.path.join(payload, name)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w") as f:
                        f.write("x")
                archive = os.path.join(out, "p.zip")
                for command in ([PACKER, payload, archive], [PACKER, "--check", payload]):
                    result = subprocess.run(command, capture_output=True, text=True)
                    self.assertEqual(result.returncode, 1, (names, command[1]))
                    self.assertIn(os.path.join(payload, named) + ":", result.stderr,
                                  (names, command[1]))
                self.assertEqual(os.listdir(out), [], names)  # nothing packed

    def test_the_build_refuses_such_a_name_before_it_lists_the_files(self):
        # A small project that packs one folder as the setup's build does.
        # Names the build tool could not read as one file (a colon, a "|", a
        # trailing blank) are refused when the build is configured, and one
        # added later when the build re-checks its folder.
        module = os.path.join(HERE, "..", "..", "setup", "payload", "pack", "pack_payload.cmake")
        with tempfile.TemporaryDirectory() as work:
            source, build, payload = (os.path.join(work, n) for n in ("src", "build", "payload"))
            os.makedirs(source)
            os.makedirs(payload)
            with open(os.path.join(payload, "good.txt"), "w") as f:
                f.write("x")
            with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
                f.write("cmake_minimum_required(VERSION 3.20)\nproject(pack NONE)\n"
                        f"include({os.path.abspath(module)})\n"
                        "tesserine_pack_payload(${CMAKE_BINARY_DIR}/p.zip ${PAYLOAD})\n"
                        "add_custom_target(packed ALL DEPENDS ${CMAKE_BINARY_DIR}/p.zip)\n")
            configure = ["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DPAYLOAD=" + payload]
            for name in ("a:b.txt", "pipe|x", "blank "):
                path = os.path.join(payload, name)
                open(path, "w").close()
                result = subprocess.run(configure, capture_output=True, text=True)
                self.assertNotEqual(result.returncode, 0, name)
                self.assertIn(path + ":", result.stdout + result.stderr, name)
                os.remove(path)
            self.assertEqual(subprocess.run(configure, capture_output=True).returncode, 0)
            build_it = ["cmake", "--build", build]
            self.assertEqual(subprocess.run(build_it, capture_output=True).returncode, 0)
            os.remove(os.path.join(build, "p.zip"))
            added = os.path.join(payload, "late:name.txt")
            open(added, "w").close()
            result = subprocess.run(build_it, capture_output=True, text=True)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn(added + ":", result.stdout + result.stderr)
            self.assertNotIn("target pattern", result.stdout + result.stderr)
            self.assertFalse(os.path.exists(os.path.join(build, "p.zip")))


class QuietInstalls(unittest.TestCase):
    def test_a_second_payload_replaces_the_first_and_its_manifest(self):
        with Prefix(TEMPLATE) as prefix:
            target = prefix.unix_path(DEFAULT_TARGET)
            manifest = os.path.join(target, "install-manifest.txt")

            result = prefix.run(SETUP_EXE, "/QUIET", "/NORUNTIME", "/NOREGISTER")
            self.assertEqual(result.returncode, 0)
            self.assertEqual(installed_files(target), sorted(ELEVEN + ["install-manifest.txt"]))
            with open(manifest, "rb") as f:
                self.assertEqual(f.read(), "".join(n + "\r\n" for n in ELEVEN).encode())
            first = messages(prefix.read_log())
            self.assertTrue(in_order(first, ["Copying files", "Copied 11 files.", "Done"]), first)

            result = prefix.run(SECOND_EXE, "/QUIET", "/NORUNTIME", "/NOREGISTER")
            self.assertEqual(result.returncode, 0)
            self.assertEqual(installed_files(target), sorted(SECOND + ["install-manifest.txt"]))
            for name in SECOND:
                with open(os.path.join(target, name.replace("\\", "/")), "rb") as f, \
                        open(os.path.join(SECOND_DIR, name.replace("\\", "/")), "rb") as g:
                    self.assertEqual(f.read(), g.read(), name)
            with open(manifest, "rb") as f:
                self.assertEqual(f.read(), "".join(n + "\r\n" for n in SECOND).encode())
            second = messages(prefix.read_log())[len(first):]
            self.assertTrue(in_order(second, ["Copying files", "Copied 4 files.", "Done"]), second)
            self.assertFalse([m for m in second if m.startswith("Left behind ")], second)

    def test_a_drive_root_is_installed_into_and_not_its_current_folder(self):
        with Prefix(TEMPLATE) as prefix, tempfile.TemporaryDirectory() as drive:
            # Drive T: of the prefix is this folder; the setup starts in T:\sub,
            # which makes "T:" alone mean T:\sub.
            os.makedirs(os.path.join(drive, "sub"))
            os.symlink(drive, os.path.join(prefix.path, "dosdevices", "t:"))
            result = prefix.run(SECOND_EXE, "/QUIET", "/NORUNTIME", "/NOREGISTER", "/DIR=T:\\",
                                cwd=os.path.join(drive, "sub"))
            self.assertEqual(result.returncode, 0, messages(prefix.read_log()))
            self.assertEqual(installed_files(drive), sorted(SECOND + ["install-manifest.txt"]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
