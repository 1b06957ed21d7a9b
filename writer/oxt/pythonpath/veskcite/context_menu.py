"""Edit Citation on the right-click menu over a citation."""

import unohelper
from com.sun.star.ui import XContextMenuInterceptor
from com.sun.star.ui.ContextMenuInterceptorAction import EXECUTE_MODIFIED, IGNORED

from veskcite import document, words

EDIT_URL = "service:org.veskoffice.veskcite.Job?insert"
_LINE = 0  # com.sun.star.ui.ActionTriggerSeparatorType.LINE

_registered = {}  # document key -> interceptor


def _key(doc):
    try:
        return doc.RuntimeUID
    except Exception:
        return doc


def _selection_start(selection):
    try:
        if selection.supportsService("com.sun.star.text.TextRanges"):
            selection = selection.getByIndex(0)
        return selection.getStart()
    except Exception:
        return None


class Interceptor(unohelper.Base, XContextMenuInterceptor):
    def __init__(self, doc):
        self.doc = doc

    def notifyContextMenuExecute(self, event):
        try:
            start = _selection_start(event.Selection.getSelection())
            if start is None or document.citation_at(self.doc, start) is None:
                return IGNORED
            menu = event.ActionTriggerContainer
            item = menu.createInstance("com.sun.star.ui.ActionTrigger")
            item.Text = words.EDIT_CITATION_ITEM
            item.CommandURL = EDIT_URL
            line = menu.createInstance("com.sun.star.ui.ActionTriggerSeparator")
            line.SeparatorType = _LINE
            menu.insertByIndex(0, line)
            menu.insertByIndex(0, item)
            return EXECUTE_MODIFIED
        except Exception:
            return IGNORED


def register(context, doc):
    """Puts Edit Citation on the document's right-click menu, once; failures
    are passed over (the menu then stays as Writer made it)."""
    key = _key(doc)
    if key in _registered:
        return
    try:
        interceptor = Interceptor(doc)
        doc.getCurrentController().registerContextMenuInterceptor(interceptor)
        _registered[key] = interceptor
    except Exception:
        pass
