"""The UNO component behind the VeskCite menu, its toolbar and the document events."""

import unohelper
from com.sun.star.task import XJob, XJobExecutor

IMPLEMENTATION = "org.veskoffice.veskcite.Job"
SERVICES = ("com.sun.star.task.Job",)


class Job(unohelper.Base, XJobExecutor, XJob):
    def __init__(self, context):
        self.context = context

    def trigger(self, command):
        """A menu or toolbar command: the text after "?" in its URL."""

    def execute(self, arguments):
        """A document event bound in Jobs.xcu."""
        return None


g_ImplementationHelper = unohelper.ImplementationHelper()
g_ImplementationHelper.addImplementation(Job, IMPLEMENTATION, SERVICES)
