"""Builds veskcite-writer.oxt, the same bytes at every build.

    build_oxt.py --site https://www.veskoffice.org/ OUTPUT

Every member is stored uncompressed, in sorted name order, dated 1980-01-01
00:00 (the earliest date a zip member can carry), so that neither the clock,
the file system's order nor the compressor changes the archive.
"""

import argparse
import io
import os
import sys
import zipfile

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "oxt")

# Archive name; description.xml is made from description.xml.in.
MEMBERS = (
    "Addons.xcu",
    "Jobs.xcu",
    "META-INF/manifest.xml",
    "description-en.txt",
    "description.xml",
    "icons/veskcite-16.png",
    "icons/veskcite-26.png",
    "pythonpath/veskcite/__init__.py",
    "pythonpath/veskcite/context_menu.py",
    "pythonpath/veskcite/document.py",
    "pythonpath/veskcite/fields.py",
    "pythonpath/veskcite/richtext.py",
    "pythonpath/veskcite/service.py",
    "pythonpath/veskcite/undo.py",
    "pythonpath/veskcite/words.py",
    "veskcite_job.py",
)
DATE = (1980, 1, 1, 0, 0, 0)


def _xml_attribute(value):
    return (value.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")
            .replace(">", "&gt;"))


def member_bytes(name, site, source=SOURCE):
    if name == "description.xml":
        with open(os.path.join(source, "description.xml.in"), encoding="utf-8") as template:
            text = template.read()
        return text.replace("@VESK_MAKER_SITE@", _xml_attribute(site)).encode("utf-8")
    with open(os.path.join(source, name), "rb") as member:
        return member.read()


def package(site, source=SOURCE):
    """The archive's bytes."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as archive:
        for name in sorted(MEMBERS):
            info = zipfile.ZipInfo(name, DATE)
            info.compress_type = zipfile.ZIP_STORED
            info.create_system = 3  # Unix, whatever system builds it
            info.external_attr = 0o100644 << 16  # a regular file, rw-r--r--
            archive.writestr(info, member_bytes(name, site, source))
    return out.getvalue()


def main(argv):
    parser = argparse.ArgumentParser(description="Builds the Writer extension package.")
    parser.add_argument("--site", required=True, help="the maker's web site (https)")
    parser.add_argument("output")
    arguments = parser.parse_args(argv)
    data = package(arguments.site)
    temporary = arguments.output + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, arguments.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
