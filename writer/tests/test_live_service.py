"""The client against the program's own local service, on a free port with a
library of its own. CTest names the service's test launcher in
VESK_SERVICE_LAUNCHER once libs/service builds one."""

import os
import shutil
import subprocess
import tempfile
import unittest

from veskcite.service import Service, Unavailable

LAUNCHER = os.environ.get("VESK_SERVICE_LAUNCHER")
UNKNOWN = "01HZX3K4QJ8V6W2T9YB7N5M0RC"


@unittest.skipUnless(LAUNCHER and os.path.exists(LAUNCHER),
                     "the local service's test launcher is not built yet")
class LiveServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = tempfile.mkdtemp(prefix="veskcite-live-")
        cls.process = subprocess.Popen(
            [LAUNCHER, "0"], env=dict(os.environ, VESKCITE_DATA=cls.data),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        line = cls.process.stdout.readline()
        if not line.startswith("port "):
            cls.process.kill()
            cls.process.wait()
            shutil.rmtree(cls.data, ignore_errors=True)
            raise RuntimeError("the service did not start: " + line + cls.process.stderr.read())
        cls.service = Service(int(line.split()[1]))

    @classmethod
    def tearDownClass(cls):
        cls.process.kill()
        cls.process.wait()
        cls.process.stdout.close()
        cls.process.stderr.close()
        shutil.rmtree(cls.data, ignore_errors=True)

    def test_status_of_a_new_library(self):
        status = self.service.status()
        self.assertEqual((status["api"], status["name"], status["works"]), (1, "VeskCite", 0))

    def test_styles_start_with_apa(self):
        styles = self.service.styles()
        self.assertEqual(len(styles), 32)
        self.assertEqual(styles[0], {"id": "apa", "name": "APA 7th edition", "note": False})

    def test_works_and_items_of_an_empty_library(self):
        self.assertEqual(self.service.works("smith"), [])
        self.assertEqual(self.service.items([UNKNOWN]), ({}, [UNKNOWN]))

    def test_a_refusal_carries_the_services_sentence(self):
        with self.assertRaises(Unavailable) as raised:
            self.service._call("GET", "/v1/nothing")
        self.assertEqual(str(raised.exception), "No such request.")


if __name__ == "__main__":
    unittest.main()
