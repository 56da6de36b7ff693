"""Runtime provisioning against stand-ins: a loopback HTTPS server with a
test PKI trusted inside each prefix, and the stand-in runtime installer
signed at test time. Drives TesserineSetupLoopback.exe (the setup built to
fetch from https://localhost:<port>) and the served download tests."""
import os
import shutil
import tempfile
import threading
import time
import unittest

from runtime_fixtures import LoopbackServer, TestPki, tamper, trust_root
from setup_run import BUILD_DIR, TEMPLATE, in_order, messages
from wine_prefix import Prefix

LOOPBACK_EXE = os.path.join(BUILD_DIR, "TesserineSetupLoopback.exe")
SERVED_TESTS = os.path.join(BUILD_DIR, "tests", "runtime_served_tests.exe")
TRUST_ROOT = os.path.join(BUILD_DIR, "tests", "tools", "trust_root.exe")
STANDIN = os.path.join(BUILD_DIR, "standins", "runtime_installer",
                       "windowsdesktop-runtime-standin.exe")
PORT = int(os.environ.get("TESSERINE_LOOPBACK_PORT", "47443"))
RUNTIME_PATH = "/dotnet/10.0/windowsdesktop-runtime-win-x64.exe"
LINK = f"https://localhost:{PORT}{RUNTIME_PATH}"

MICROSOFT_SIGNER = ("Signed by: CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, "
                    "S=Washington, C=US")
OTHER_SIGNER = "Signed by: CN=Northwind Test Publisher, O=Northwind Test Publisher, L=Leeds, C=GB"
# Signers whose subject holds the text "O=Microsoft Corporation" outside an
# organisation of exactly that name.
LOOKALIKE_SIGNERS = {  # this Wine quotes a value that holds "="
    "marker_in_ou": ('Signed by: CN="Evil Corp", OU="xO=Microsoft Corporation", O="Evil Corp", '
                     'C=GB'),
    "marker_in_cn": 'Signed by: CN="xO=Microsoft Corporation", O="Evil Corp", C=GB',
    "longer_organisation": ("Signed by: CN=Microsoft Corporation, O=Microsoft Corporation Fake "
                            "Ltd, C=US"),
    "organisation_ends_in_nul": ("Signed by: CN=Microsoft Corporation, O=Microsoft "
                                 "Corporation\0, C=US"),
}
DOWNLOAD_SENTENCE = ("Setup couldn't download Microsoft .NET 10, which Tesserine needs. Check "
                     "your internet connection and run setup again.")
SIGNATURE_SENTENCE = ("The .NET download didn't pass its signature check, so setup didn't run "
                      "it. Run setup again; if this keeps happening, install \".NET 10 Desktop "
                      "Runtime\" from Microsoft's website first.")
LONG_BODY = bytes(i % 251 for i in range(3 * 1048576 + 12345))


class Fixtures:
    """What every test here shares: the PKI, the signed programs and the servers."""
    dir = pki = server = untrusted = None
    programs = {}

    @classmethod
    def start(cls):
        cls.dir = tempfile.mkdtemp(prefix="tesserine-runtime-")
        os.makedirs(os.path.join(cls.dir, "pki"))
        cls.pki = TestPki(os.path.join(cls.dir, "pki"))
        unsigned = os.path.join(cls.dir, "unsigned.exe")
        shutil.copy(STANDIN, unsigned)
        microsoft = cls.pki.sign(STANDIN, os.path.join(cls.dir, "microsoft.exe"), "microsoft")
        other = cls.pki.sign(STANDIN, os.path.join(cls.dir, "other.exe"), "other")
        tampered = tamper(microsoft, os.path.join(cls.dir, "tampered.exe"))
        lookalikes = [(name, cls.pki.sign(STANDIN, os.path.join(cls.dir, name + ".exe"), name))
                      for name in LOOKALIKE_SIGNERS]
        cls.programs = {name: open(path, "rb").read() for name, path in
                        [("unsigned", unsigned), ("microsoft", microsoft), ("other", other),
                         ("tampered", tampered)] + lookalikes}
        cls.server = LoopbackServer(cls.pki.path("server.crt"), cls.pki.path("server.key"), PORT)
        cls.untrusted = LoopbackServer(cls.pki.path("untrusted.crt"),
                                       cls.pki.path("untrusted.key"))
        for server in (cls.server, cls.untrusted):
            server.answers.update({
                "/long": ("file", LONG_BODY),
                "/chunked": ("chunked", LONG_BODY),
                "/empty": ("file", b""),
                "/redirect": ("redirect", "/long"),
                "/drop": ("drop", LONG_BODY[:100000], 1000000),
                "/stall": ("stall", LONG_BODY[:100000], 1000000),
                "/silent": ("silent",),
                "/pause": ("pause", LONG_BODY[:200000], 35),
                "/trickle": ("trickle", LONG_BODY[:2000], 256),
            })

    @classmethod
    def serve(cls, program):
        cls.server.answers[RUNTIME_PATH] = ("file", cls.programs[program])

    @classmethod
    def stop(cls):
        for server in (cls.server, cls.untrusted):
            if server:
                server.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)


