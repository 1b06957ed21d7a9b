"""The package in a real LibreOffice: unopkg adds it to a profile of its own and
a headless office makes the job component. Run by CTest on its own:
`python3 -m unittest writer.tests.office_test`."""

import os
import shutil
import subprocess
import tempfile
import unittest

from writer import build_oxt
from writer.tests.office_harness import (AVAILABLE, SOFFICE, UNOPKG, as_user, bridge, free_port,
                                         stop, uno)

EXTENSION_ID = "org.veskoffice.veskcite.writer"


@unittest.skipUnless(AVAILABLE,
                     "LibreOffice with python3-uno is not installed "
                     "(scripts/install-deps installs it)")
class OfficeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="veskcite-office-")
        cls.home = os.path.join(cls.folder, "home")
        cls.profile = os.path.join(cls.folder, "profile")
        os.mkdir(cls.home)
        cls.oxt = os.path.join(cls.folder, "veskcite-writer.oxt")
        built = os.environ.get("VESK_WRITER_OXT")
        if built:
            shutil.copyfile(built, cls.oxt)
        else:
            with open(cls.oxt, "wb") as out:
                out.write(build_oxt.package("https://www.veskoffice.org/"))
        if os.geteuid() == 0:
            for path in (cls.folder, cls.home, cls.oxt):
                shutil.chown(path, "nobody", "nogroup")
        cls.environment = dict(os.environ, HOME=cls.home)
        cls.installation = "-env:UserInstallation=file://" + cls.profile
        cls.office = None

    @classmethod
    def tearDownClass(cls):
        if cls.office is not None:
            cls.stop_office()
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def unopkg(cls, *arguments):
        return subprocess.run(as_user([UNOPKG] + list(arguments) + [cls.installation]),
                              env=cls.environment, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, universal_newlines=True, timeout=300)

    @classmethod
    def stop_office(cls):
        stop(cls.desktop, cls.office)
        cls.office = None

    def test_unopkg_adds_and_lists_it_and_the_office_makes_the_job(self):
        added = self.unopkg("add", "--force", "--suppress-license", self.oxt)
        self.assertEqual(added.returncode, 0, added.stdout)
        listed = self.unopkg("list", EXTENSION_ID)
        self.assertEqual(listed.returncode, 0, listed.stdout)
        self.assertIn("Identifier: " + EXTENSION_ID, listed.stdout)

        address = "socket,host=127.0.0.1,port=%d;urp;StarOffice.ComponentContext" % free_port()
        type(self).office = subprocess.Popen(
            as_user([SOFFICE, "--headless", "--invisible", "--norestore", "--nologo",
                     "--nodefault", self.installation, "--accept=" + address]),
            env=self.environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        context = bridge(self.office, address)
        manager = context.ServiceManager
        type(self).desktop = manager.createInstanceWithContext("com.sun.star.frame.Desktop",
                                                               context)
        job = manager.createInstanceWithContext("org.veskoffice.veskcite.Job", context)
        self.assertIsNotNone(job)
        for interface in ("com.sun.star.task.XJobExecutor", "com.sun.star.task.XJob"):
            self.assertIsNotNone(job.queryInterface(uno.getTypeByName(interface)), interface)


if __name__ == "__main__":
    unittest.main()
