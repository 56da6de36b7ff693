"""Helpers the end-to-end tests share: where the build is, and reading the
setup's log as messages."""
import os
import re

BUILD_DIR = os.environ.get("TESSERINE_BUILD_DIR", os.path.join(os.path.dirname(__file__),
                                                                "..", "..", "build"))
SETUP_EXE = os.path.join(BUILD_DIR, "TesserineSetup.exe")
TEMPLATE = os.environ.get("TESSERINE_WINE_TEMPLATE", os.path.join(BUILD_DIR, "wine-template"))
SITE_HOST = os.environ.get("TESSERINE_SITE_HOST", "tesserine.example")
VERSION = "1.2.1"

STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  ")

WIN11_SENTENCE = "Tesserine needs Windows 11. This PC is running an older version of Windows."
DEFAULT_TARGET = r"C:\Program Files\Tesserine"


def messages(lines):
    """Log lines without their time stamps."""
    return [STAMP.sub("", line) for line in lines]


def in_order(haystack, needles):
    """True when every needle occurs in haystack, in this order."""
    it = iter(haystack)
    return all(any(item == needle for item in it) for needle in needles)
