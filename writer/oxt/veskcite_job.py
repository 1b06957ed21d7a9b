"""The UNO component behind the VeskCite menu, its toolbar and the document events."""

import unohelper
from com.sun.star.awt import XActionListener, XItemListener, XTextListener
from com.sun.star.task import XJob, XJobExecutor

from veskcite import context_menu, document, fields, undo, words
from veskcite.service import Service, Unavailable

IMPLEMENTATION = "org.veskoffice.veskcite.Job"
SERVICES = ("com.sun.star.task.Job",)

_POS = 3  # com.sun.star.awt.PosSize.POS
_YES = 2  # com.sun.star.awt.MessageBoxResults.YES
_OK_BUTTON = 1  # com.sun.star.awt.PushButtonType.OK
_CANCEL_BUTTON = 2

_told = {}  # document key -> the missing works last told about


def _key(doc):
    try:
        return doc.RuntimeUID
    except Exception:
        return doc


def _is_text_document(doc):
    try:
        return doc is not None and doc.supportsService("com.sun.star.text.TextDocument")
    except Exception:
        return False


# Message boxes

def _window(doc):
    try:
        return doc.getCurrentController().getFrame().getContainerWindow()
    except Exception:
        return None


def _box(context, doc, kind, buttons, text):
    """The box's answer, or None when none could be shown: nobody can answer a
    document opened hidden by a script or a conversion."""
    try:
        window = _window(doc)
        if window is None or not window.isVisible():
            return None
        toolkit = context.ServiceManager.createInstanceWithContext("com.sun.star.awt.Toolkit",
                                                                   context)
        # The container window is also its own peer.
        box = toolkit.createMessageBox(window, _enum("com.sun.star.awt.MessageBoxType", kind),
                                       buttons, words.TITLE, text)
        try:
            answer = box.execute()
        finally:
            box.dispose()
        # 0 is none of the buttons: a headless office returns it at once,
        # without anybody having seen the box.
        return answer if answer else None
    except Exception:
        return None


def _enum(type_name, value):
    import uno
    return uno.Enum(type_name, value)


def message(context, doc, text):
    if text:
        _box(context, doc, "INFOBOX", 1, text)  # BUTTONS_OK


def question(context, doc, text):
    """Yes only for Yes; a question nobody could see counts as yes, which keeps
    what the person wrote."""
    answer = _box(context, doc, "QUERYBOX", 3, text)  # BUTTONS_YES_NO
    return True if answer is None else answer == _YES


# The dialogs

class WorkChoice(object):
    """What the Insert Citation dialog remembers: works chosen earlier stay
    chosen, in the order chosen, until they are unchosen while listed."""

    def __init__(self, cited=None):
        self.cited = list(cited or [])
        self.remembered = list(self.cited)
        self.listed = []

    def update(self, chosen_rows):
        """`chosen_rows`: the indexes chosen in the list as it stands."""
        chosen = [self.listed[row] for row in sorted(chosen_rows) if 0 <= row < len(self.listed)]
        self.remembered = [work_id for work_id in self.remembered
                           if work_id not in self.listed or work_id in chosen]
        for work_id in chosen:
            if work_id not in self.remembered:
                self.remembered.append(work_id)

    def show(self, listed):
        self.listed = list(listed)
        return [row for row, work_id in enumerate(self.listed) if work_id in self.remembered]

    def hidden(self):
        return [work_id for work_id in self.remembered if work_id not in self.listed]

    def answer(self, chosen_rows, editing):
        chosen = [self.listed[row] for row in sorted(chosen_rows) if 0 <= row < len(self.listed)]
        hidden = self.hidden()
        if not editing:
            ids = hidden + [work_id for work_id in chosen if work_id not in hidden]
            return ids
        first = [work_id for work_id in self.cited if work_id in hidden]
        ids = first + [work_id for work_id in hidden if work_id not in self.cited]
        return ids + [work_id for work_id in chosen if work_id not in ids]


class _Listener(unohelper.Base, XActionListener, XTextListener, XItemListener):
    def __init__(self, on_event):
        self.on_event = on_event

    def actionPerformed(self, event):
        self.on_event(event)

    def textChanged(self, event):
        self.on_event(event)

    def itemStateChanged(self, event):
        self.on_event(event)

    def disposing(self, event):
        pass