def setUpModule():
    Fixtures.start()


def tearDownModule():
    Fixtures.stop()


def trusted_prefix():
    prefix = Prefix(TEMPLATE)
    trust_root(prefix, TRUST_ROOT, Fixtures.pki)
    return prefix


def clear_log(prefix):
    if os.path.exists(prefix.log_path):
        os.remove(prefix.log_path)


class Download(unittest.TestCase):
    def test_served_download_cases(self):
        Fixtures.serve("unsigned")
        with trusted_prefix() as prefix:
            result = prefix.run(SERVED_TESTS, env={
                "TESSERINE_TEST_ORIGIN": Fixtures.server.origin(),
                "TESSERINE_TEST_UNTRUSTED_ORIGIN": Fixtures.untrusted.origin()}, timeout=600)
            self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))


class CheckRuntime(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = trusted_prefix()

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def check(self):
        clear_log(self.prefix)
        result = self.prefix.run(LOOPBACK_EXE, "/CHECKRUNTIME", "/NORUNTIME")
        scratch = os.path.join(self.prefix.temp_dir, "TesserineSetup-runtime-check.exe")
        self.assertFalse(os.path.exists(scratch), "the scratch file is deleted")
        self.assertFalse(os.path.exists(os.path.join(self.prefix.program_files, "dotnet")),
                         "the downloaded file is never started")
        return result.returncode, messages(self.prefix.read_log())

    def test_signature_table(self):
        cases = [
            ("unsigned", "Signature check failed: 0x800B0100.", False),
            ("tampered", "Signature check failed: 0x80096010.", False),
            ("other", OTHER_SIGNER, False),
            ("microsoft", MICROSOFT_SIGNER, True),
        ] + [(name, line, False) for name, line in LOOKALIKE_SIGNERS.items()]
        for program, line, ok in cases:
            with self.subTest(program=program):
                Fixtures.serve(program)
                size = len(Fixtures.programs[program])
                code, log = self.check()
                self.assertEqual(code, 0 if ok else 1, log)
                self.assertEqual(log, [f"Downloaded {size} bytes from {LINK}.", line,
                                       f"Runtime download check: {size} bytes, signed by "
                                       f"Microsoft: {ok}."])

    def test_error_status_and_server_down(self):
        Fixtures.server.answers[RUNTIME_PATH] = ("status", 404)
        code, log = self.check()
        self.assertEqual(code, 1)
        self.assertEqual(len(log), 1, log)
        self.assertTrue(log[0].startswith("Runtime download check failed: HttpRequestError: "), log)
        self.assertIn("404", log[0])

        Fixtures.server.stop()
        try:
            code, log = self.check()
        finally:
            Fixtures.server = LoopbackServer(Fixtures.pki.path("server.crt"),
                                             Fixtures.pki.path("server.key"), PORT)
            Fixtures.server.answers.update(Fixtures.untrusted.answers)
        self.assertEqual(code, 1)
        self.assertEqual(len(log), 1, log)
        self.assertTrue(log[0].startswith("Runtime download check failed: HttpRequestError: "), log)


class QuietInstall(unittest.TestCase):
    def install(self, program, exit_code="0"):
        if program:
            Fixtures.serve(program)
        else:
            Fixtures.server.answers[RUNTIME_PATH] = ("status", 404)
        prefix = trusted_prefix()
        self.addCleanup(prefix.close)
        result = prefix.run(LOOPBACK_EXE, "/QUIET", "/NOREGISTER",
                            env={"TESSERINE_STANDIN_RUNTIME_EXIT": exit_code})
        self.assertFalse(os.path.exists(os.path.join(prefix.temp_dir, "TesserineSetup")),
                         "the download folder is deleted")
        return prefix, result.returncode, messages(prefix.read_log())

    def test_missing_runtime_is_downloaded_checked_and_installed_before_the_payload(self):
        prefix, _, log = self.install("microsoft", "3010")
        size = len(Fixtures.programs["microsoft"])
        self.assertTrue(in_order(log, [
            "Closing Tesserine", "Downloading Microsoft .NET 10 from Microsoft",
            f"Downloaded {size} bytes from {LINK}.", MICROSOFT_SIGNER,
            "Installing Microsoft .NET 10", ".NET installer exited with 3010.", "Copying files"]),
            log)
        shared = os.path.join(prefix.program_files, "dotnet", "shared")
        for runtime in ("Microsoft.NETCore.App", "Microsoft.WindowsDesktop.App"):
            self.assertTrue(os.path.isdir(os.path.join(shared, runtime, "10.0.1")), runtime)
        with open(os.path.join(prefix.program_files, "dotnet", "standin-command-line.txt"),
                  "rb") as f:
            self.assertTrue(f.read().decode("utf-16-le").endswith(
                '\\TesserineSetup\\windowsdesktop-runtime-10-win-x64.exe" /install /quiet '
                '/norestart'))

        # A second run finds the runtime and does nothing of this step.
        clear_log(prefix)
        prefix.run(LOOPBACK_EXE, "/QUIET", "/NOREGISTER")
        log = messages(prefix.read_log())
        self.assertIn("Copying files", log)
        self.assertNotIn("Downloading Microsoft .NET 10 from Microsoft", log)

    def test_refused_signature_never_starts_the_download(self):
        prefix, code, log = self.install("other")
        self.assertEqual(code, 1)
        self.assertEqual(log[-2:], [OTHER_SIGNER, "Failed: " + SIGNATURE_SENTENCE])
        self.assertNotIn("Installing Microsoft .NET 10", log)
        self.assertFalse(os.path.exists(os.path.join(prefix.program_files, "dotnet")))

    def test_lookalike_signers_are_refused_and_never_started(self):
        for program, line in LOOKALIKE_SIGNERS.items():
            with self.subTest(program=program):
                prefix, code, log = self.install(program)
                self.assertEqual(code, 1)
                self.assertEqual(log[-2:], [line, "Failed: " + SIGNATURE_SENTENCE])
                self.assertFalse(os.path.exists(os.path.join(prefix.program_files, "dotnet")))

    def test_download_folder_is_fresh_and_held_and_the_installer_starts_from_it(self):
        gate = threading.Event()
        Fixtures.server.answers[RUNTIME_PATH] = ("gate", Fixtures.programs["microsoft"], gate)
        self.addCleanup(gate.set)
        prefix = trusted_prefix()
        self.addCleanup(prefix.close)
        folder = os.path.join(prefix.temp_dir, "TesserineSetup")
        download = os.path.join(folder, "windowsdesktop-runtime-10-win-x64.exe")
        os.makedirs(folder)
        with open(os.path.join(folder, "version.dll"), "wb") as f:
            f.write(b"planted before the run")
        windows_folder = "C:\\users\\" + prefix.user + "\\Temp\\TesserineSetup"
        seen = os.path.join(prefix.drive_c, "seen-during-download.txt")
        started = os.path.join(prefix.drive_c, "seen-by-installer.txt")
        setup = prefix.start(LOOPBACK_EXE, "/QUIET", "/NOREGISTER", env={
            "TESSERINE_STANDIN_RUNTIME_PROBE": "C:\\seen-by-installer.txt"})
        try:
            deadline = time.monotonic() + 120
            while not (os.path.exists(download) and os.path.getsize(download) > 0):
                self.assertLess(time.monotonic(), deadline, "the download never paused")
                self.assertIsNone(setup.poll(), "the setup ended before the pause")
                time.sleep(0.2)
            # Another program of the same user, while the body pauses.
            prefix.run(STANDIN, "/probe", windows_folder, os.path.basename(download),
                       "C:\\seen-during-download.txt")
        finally:
            gate.set()
            code = setup.wait(timeout=600)
        self.assertEqual(code, 0)
        with open(seen) as f:
            self.assertEqual(f.read().splitlines(), [
                "list: windowsdesktop-runtime-10-win-x64.exe",  # the planted file is gone
                "rename: 32",  # sharing violation: the folder is held
                "write: 32"])  # the file is held with read sharing only
        with open(started) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "started: " + windows_folder +
                         "\\windowsdesktop-runtime-10-win-x64.exe", lines)
        self.assertEqual(lines[2], "rename: 32", "still held while the installer runs")
        self.assertEqual(sum(line.startswith("started: ") for line in lines), 1, "started once")
        self.assertFalse(os.path.exists(folder))

    def test_failed_download_stops_the_install(self):
        prefix, code, log = self.install(None)
        self.assertEqual(code, 1)
        self.assertEqual(log[-3], "Downloading Microsoft .NET 10 from Microsoft")
        self.assertTrue(log[-2].startswith("Download failed: "), log)
        self.assertEqual(log[-1], "Failed: " + DOWNLOAD_SENTENCE)


if __name__ == "__main__":
    unittest.main(verbosity=2)
