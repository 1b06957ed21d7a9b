import ast
import io
import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

from writer import build_oxt

SITE = "https://www.veskoffice.org/"
OOR = "{http://openoffice.org/2001/registry}"
DESCRIPTION = "{http://openoffice.org/extensions/description/2006}"
XLINK = "{http://www.w3.org/1999/xlink}"
MANIFEST = "{http://openoffice.org/2001/manifest}"
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"
JOB = "service:org.veskoffice.veskcite.Job?"


def props(node):
    """prop name -> (value text, value language) of a configuration node."""
    found = {}
    for prop in node.findall("prop"):
        value = prop.find("value")
        found[prop.get(OOR + "name")] = (value.text, value.get(XML_LANG))
    return found


def child(node, name):
    for candidate in node.findall("node"):
        if candidate.get(OOR + "name") == name:
            return candidate
    raise AssertionError("no node " + name)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = build_oxt.package(SITE)
        cls.archive = zipfile.ZipFile(io.BytesIO(cls.data))

    def member(self, name):
        return self.archive.read(name)

    def test_two_builds_give_the_same_bytes(self):
        self.assertEqual(build_oxt.package(SITE), self.data)

    def test_sixteen_stored_members_in_sorted_order_dated_1980(self):
        infos = self.archive.infolist()
        self.assertEqual(len(infos), 16)
        self.assertEqual([info.filename for info in infos], sorted(build_oxt.MEMBERS))
        for info in infos:
            self.assertEqual(info.compress_type, zipfile.ZIP_STORED, info.filename)
            self.assertEqual(info.date_time, (1980, 1, 1, 0, 0, 0), info.filename)

    @unittest.skipUnless(shutil.which("zipinfo"), "zipinfo is not installed")
    def test_zipinfo_agrees(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "veskcite-writer.oxt")
            with open(path, "wb") as out:
                out.write(self.data)
            listing = subprocess.run(["zipinfo", path], check=True, stdout=subprocess.PIPE,
                                     universal_newlines=True).stdout.splitlines()
        rows = [line.split() for line in listing if line.startswith("-")]
        self.assertEqual(len(rows), 16)
        self.assertEqual([row[-1] for row in rows], sorted(build_oxt.MEMBERS))
        for row in rows:
            self.assertEqual(row[5:8], ["stor", "80-Jan-01", "00:00"], row[-1])

    @unittest.skipUnless(os.environ.get("VESK_WRITER_OXT"), "run by CTest after the build")
    def test_the_built_package_is_this_one(self):
        with open(os.environ["VESK_WRITER_OXT"], "rb") as built:
            self.assertEqual(built.read(),
                             build_oxt.package(os.environ.get("VESK_MAKER_SITE", SITE)))

    def test_description(self):
        root = ElementTree.fromstring(self.member("description.xml"))
        self.assertEqual(root.find(DESCRIPTION + "identifier").get("value"),
                         "org.veskoffice.veskcite.writer")
        self.assertEqual(root.find(DESCRIPTION + "version").get("value"), "0.1.0")
        name = root.find(DESCRIPTION + "display-name/" + DESCRIPTION + "name")
        self.assertEqual((name.text, name.get("lang")), ("VeskCite", "en"))
        publisher = root.find(DESCRIPTION + "publisher/" + DESCRIPTION + "name")
        self.assertEqual((publisher.text, publisher.get("lang"), publisher.get(XLINK + "href")),
                         ("VeskOffice", "en", SITE))
        source = root.find(DESCRIPTION + "extension-description/" + DESCRIPTION + "src")
        self.assertEqual((source.get(XLINK + "href"), source.get("lang")),
                         ("description-en.txt", "en"))
        minimal = root.find(DESCRIPTION + "dependencies/" + DESCRIPTION +
                            "OpenOffice.org-minimal-version")
        self.assertEqual(minimal.get("value"), "4.0")
        self.assertEqual(
            self.member("description-en.txt").decode("utf-8"),
            "Zavo from your VeskCite library in Writer. Citations and the bibliography are "
            "written the way Zotero writes them, so Zotero and Mendeley users can refresh the "
            "document, and every citation carries its reference so the document renders on a "
            "machine without your library. Needs VeskCite running on this computer. The grey "
            "behind citations is LibreOffice's field shading: Ctrl+F8 (View > Field Shadings) "
            "turns it off, and it never prints.")

    def test_site_is_escaped_in_the_description(self):
        data = build_oxt.package('https://example.org/?a=1&b="2"')
        root = ElementTree.fromstring(zipfile.ZipFile(io.BytesIO(data)).read("description.xml"))
        publisher = root.find(DESCRIPTION + "publisher/" + DESCRIPTION + "name")
        self.assertEqual(publisher.get(XLINK + "href"), 'https://example.org/?a=1&b="2"')

    def test_manifest_registers_the_job_and_both_configurations(self):
        root = ElementTree.fromstring(self.member("META-INF/manifest.xml"))
        entries = {entry.get(MANIFEST + "full-path"): entry.get(MANIFEST + "media-type")
                   for entry in root.findall(MANIFEST + "file-entry")}
        self.assertEqual(entries, {
            "veskcite_job.py": "application/vnd.sun.star.uno-component;type=Python",
            "Addons.xcu": "application/vnd.sun.star.configuration-data",
            "Jobs.xcu": "application/vnd.sun.star.configuration-data",
        })

    def test_menu_toolbar_and_images(self):
        root = ElementTree.fromstring(self.member("Addons.xcu"))
        self.assertEqual((root.get(OOR + "name"), root.get(OOR + "package")),
                         ("Addons", "org.openoffice.Office"))
        ui = child(root, "AddonUI")
        menu = child(child(ui, "OfficeMenuBar"), "org.veskoffice.veskcite.menu")
        self.assertEqual(menu.get(OOR + "op"), "replace")
        self.assertEqual(props(menu), {"Title": ("VeskCite", "en"),
                                       "Context": ("com.sun.star.text.TextDocument", None)})
        items = [props(node) for node in child(menu, "Submenu")]
        self.assertEqual([node.get(OOR + "name") for node in child(menu, "Submenu")],
                         ["m1", "m2", "m3", "m4", "m5"])
        self.assertEqual(items, [
            {"URL": (JOB + "insert", None), "Title": ("Insert Citation\u2026", "en"),
             "Target": ("_self", None)},
            {"URL": (JOB + "bibliography", None), "Title": ("Insert Bibliography", "en"),
             "Target": ("_self", None)},
            {"URL": (JOB + "refresh", None), "Title": ("Refresh Citations", "en"),
             "Target": ("_self", None)},
            {"URL": (JOB + "style", None), "Title": ("Citation Style\u2026", "en"),
             "Target": ("_self", None)},
            {"URL": (JOB + "addmissing", None),
             "Title": ("Add This Document's References to My Library", "en"),
             "Target": ("_self", None)},
        ])
        toolbar = child(child(ui, "OfficeToolBar"), "org.veskoffice.veskcite.toolbar")
        self.assertEqual([(node.get(OOR + "name"), props(node)) for node in toolbar], [
            ("t%d" % n, {"URL": (JOB + command, None), "Title": (title, "en"),
                         "Target": ("_self", None),
                         "Context": ("com.sun.star.text.TextDocument", None)})
            for n, command, title in ((1, "insert", "Insert Citation"),
                                      (2, "bibliography", "Insert Bibliography"),
                                      (3, "refresh", "Refresh Citations"))
        ])
        images = child(ui, "Images")
        commands = ["insert", "bibliography", "refresh", "style", "addmissing"]
        self.assertEqual([node.get(OOR + "name") for node in images],
                         ["org.veskoffice.veskcite.image." + c for c in commands])
        for node, command in zip(images, commands):
            self.assertEqual(props(node), {"URL": (JOB + command, None)})
            self.assertEqual(props(child(node, "UserDefinedImages")), {
                "ImageSmallURL": ("%origin%/icons/veskcite-16.png", None),
                "ImageBigURL": ("%origin%/icons/veskcite-26.png", None),
            })

    def test_document_events(self):
        root = ElementTree.fromstring(self.member("Jobs.xcu"))
        self.assertEqual((root.get(OOR + "name"), root.get(OOR + "package")),
                         ("Jobs", "org.openoffice.Office"))
        job = child(child(root, "Jobs"), "org.veskoffice.veskcite.DocumentEvents")
        self.assertEqual(props(job), {"Service": ("org.veskoffice.veskcite.Job", None)})
        events = child(root, "Events")
        self.assertEqual([(node.get(OOR + "name"), node.get(OOR + "op")) for node in events],
                         [("OnSaveAsDone", "fuse"), ("OnSaveDone", "fuse"),
                          ("OnViewCreated", "fuse")])
        for event in events:
            self.assertEqual([node.get(OOR + "name") for node in child(event, "JobList")],
                             ["org.veskoffice.veskcite.DocumentEvents"])

    def test_icons_are_pngs_of_their_sizes(self):
        for name, size in (("icons/veskcite-16.png", 16), ("icons/veskcite-26.png", 26)):
            data = self.member(name)
            self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n", name)
            self.assertEqual((int.from_bytes(data[16:20], "big"),
                              int.from_bytes(data[20:24], "big")), (size, size), name)

    def test_sources_stay_within_python_3_8(self):
        # Other platforms' offices bundle an older Python than Debian's.
        for name in build_oxt.MEMBERS:
            if name.endswith(".py"):
                with self.subTest(name=name):
                    ast.parse(self.member(name), name, feature_version=(3, 8))


if __name__ == "__main__":
    unittest.main()