def _dialog(context, title, width, height):
    manager = context.ServiceManager
    model = manager.createInstanceWithContext("com.sun.star.awt.UnoControlDialogModel", context)
    model.Title = title
    model.Width = width
    model.Height = height
    return model


def _control(model, kind, name, x, y, width, height, **settings):
    control = model.createInstance("com.sun.star.awt.UnoControl%sModel" % kind)
    control.PositionX = x
    control.PositionY = y
    control.Width = width
    control.Height = height
    for setting, value in settings.items():
        setattr(control, setting, value)
    model.insertByName(name, control)
    return control


def _show(context, doc, model):
    """Makes the dialog, centred over Writer's window; the caller executes it."""
    manager = context.ServiceManager
    dialog = manager.createInstanceWithContext("com.sun.star.awt.UnoControlDialog", context)
    dialog.setModel(model)
    toolkit = manager.createInstanceWithContext("com.sun.star.awt.Toolkit", context)
    window = _window(doc)
    dialog.createPeer(toolkit, None)
    try:
        outer = window.getPosSize()
        inner = dialog.getPosSize()
        dialog.setPosSize(max(outer.X + (outer.Width - inner.Width) // 2, 0),
                          max(outer.Y + (outer.Height - inner.Height) // 2, 0), 0, 0, _POS)
    except Exception:
        pass  # the office places it
    return dialog


def pick_works(context, doc, service, cited=None, page=None, label=fields.DEFAULT_LABEL,
               prefix="", suffix=""):
    """The Insert (or Edit) Citation dialog: answers (ids, page, label, prefix,
    suffix); no ids when it was closed without works."""
    editing = cited is not None
    nothing = ([], None, fields.DEFAULT_LABEL, "", "")
    first = service.works("", ids=cited) if editing else service.works("")
    model = _dialog(context, words.EDIT_TITLE if editing else words.INSERT_TITLE, 380, 232)
    _control(model, "FixedText", "label", 8, 8, 364, 10, Label=words.SEARCH_LABEL)
    _control(model, "Edit", "query", 8, 20, 300, 14)
    _control(model, "Button", "search", 312, 20, 60, 14, Label=words.SEARCH)
    _control(model, "ListBox", "list", 8, 40, 364, 118, MultiSelection=True)
    labels = [shown for _, shown in fields.LOCATOR_LABELS]
    names = [name for name, _ in fields.LOCATOR_LABELS]
    chosen_label = names.index(label) if label in names else 0
    _control(model, "ListBox", "pagekind", 8, 164, 70, 14, Dropdown=True, LineCount=10,
             StringItemList=tuple(labels), SelectedItems=(chosen_label,))
    _control(model, "Edit", "page", 82, 164, 60, 14, Text=page or "")
    _control(model, "FixedText", "pagelabel", 148, 166, 160, 10, Label=words.locator_hint(0))
    _control(model, "Edit", "prefix", 8, 182, 70, 14, Text=prefix or "")
    _control(model, "Edit", "suffix", 82, 182, 70, 14, Text=suffix or "")
    _control(model, "FixedText", "affixlabel", 158, 184, 214, 10, Label=words.affix_hint(0))
    _control(model, "FixedText", "note", 8, 200, 364, 10)
    _control(model, "Button", "ok", 256, 212, 56, 14, DefaultButton=True,
             Label=words.UPDATE if editing else words.INSERT)
    _control(model, "Button", "cancel", 316, 212, 56, 14, Label=words.CANCEL,
             PushButtonType=_CANCEL_BUTTON)
    dialog = _show(context, doc, model)
    listbox = dialog.getControl("list")
    choice = WorkChoice(cited)

    def fill(works, query):
        choice.show([work.get("id") for work in works])
        model.getByName("list").StringItemList = tuple(words.row(work) for work in works)
        model.getByName("list").SelectedItems = tuple(choice.show(choice.listed))
        hidden = len(choice.hidden())
        if works or not query:
            note = words.works_listed(len(works), editing, hidden)
        else:
            note = words.no_match(query, hidden)
        model.getByName("note").Label = note
        locators()

    def locators(event=None):
        many = len(listbox.getSelectedItemsPos()) > 1
        for name in ("pagekind", "page", "prefix", "suffix"):
            model.getByName(name).Enabled = not many
        model.getByName("pagelabel").Label = words.locator_hint(2 if many else 1)
        model.getByName("affixlabel").Label = words.affix_hint(2 if many else 1)

    def search(event=None):
        choice.update(listbox.getSelectedItemsPos())
        query = dialog.getControl("query").getText()
        try:
            works = service.works(query)
        except Unavailable as failure:
            model.getByName("note").Label = str(failure)
            return
        fill(works, query)

    def finish(event=None):
        rows = listbox.getSelectedItemsPos()
        if not editing and not rows and not choice.hidden():
            model.getByName("note").Label = words.CHOOSE_FIRST
            return
        dialog.endDialog(_OK_BUTTON)

    fill(first, "")
    dialog.getControl("query").addTextListener(_Listener(search))
    dialog.getControl("search").addActionListener(_Listener(search))
    listbox.addItemListener(_Listener(locators))
    dialog.getControl("ok").addActionListener(_Listener(finish))
    dialog.getControl("query").setFocus()
    try:
        if dialog.execute() != _OK_BUTTON:
            return nothing
        rows = listbox.getSelectedItemsPos()
        choice.update(rows)
        ids = choice.answer(rows, editing)
        kind = model.getByName("pagekind").SelectedItems
        chosen = names[kind[0]] if kind else fields.DEFAULT_LABEL
        page_text = dialog.getControl("page").getText().strip()
        return (ids, page_text or None, chosen, dialog.getControl("prefix").getText().strip(),
                dialog.getControl("suffix").getText().strip())
    finally:
        dialog.dispose()


def pick_style(context, doc, service, current):
    """The Citation Style dialog: the chosen style's id, or None."""
    styles = [style for style in service.styles() if isinstance(style, dict)]
    ids = [style.get("id") for style in styles]
    model = _dialog(context, words.STYLE_TITLE, 220, 150)
    _control(model, "FixedText", "label", 8, 8, 204, 10, Label=words.STYLE_LABEL)
    _control(model, "ListBox", "list", 8, 20, 204, 100,
             StringItemList=tuple(style.get("name") or style.get("id") for style in styles),
             SelectedItems=(ids.index(current) if current in ids else 0,) if styles else ())
    _control(model, "Button", "ok", 96, 128, 56, 14, Label=words.USE, DefaultButton=True,
             PushButtonType=_OK_BUTTON)
    _control(model, "Button", "cancel", 156, 128, 56, 14, Label=words.CANCEL,
             PushButtonType=_CANCEL_BUTTON)
    dialog = _show(context, doc, model)
    try:
        if dialog.execute() != _OK_BUTTON:
            return None
        rows = dialog.getControl("list").getSelectedItemsPos()
        return ids[rows[0]] if rows else None
    finally:
        dialog.dispose()


# The commands

class Job(unohelper.Base, XJobExecutor, XJob):
    def __init__(self, context):
        self.context = context

    def _desktop(self):
        return self.context.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.Desktop", self.context)

    def trigger(self, command):
        """A menu or toolbar command: the text after "?" in its URL."""
        doc = self._desktop().getCurrentComponent()
        if not _is_text_document(doc):
            return
        service = Service()
        context_menu.register(self.context, doc)
        try:
            if document.is_word_document(doc) and any(
                    citation.kind == document.MARK for citation in document.citations(doc)):
                undo.step(doc, "Citations as Word fields", lambda: document.to_word_fields(doc))
            caret = None
            try:
                view = doc.getCurrentController().getViewCursor()
                caret = view.getText().createTextCursorByRange(view.getStart())
            except Exception:
                pass
            run = getattr(self, "_" + command, None)
            if run is not None:
                run(doc, service, caret)
        except (Unavailable, ValueError) as failure:
            message(self.context, doc, str(failure))

    def _keep_edit(self, doc):
        return lambda text: question(self.context, doc, words.keep_edit_question(text))

    def _caret_back(self, doc, caret):
        if caret is None:
            return
        try:
            doc.getCurrentController().getViewCursor().gotoRange(caret, False)
        except Exception:
            pass

    def _say(self, doc, missing):
        """Tells about missing works once, not on every command while the same
        works are missing."""
        missing = frozenset(missing or [])
        key = _key(doc)
        if _told.get(key, frozenset()) == missing:
            return
        _told[key] = missing
        if missing:
            message(self.context, doc, words.missing(len(missing)))

    def _insert(self, doc, service, caret):
        citation = document.citation_at(doc)
        if citation is not None:
            pairs = document.editing_map(service, citation)
            shown = [work_id for work_id, _ in pairs]
            ids, page, label, prefix, suffix = pick_works(
                self.context, doc, service, shown, fields.locator_of(citation.data),
                fields.label_of(citation.data), *fields.affixes_of(citation.data))
            if not ids:
                return
            result = undo.step(doc, words.EDIT_TITLE, lambda: document.edit_citation(
                doc, service, citation, ids, page, label, prefix, suffix, dict(pairs)))
            self._say(doc, result["missing"])
            self._caret_back(doc, caret)
            return
        ids, page, label, prefix, suffix = pick_works(self.context, doc, service)
        if not ids:
            return
        result = undo.step(doc, words.INSERT_TITLE, lambda: document.insert_citation(
            doc, service, ids, page=page, label=label, prefix=prefix, suffix=suffix))
        self._say(doc, result["missing"])

    def _bibliography(self, doc, service, caret):
        result = undo.step(doc, "Insert Bibliography", lambda: document.insert_bibliography(
            doc, service, keep_edit=self._keep_edit(doc)))
        if result.get("existing"):
            message(self.context, doc, words.bibliography_exists)
            self._caret_back(doc, caret)
        self._say(doc, result["missing"])

    def _refresh(self, doc, service, caret):
        result = undo.step(doc, "Refresh Citations", lambda: document.refresh(
            doc, service, keep_edit=self._keep_edit(doc)))
        self._caret_back(doc, caret)
        missing = frozenset(result["missing"])
        _told[_key(doc)] = missing
        message(self.context, doc, (words.refreshed(result) + "\n\n"
                                    + words.missing(len(missing))).strip())

    def _style(self, doc, service, caret):
        chosen = pick_style(self.context, doc, service, document.style(doc))
        if not chosen:
            return

        def restyle():
            document.set_style(doc, chosen)
            return document.refresh(doc, service, keep_edit=self._keep_edit(doc))
        result = undo.step(doc, words.STYLE_TITLE, restyle)
        self._say(doc, result["missing"])
        self._caret_back(doc, caret)

    def _addmissing(self, doc, service, caret):
        result = document.add_missing(doc, service)
        message(self.context, doc, words.added(result))
        undo.step(doc, "Refresh Citations", lambda: document.refresh(
            doc, service, keep_edit=self._keep_edit(doc)))
        self._caret_back(doc, caret)

    def execute(self, arguments):
        """A document event bound in Jobs.xcu."""
        try:
            doc, event = _event_of(arguments)
            if not _is_text_document(doc):
                return None
            if event == "OnViewCreated":
                context_menu.register(self.context, doc)
            elif event in ("OnSaveDone", "OnSaveAsDone"):
                self._after_save(doc)
        except Exception:
            pass  # an event never stops the office's own work
        return None

    def _after_save(self, doc):
        if not document.is_word_document(doc):
            return
        turned = undo.step(doc, "Citations as Word fields", lambda: document.to_word_fields(doc))
        if not (turned["citations"] or turned["bibliography"]):
            return
        doc.store()
        message(self.context, doc, words.turned_into_fields)


def _event_of(arguments):
    doc = None
    event = None
    for argument in arguments:
        if argument.Name != "Environment":
            continue
        for value in argument.Value:
            if value.Name == "Model":
                doc = value.Value
            elif value.Name == "EventName":
                event = value.Value
    return doc, event


g_ImplementationHelper = unohelper.ImplementationHelper()
g_ImplementationHelper.addImplementation(Job, IMPLEMENTATION, SERVICES)
