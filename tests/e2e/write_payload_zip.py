"""Writes a payload archive with the entry names given, as the packer never
would (names that climb out of the folder, ...): each entry deflated, its
content its own name.

    write_payload_zip.py ARCHIVE NAME...
"""
import sys
import zipfile


def main(archive, names):
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for name in names:
            z.writestr(zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0)), name.encode())


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
