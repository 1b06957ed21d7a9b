"""Each command as one step of Writer's undo, with what that undo does not
restore: a Word field's code (a fieldmark's parameters are not part of its
undo) and the document properties that name the style."""

import unohelper
from com.sun.star.document import XUndoManagerListener

from veskcite import document

PREFIX = "VeskCite: "
KEPT_RECORDS = 200

_listeners = {}  # document key -> _Listener


class _State(object):
    """What a step changes that Writer's undo does not bring back. Text form
    fields count too: Writer 7.4 redoes a Word field made by its own command
    as one."""

    def __init__(self, doc):
        self.codes = [(kind, code) for _, kind, code in document.word_and_form_fields(doc)]
        self.properties = document.pref_properties(doc)

    def __eq__(self, other):
        return self.codes == other.codes and self.properties == other.properties

    def __ne__(self, other):
        return not self == other

    def restore(self, doc):
        found = document.word_and_form_fields(doc)
        # Only what undoing or redoing the whole step leaves lines up.
        if len(found) == len(self.codes):
            for (field, kind, code), (recorded_kind, recorded) in zip(found, self.codes):
                try:
                    if kind != recorded_kind:
                        field.FieldType = recorded_kind
                    if recorded is not None and code != recorded:
                        document._set_code(field, recorded)
                except Exception:
                    pass
        try:
            document.write_pref_properties(doc, self.properties)
        except Exception:
            pass


class _Record(object):
    def __init__(self, title, before, after):
        self.title = title
        self.before = before
        self.after = after


class _Listener(unohelper.Base, XUndoManagerListener):
    def __init__(self, doc, key):
        self.doc = doc
        self.key = key
        self.records = []
        self.undone = []

    def record(self, title, before, after):
        self.records.append(_Record(title, before, after))
        del self.records[:-KEPT_RECORDS]

    def _tidy_selection(self):
        # Writer selects everything an undo or redo changed.
        try:
            view = self.doc.getCurrentController().getViewCursor()
            if not view.isCollapsed():
                view.collapseToStart()
        except Exception:
            pass

    def actionUndone(self, event):
        if self.records and event.UndoActionTitle == self.records[-1].title:
            record = self.records.pop()
            self.undone.append(record)
            record.before.restore(self.doc)
            self._tidy_selection()

    def actionRedone(self, event):
        if self.undone and event.UndoActionTitle == self.undone[-1].title:
            record = self.undone.pop()
            self.records.append(record)
            record.after.restore(self.doc)
            self._tidy_selection()

    def redoActionsCleared(self, event):
        self.undone = []

    def allActionsCleared(self, event):
        self.records = []
        self.undone = []

    def resetAll(self, event):
        self.allActionsCleared(event)

    def undoActionAdded(self, event):
        pass

    def enteredContext(self, event):
        pass

    def enteredHiddenContext(self, event):
        pass

    def leftContext(self, event):
        pass

    def leftHiddenContext(self, event):
        pass

    def cancelledContext(self, event):
        pass

    def disposing(self, event):
        # The document closed.
        _listeners.pop(self.key, None)
        self.doc = None


def _key(doc):
    try:
        return doc.RuntimeUID
    except Exception:
        return doc


def _listener(doc, manager):
    key = _key(doc)
    listener = _listeners.get(key)
    if listener is None:
        listener = _Listener(doc, key)
        manager.addUndoManagerListener(listener)
        _listeners[key] = listener
    return listener


def step(doc, title, command):
    """Runs `command` as one undo step titled "VeskCite: " + title; answers
    what it answers."""
    try:
        manager = doc.getUndoManager()
    except Exception:
        manager = None
    if manager is None:
        return command()
    title = PREFIX + title
    listener = _listener(doc, manager)
    before = _State(doc)
    titles = manager.getAllUndoActionTitles()
    manager.enterUndoContext(title)
    try:
        return command()
    finally:
        manager.leaveUndoContext()
        now = manager.getAllUndoActionTitles()
        # A command that changed nothing leaves no action, and a record of it
        # would pair with a later undo of the same name.
        if now and now[0] == title and now != titles:
            listener.record(title, before, _State(doc))
