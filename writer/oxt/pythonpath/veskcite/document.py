"""Citations and the bibliography in a Writer document: finding, inserting,
editing and refreshing them through the service."""

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.text.ControlCharacter import PARAGRAPH_BREAK

from veskcite import fields, richtext

DEFAULT_STYLE = "apa"
PLACEHOLDER = "(citation)"
HANGING = 1270  # half an inch, in hundredths of a millimetre
REMOVABLE = 128  # com.sun.star.beans.PropertyAttribute.REMOVABLE

MARK = "mark"
FIELD = "field"

_WORD_SUFFIXES = (".docx", ".docm", ".dotx")
_WORD_FILTERS = ("MS Word 2007 XML", "Office Open XML Text")
_BOLD = 150.0  # com.sun.star.awt.FontWeight.BOLD
_NORMAL = 100.0

_context = None


def set_context(context):
    """The office context that Writer's own commands are dispatched through;
    inside the office the running office's context serves."""
    global _context
    _context = context


def _office_context():
    return _context if _context is not None else uno.getComponentContext()


def _property(name, value):
    prop = PropertyValue()
    prop.Name = name
    prop.Value = value
    return prop


def _no_language():
    return uno.createUnoStruct("com.sun.star.lang.Locale", "zxx", "", "")


def _posture(italic):
    return uno.Enum("com.sun.star.awt.FontSlant", "ITALIC" if italic else "NONE")


def utf16_length(text):
    """Writer counts cursor moves in UTF-16 code units."""
    return len(text.encode("utf-16-le")) // 2


def _enumerate(container):
    items = container.createEnumeration()
    while items.hasMoreElements():
        yield items.nextElement()


# Finding


class Citation(object):
    """One citation in a document: its holder (a reference mark or a
    fieldmark), its citation object and its kind."""

    def __init__(self, mark, data, kind):
        self.mark = mark
        self.data = data
        self.kind = kind
        self.keys, self.records = fields.keys_and_records(data)

    @property
    def text(self):
        try:
            return self.mark.getAnchor().getString()
        except Exception:
            return ""

    @property
    def properties(self):
        properties = self.data.get("properties")
        return properties if isinstance(properties, dict) else {}


FORM_TEXT = "vnd.oasis.opendocument.field.FORMTEXT"


def word_and_form_fields(doc):
    """(fieldmark, type, code) of every Word field and text form field."""
    found = []
    try:
        for field in _enumerate(doc.getTextFields()):
            try:
                if (field.supportsService("com.sun.star.text.Fieldmark")
                        and field.FieldType in (fields.FIELD_TYPE, FORM_TEXT)):
                    found.append((field, field.FieldType, _code_of(field)))
            except Exception:
                continue
    except Exception:
        pass
    return found


def _word_fieldmarks(doc):
    """Every fieldmark of the Word-field type, in Writer's order, with its code
    (None when it has none)."""
    found = []
    try:
        enumeration = doc.getTextFields().createEnumeration()
    except Exception:
        return found
    while enumeration.hasMoreElements():
        try:
            field = enumeration.nextElement()
            if not field.supportsService("com.sun.star.text.Fieldmark"):
                continue
            if field.FieldType != fields.FIELD_TYPE:
                continue
        except Exception:
            continue
        found.append((field, _code_of(field)))
    return found


def _code_of(fieldmark):
    try:
        parameters = fieldmark.getParameters()
        if parameters.hasByName(fields.FIELD_CODE_PARAM):
            code = parameters.getByName(fields.FIELD_CODE_PARAM)
            return code if isinstance(code, str) else None
    except Exception:
        pass
    return None


def _set_code(fieldmark, code):
    parameters = fieldmark.getParameters()
    if parameters.hasByName(fields.FIELD_CODE_PARAM):
        if parameters.getByName(fields.FIELD_CODE_PARAM) != code:
            parameters.replaceByName(fields.FIELD_CODE_PARAM, code)
    else:
        parameters.insertByName(fields.FIELD_CODE_PARAM, code)


def _found_citations(doc):
    found = []
    try:
        marks = doc.getReferenceMarks()
        names = marks.getElementNames()
    except Exception:
        names = ()
    for name in names:
        data = fields.parse_mark_name(name)
        if data is None:
            continue
        try:
            found.append(Citation(marks.getByName(name), data, MARK))
        except Exception:
            continue
    for field, code in _word_fieldmarks(doc):
        data = fields.parse_field_code(code)
        if data is not None:
            found.append(Citation(field, data, FIELD))
    return found


def _footnote_of(doc, text):
    """The footnote whose text `text` is, or None."""
    try:
        notes = doc.getFootnotes()
        for index in range(notes.getCount()):
            note = notes.getByIndex(index)
            if note == text:
                return note
    except Exception:
        pass
    return None


def _place(doc, citation):
    """Where a reader meets the citation in the body text, or None."""
    try:
        anchor = citation.mark.getAnchor()
        text = anchor.getText()
        if text == doc.Text:
            return anchor
        note = _footnote_of(doc, text)
        if note is not None:
            return note.getAnchor()
    except Exception:
        pass
    return None


def citations(doc):
    """Every citation of the document, in document order."""
    body = doc.Text
    ordered = []  # (place, citation)
    unplaced = []
    for citation in _found_citations(doc):
        place = _place(doc, citation)
        if place is None:
            unplaced.append(citation)
            continue
        at = len(ordered)
        for index, (other, _) in enumerate(ordered):
            try:
                if body.compareRegionStarts(place, other) == 1:
                    at = index
                    break
            except Exception:
                continue
        ordered.insert(at, (place, citation))
    return [citation for _, citation in ordered] + unplaced


def _in_footnote(doc, citation):
    try:
        return _footnote_of(doc, citation.mark.getAnchor().getText())
    except Exception:
        return None


def citation_at(doc, place=None):
    """The citation at the view cursor's start (or `place`'s), or None."""
    try:
        if place is None:
            place = doc.getCurrentController().getViewCursor()
        start = place.getStart()
        text = start.getText()
        cursor = text.createTextCursorByRange(start)
    except Exception:
        return None
    try:
        mark = cursor.ReferenceMark
        if mark is not None:
            data = fields.parse_mark_name(mark.Name)
            if data is not None:
                return Citation(mark, data, MARK)
    except Exception:
        pass
    for field, code in _word_fieldmarks(doc):
        data = fields.parse_field_code(code)
        if data is None:
            continue
        try:
            anchor = field.getAnchor()
            if (text.compareRegionStarts(anchor, cursor) == 1
                    and text.compareRegionEnds(anchor, cursor) == -1):
                return Citation(field, data, FIELD)
        except Exception:
            continue  # a field in another text cannot be compared
    return None


# Which kind

def is_word_document(doc):
    try:
        if doc.getURL().lower().endswith(_WORD_SUFFIXES):
            return True
    except Exception:
        pass
    try:
        for argument in doc.getArgs():
            if argument.Name == "FilterName" and isinstance(argument.Value, str):
                return any(name in argument.Value for name in _WORD_FILTERS)
    except Exception:
        pass
    return False


def citation_kind(doc, found=None):
    """The kind of holder new citations get: the kind the document's citations
    already have (fields first), else fields for a Word document."""
    if found is None:
        found = _found_citations(doc)
    if any(citation.kind == FIELD for citation in found):
        return FIELD
    if found:
        return MARK
    return FIELD if is_word_document(doc) else MARK


# The style

def _user_properties(doc):
    return doc.getDocumentProperties().getUserDefinedProperties()


def pref_properties(doc):
    """The "ZOTERO_PREF_" user-defined properties: name -> value."""
    found = {}
    try:
        properties = _user_properties(doc)
        for prop in properties.getPropertySetInfo().getProperties():
            if prop.Name.startswith(fields.PREF_PROPERTY):
                found[prop.Name] = properties.getPropertyValue(prop.Name)
    except Exception:
        pass
    return found


def write_pref_properties(doc, wanted):
    """Writes `wanted` (name -> value) in place where a property exists, adds
    the others as removable, and removes (or empties) every other one."""
    properties = _user_properties(doc)
    existing = pref_properties(doc)
    for name, value in wanted.items():
        if name in existing:
            properties.setPropertyValue(name, value)
        else:
            properties.addProperty(name, REMOVABLE, value)
    for name in existing:
        if name in wanted:
            continue
        try:
            properties.removeProperty(name)
        except Exception:
            # A property made by another program may not be removable.
            try:
                properties.setPropertyValue(name, "")
            except Exception:
                pass


def style(doc):
    """The document's style id; "apa" when it names none."""
    found = fields.style_from_prefs(fields.prefs_from_chunks(pref_properties(doc)))
    return found if found else DEFAULT_STYLE


def set_style(doc, style_id):
    field_type = (fields.FIELD_TYPE_FIELDS if citation_kind(doc) == FIELD
                  else fields.FIELD_TYPE_MARKS)
    write_pref_properties(doc, fields.prefs_chunks(fields.prefs_xml(style_id, field_type)))


# Writing holders

def _result_range(fieldmark):
    """The cursor over a fieldmark's result, or None when the field does not
    have the regular shape (start, separator, result, end)."""
    try:
        anchor = fieldmark.getAnchor()
        text = anchor.getText()
        cursor = text.createTextCursorByRange(anchor.getStart())
        cursor.goRight(2, False)
        end = text.createTextCursorByRange(anchor.getEnd())
        end.goLeft(1, False)
        if text.compareRegionStarts(cursor, end) == -1:
            return None
        cursor.gotoRange(end, True)
        if cursor.getString() != anchor.getString():
            return None
        return cursor
    except Exception:
        return None


def _holder_range(citation_mark, kind):
    if kind == FIELD:
        return _result_range(citation_mark)
    return citation_mark.getAnchor()


def _all_fieldmark_names(doc):
    names = []
    try:
        for field in _enumerate(doc.getTextFields()):
            try:
                if field.supportsService("com.sun.star.text.Fieldmark"):
                    names.append(field.Name)
            except Exception:
                continue
    except Exception:
        pass
    return names


def _new_fieldmarks(doc, before):
    found = []
    try:
        for field in _enumerate(doc.getTextFields()):
            try:
                if (field.supportsService("com.sun.star.text.Fieldmark")
                        and field.Name not in before):
                    found.append(field)
            except Exception:
                continue
    except Exception:
        pass
    return found


def _take_out_fieldmark(fieldmark):
    anchor = fieldmark.getAnchor()
    cursor = anchor.getText().createTextCursorByRange(anchor)
    cursor.setString("")
    return cursor


def _dispatched_field(doc, place, code, result):
    """A Word field made by Writer's own command, which Writer's undo handles
    whole; None when this office cannot make it with the code."""
    try:
        controller = doc.getCurrentController()
        frame = controller.getFrame()
        view = controller.getViewCursor()
        view.gotoRange(place, False)
    except Exception:
        return None
    before = set(_all_fieldmark_names(doc))
    context = _office_context()
    helper = context.ServiceManager.createInstanceWithContext(
        "com.sun.star.frame.DispatchHelper", context)
    helper.executeDispatch(frame, ".uno:TextFormField", "", 0, (
        _property("FieldType", fields.FIELD_TYPE),
        _property("FieldCommand", code),
        _property("FieldResult", result),
    ))
    made = _new_fieldmarks(doc, before)
    for field in made:
        if _code_of(field) == code and field.FieldType == fields.FIELD_TYPE:
            return field
    if len(made) == 1 and _adopt(made[0], code, result):
        # An office that ignores the arguments (7.4) makes a text form field
        # whose undo and redo are still whole: it becomes ours. The undo step
        # brings its type and code back after a redo.
        return made[0]
    for field in made:
        _take_out_fieldmark(field)
    return None


def _adopt(fieldmark, code, result):
    try:
        fieldmark.FieldType = fields.FIELD_TYPE
        _set_code(fieldmark, code)
        shown = _result_range(fieldmark)
        if shown is None:
            return False
        shown.setString(result)
        return True
    except Exception:
        return False


def _interface_field(doc, place, code, result):
    text = place.getText()
    fieldmark = doc.createInstance("com.sun.star.text.Fieldmark")
    text.insertTextContent(place, fieldmark, False)
    fieldmark.FieldType = fields.FIELD_TYPE
    fieldmark.getParameters().insertByName(fields.FIELD_CODE_PARAM, code)
    if result:
        end = text.createTextCursorByRange(fieldmark.getAnchor().getEnd())
        end.goLeft(1, False)
        text.insertString(end, result, False)
    return fieldmark


def _make_field(doc, place, code, result="", writer=None):
    """A Word field with `code` at the collapsed `place`, showing `result`, or
    whatever `writer` writes into its result range."""
    fieldmark = None
    try:
        fieldmark = _dispatched_field(doc, place, code, "" if writer else result)
    except Exception:
        fieldmark = None
    if fieldmark is None:
        fieldmark = _interface_field(doc, place, code, "" if writer else result)
    shown = _result_range(fieldmark)
    if shown is not None:
        if writer is not None:
            writer(shown)
            shown = _result_range(fieldmark)
        if shown is not None:
            try:
                shown.CharLocale = _no_language()
            except Exception:
                pass
    return fieldmark


def _cite_over(doc, place, data, kind):
    """A new holder of `kind` for `data` over the text of `place`."""
    if kind == FIELD:
        shown = place.getString()
        place.setString("")
        place.collapseToStart()
        return _make_field(doc, place, fields.field_code(data), shown)
    place.CharLocale = _no_language()
    mark = doc.createInstance("com.sun.star.text.ReferenceMark")
    mark.Name = fields.mark_name(data)
    place.getText().insertTextContent(place, mark, True)
    return mark


def _take_out(citation):
    """Removes a citation's holder and its text; answers a collapsed cursor at
    the place."""
    anchor = citation.mark.getAnchor()
    text = anchor.getText()
    cursor = text.createTextCursorByRange(anchor)
    if citation.kind == MARK:
        text.removeTextContent(citation.mark)
    cursor.setString("")
    cursor.collapseToStart()
    return cursor


def replace_citation(doc, citation, new_text, new_data):
    """Shows `new_text` and holds `new_data`; answers the new holder."""
    if citation.kind == FIELD:
        shown = _result_range(citation.mark)
        if shown is not None:
            _set_code(citation.mark, fields.field_code(new_data))
            if shown.getString() != new_text:
                shown.setString(new_text)
            shown = _result_range(citation.mark)
            if shown is not None:
                shown.CharLocale = _no_language()
            return citation.mark
    cursor = _take_out(citation)
    cursor.getText().insertString(cursor, new_text, True)
    return _cite_over(doc, cursor, new_data, citation.kind)


# Inserting and editing

def _unknown_error(ids):
    return ValueError("Not in your VeskCite library: " + ", ".join(ids))


def _view_cursor(doc):
    return doc.getCurrentController().getViewCursor()


def insert_citation(doc, service, ids, place=None, page=None, label=fields.DEFAULT_LABEL,
                    prefix="", suffix=""):
    """Cites the works `ids` at the start of `place` (the view cursor by
    default) and refreshes the document."""
    ids = list(ids)
    records, _ = service.items(ids)
    unknown = [work_id for work_id in ids if work_id not in records]
    if unknown:
        raise _unknown_error(unknown)
    if len(ids) == 1:
        items = [(ids[0], records[ids[0]], page, label, prefix, suffix)]
    else:
        items = [(work_id, records[work_id]) for work_id in ids]
    data = fields.citation(items, "")
    kind = citation_kind(doc)
    at_caret = place is None
    if at_caret:
        place = _view_cursor(doc)
    start = place.getStart()
    text = start.getText()
    cursor = text.createTextCursorByRange(start)
    text.insertString(cursor, PLACEHOLDER, True)
    holder = _cite_over(doc, cursor, data, kind)
    after = text.createTextCursorByRange(holder.getAnchor().getEnd())
    result = refresh(doc, service)
    if at_caret:
        _put_caret(doc, after)
    return result


def _put_caret(doc, cursor):
    try:
        _view_cursor(doc).gotoRange(cursor, False)
    except Exception:
        pass


def _without_id(record):
    return dict((key, value) for key, value in record.items() if key != "id")


def editing_map(service, citation):
    """(shown id, key) for each work the citation cites: a carried work the
    library holds as the same work is shown under the library's id."""
    keys = []
    for key in citation.keys:
        if key not in keys:
            keys.append(key)
    same = {}
    if citation.records:
        try:
            asked = [{"id": key, "csl": _without_id(record)}
                     for key, record in citation.records.items()]
            for work in service.standing(asked):
                if (isinstance(work, dict) and work.get("standing") == "same"
                        and isinstance(work.get("libraryId"), str) and work["libraryId"]):
                    same.setdefault(work.get("id"), work["libraryId"])
        except Exception:
            same = {}
    pairs = []
    shown = set()
    for key in keys:
        library_id = same.get(key)
        if library_id and library_id not in shown and library_id not in keys:
            pairs.append((library_id, key))
            shown.add(library_id)
        else:
            pairs.append((key, key))
            shown.add(key)
    return pairs


def editing_ids(service, citation):
    return [shown for shown, _ in editing_map(service, citation)]


def _first_item(citation_object, key):
    for item in citation_object.get("citationItems") or []:
        if isinstance(item, dict) and fields.item_key(item) == key:
            return item
    return None


def edit_citation(doc, service, citation, ids, page=None, label=fields.DEFAULT_LABEL,
                  prefix="", suffix="", origin=None):
    """Makes `citation` cite `ids` in that order, keeping its citationID, then
    refreshes. `origin` maps a shown id to the key the citation holds it under."""
    origin = origin or {}
    ids = list(ids)
    own_keys = set(citation.keys)

    def key_of(work_id):
        return origin.get(work_id, work_id)

    asked = [work_id for work_id in ids if work_id not in own_keys]
    fetched = {}
    if asked:
        fetched, _ = service.items(asked)
    unknown = [work_id for work_id in asked
               if work_id not in fetched and key_of(work_id) not in citation.records]
    if unknown:
        raise _unknown_error(unknown)
    items = []
    for work_id in ids:
        if work_id in fetched:
            record = fetched[work_id]
        else:
            record = _without_id(citation.records.get(key_of(work_id), {}))
        if len(ids) == 1:
            items.append((work_id, record, page, label, prefix, suffix))
        else:
            items.append((work_id, record) + tuple(fields.details_of(citation.data,
                                                                     key_of(work_id))))
    text = citation.text
    data = fields.citation(items, text, citation.data.get("citationID"))
    for work_id, item in zip(ids, data["citationItems"]):
        old = _first_item(citation.data, key_of(work_id))
        if old is None or not isinstance(old.get("uris"), list):
            continue
        uris = list(old["uris"])
        if key_of(work_id) != work_id:
            ours = fields.URI_BASE + work_id
            uris = [ours] + [uri for uri in uris if uri != ours]
        item["uris"] = uris
    replace_citation(doc, citation, text if text else PLACEHOLDER, data)
    return refresh(doc, service)


# Refreshing

def _set_look(cursor, italic, bold):
    cursor.CharPosture = _posture(italic)
    cursor.CharWeight = _BOLD if bold else _NORMAL


def _apply_runs(shown_range, runs):
    """Italics and bold of `runs` over `shown_range`, whose text they spell."""
    text = shown_range.getText()
    cursor = text.createTextCursorByRange(shown_range.getStart())
    for run in runs:
        cursor.collapseToEnd()
        cursor.goRight(utf16_length(run.text), True)
        _set_look(cursor, run.italic, run.bold)


def _list_of(answer, name):
    value = answer.get(name) if isinstance(answer, dict) else None
    return value if isinstance(value, list) else []


def refresh(doc, service, style_id=None, keep_edit=None):
    """Renders every citation and the bibliography. `keep_edit(text)` answers
    whether a citation typed into by hand keeps its text; without it, it does."""
    if not style_id:
        style_id = style(doc)
    found = citations(doc)
    bibliography = bibliography_section(doc)
    if not found:
        if bibliography is not None:
            fill_bibliography(doc, bibliography, [])
        return {"citations": 0, "changed": 0, "kept": 0, "missing": []}
    groups = [fields.render_group(citation.data) for citation in found]
    items = {}
    for citation in found:
        items.update(citation.records)
    answer = service.render(groups, style_id, items)
    # Asked before the document changes, so that a failure leaves it as it was.
    current = _current_records(service, found, _list_of(answer, "missing"))
    if _place_citations(doc, bool(answer.get("noteStyle")))[1]:
        found = citations(doc)
    texts = _list_of(answer, "citations")
    markups = _list_of(answer, "citationsHtml")
    changed = 0
    kept = 0
    for index, citation in enumerate(found):
        # A co-author without the work sees, and adds, the record it carries.
        data = fields.with_records(citation.data, current)
        properties = citation.properties
        shown = citation.text
        if properties.get("dontUpdate") is True:
            if data is not citation.data:
                _rewrite_keeping_look(doc, citation, data)
            kept += 1
            continue
        formatted = properties.get("formattedCitation")
        if isinstance(formatted, str) and formatted and formatted != shown:
            if keep_edit is None or keep_edit(shown):
                data = dict(data)
                properties = dict(properties)
                properties["plainCitation"] = shown
                properties["dontUpdate"] = True
                data["properties"] = properties
                _rewrite_keeping_look(doc, citation, data)
                kept += 1
                continue
        rendered = texts[index] if index < len(texts) else None
        if not isinstance(rendered, str) or not rendered:
            if data is not citation.data:
                replace_citation(doc, citation, shown, data)
                changed += 1
            continue
        holder = citation.mark
        if rendered != shown or rendered != formatted or data is not citation.data:
            holder = replace_citation(doc, citation, rendered,
                                      fields.with_formatted(data, rendered))
            changed += 1
        markup = markups[index] if index < len(markups) else None
        if isinstance(markup, str) and markup:
            _give_look(holder, citation.kind, richtext.runs(markup))
    if bibliography is not None:
        bibliography = bibliography_section(doc)
    if bibliography is not None:
        entries = []
        for entry in _list_of(answer, "bibliography"):
            if isinstance(entry, dict):
                markup = entry.get("html")
                entries.append(markup if isinstance(markup, str) and markup
                               else {"text": entry.get("text") or ""})
        fill_bibliography(doc, bibliography, entries)
    missing = [work_id for work_id in _list_of(answer, "missing") if isinstance(work_id, str)]
    return {"citations": len(found), "changed": changed, "kept": kept, "missing": missing}


def _current_records(service, found, missing):
    """Key -> the library's record now, for every cited key the library holds."""
    held = []
    for citation in found:
        for key in citation.keys:
            if key not in missing and key not in held:
                held.append(key)
    if not held:
        return {}
    records, _ = service.items(held)
    return records


def _rewrite_keeping_look(doc, citation, data):
    """Writes `data` into a citation left as the person typed it; a mark is
    made anew over its text, so the italics and bold they gave it are put back."""
    try:
        runs = _looks_of(_holder_range(citation.mark, citation.kind))
    except Exception:
        runs = []
    holder = replace_citation(doc, citation, citation.text, data)
    if runs:
        _give_look(holder, citation.kind, runs)


def _looks_of(shown_range):
    runs = []
    cursor = shown_range.getText().createTextCursorByRange(shown_range)
    for paragraph in _enumerate(cursor):
        for portion in _enumerate(paragraph):
            if portion.TextPortionType == "Text" and portion.getString():
                runs.append(richtext.Run(portion.getString(),
                                         portion.CharPosture == _posture(True),
                                         portion.CharWeight >= _BOLD, None))
    return runs


def _give_look(holder, kind, runs):
    try:
        shown = _holder_range(holder, kind)
        if shown is not None and "".join(run.text for run in runs) == shown.getString():
            _apply_runs(shown, runs)
    except Exception:
        pass  # the look is a nicety; the text is right already


# Footnotes

def place_citations(doc, note_style):
    """Moves in-text citations into footnotes (note styles) or citations alone
    in a footnote back into the text; answers how many moved."""
    return _place_citations(doc, note_style)[0]


def _place_citations(doc, note_style):
    """How many citations moved, and how many holders were written anew."""
    moved = 0
    written = 0
    for citation in citations(doc):
        try:
            note = _in_footnote(doc, citation)
            if note_style and note is None:
                written += 1
                if _into_footnote(doc, citation):
                    moved += 1
            elif not note_style and note is not None:
                if note.getString().strip() == citation.text.strip():
                    written += 1
                    _out_of_footnote(doc, citation, note)
                    moved += 1
        except Exception:
            continue
    return moved, written


def _into_footnote(doc, citation):
    """Answers whether the citation moved; where Writer takes no footnote (a
    header) it is written back as it was."""
    shown = citation.text or PLACEHOLDER
    cursor = _take_out(citation)
    text = cursor.getText()
    note = doc.createInstance("com.sun.star.text.Footnote")
    try:
        text.insertTextContent(cursor, note, False)
        note.getAnchor()  # a header takes the note without a word and drops it
    except Exception:
        text.insertString(cursor, shown, True)
        _cite_over(doc, cursor, citation.data, citation.kind)
        return False
    before = text.createTextCursorByRange(note.getAnchor().getStart())
    if before.goLeft(1, True) and before.getString() == " ":
        before.setString("")
    inside = note.createTextCursor()
    inside.gotoEnd(False)
    if citation.kind == FIELD:
        note.insertString(inside, " ", False)
    note.insertString(inside, shown, True)
    _cite_over(doc, inside, citation.data, citation.kind)
    return True


def _out_of_footnote(doc, citation, note):
    shown = citation.text or PLACEHOLDER
    anchor = note.getAnchor()
    text = anchor.getText()
    cursor = text.createTextCursorByRange(anchor)
    text.removeTextContent(note)
    cursor.collapseToStart()
    before = text.createTextCursorByRange(cursor)
    if before.goLeft(1, True) and before.getString() not in (" ", "\t", "(", "["):
        text.insertString(cursor, " ", False)
    text.insertString(cursor, shown, True)
    _cite_over(doc, cursor, citation.data, citation.kind)


# The bibliography

def bibliography_section(doc):
    """The bibliography's holder (a text section or a fieldmark), or None."""
    try:
        sections = doc.getTextSections()
        for name in sections.getElementNames():
            if fields.is_bibliography_name(name):
                return sections.getByName(name)
    except Exception:
        pass
    for field, code in _word_fieldmarks(doc):
        if fields.is_bibliography_field_code(code):
            return field
    return None


def _is_section(holder):
    try:
        return holder.supportsService("com.sun.star.text.TextSection")
    except Exception:
        return False


def insert_bibliography(doc, service, place=None, keep_edit=None):
    """Makes the document's one bibliography at `place` (the view cursor by
    default) unless it has one, then refreshes."""
    existing = bibliography_section(doc) is not None
    made_field = None
    at_caret = place is None
    if not existing:
        if at_caret:
            place = _view_cursor(doc)
        start = place.getStart()
        text = start.getText()
        cursor = text.createTextCursorByRange(start)
        if citation_kind(doc) == FIELD:
            made_field = _make_field(doc, cursor, fields.bibliography_field_code())
        else:
            section = doc.createInstance("com.sun.star.text.TextSection")
            section.setName(fields.bibliography_name())
            text.insertTextContent(cursor, section, False)
    result = refresh(doc, service, keep_edit=keep_edit)
    result["existing"] = existing
    if made_field is not None and at_caret:
        _caret_after_field(doc, made_field)
    return result


def _caret_after_field(doc, fieldmark):
    try:
        anchor = fieldmark.getAnchor()
        text = anchor.getText()
        cursor = text.createTextCursorByRange(anchor.getEnd())
        if cursor.isEndOfParagraph():
            text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
            cursor.setPropertiesToDefault(("ParaLeftMargin", "ParaFirstLineIndent", "CharLocale",
                                           "HyperLinkURL", "CharPosture", "CharWeight"))
        else:
            cursor.gotoNextParagraph(False)
        _put_caret(doc, cursor)
    except Exception:
        pass


def _entry_runs(entry):
    if isinstance(entry, list):
        return entry
    if isinstance(entry, dict):
        return [richtext.Run(entry.get("text") or "", False, False, None)]
    return richtext.runs(entry)


def _write_entries(cursor, entries):
    """Writes each entry (HTML, a list of runs or {"text"}) as a paragraph with
    a hanging indent at the collapsed `cursor`."""
    text = cursor.getText()
    for name in ("CharStyleName", "CharStyleNames", "HyperLinkURL", "CharColor",
                 "CharUnderline"):
        try:
            cursor.setPropertyToDefault(name)
        except Exception:
            pass
    cursor.CharLocale = _no_language()
    for index, entry in enumerate(entries):
        if index:
            text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
        cursor.ParaLeftMargin = HANGING
        cursor.ParaFirstLineIndent = -HANGING
        for run in _entry_runs(entry):
            if not run.text:
                continue
            text.insertString(cursor, run.text, True)
            _set_look(cursor, run.italic, run.bold)
            if run.link:
                cursor.HyperLinkURL = run.link
            else:
                # An empty address would still be saved as a link.
                cursor.setPropertyToDefault("HyperLinkURL")
            cursor.collapseToEnd()
    _set_look(cursor, False, False)


def fill_bibliography(doc, holder, entries):
    """Replaces the bibliography's entries."""
    if _is_section(holder):
        anchor = holder.getAnchor()
        cursor = anchor.getText().createTextCursorByRange(anchor)
        cursor.setString("")
        cursor.collapseToStart()
        _write_entries(cursor, entries)
        return holder
    shown = _result_range(holder)
    if shown is not None:
        shown.setString("")
        shown.collapseToStart()
        _write_entries(shown, entries)
        return holder
    code = _code_of(holder) or fields.bibliography_field_code()
    place = _take_out_fieldmark(holder)
    return _make_field(doc, place, code, writer=lambda result: _write_entries(result, entries))


# Word documents

def _section_entries(section):
    """The section's paragraphs as lists of runs, trailing empty ones left out."""
    entries = []
    anchor = section.getAnchor()
    for paragraph in _enumerate(anchor.getText().createTextCursorByRange(anchor)):
        try:
            if not paragraph.supportsService("com.sun.star.text.Paragraph"):
                continue
        except Exception:
            continue
        runs = []
        for portion in _enumerate(paragraph):
            try:
                if portion.TextPortionType != "Text":
                    continue
                piece = portion.getString()
                if not piece:
                    continue
                italic = portion.CharPosture == _posture(True)
                bold = portion.CharWeight >= _BOLD
                link = portion.HyperLinkURL or None
            except Exception:
                continue
            runs.append(richtext.Run(piece, italic, bold, link))
        entries.append(runs)
    while entries and not entries[-1]:
        entries.pop()
    return entries


def to_word_fields(doc):
    """Turns the reference marks and the bibliography section of a Word
    document into Word fields."""
    turned = {"citations": 0, "bibliography": False}
    if not is_word_document(doc):
        return turned
    for citation in citations(doc):
        if citation.kind != MARK:
            continue
        shown = citation.text
        cursor = _take_out(citation)
        cursor.getText().insertString(cursor, shown, True)
        _cite_over(doc, cursor, citation.data, FIELD)
        turned["citations"] += 1
    section = bibliography_section(doc)
    if section is not None and _is_section(section):
        entries = _section_entries(section)
        anchor = section.getAnchor()
        text = anchor.getText()
        cursor = text.createTextCursorByRange(anchor)
        text.removeTextContent(section)
        cursor.setString("")
        cursor.collapseToStart()
        _make_field(doc, cursor, fields.bibliography_field_code(),
                    writer=lambda result: _write_entries(result, entries))
        turned["bibliography"] = True
    return turned


# The library

def carried_items(doc):
    """The first record the document carries for each key: [{"id", "csl"}]."""
    items = []
    seen = set()
    for citation in citations(doc):
        for key in citation.keys:
            if key in seen or key not in citation.records:
                continue
            seen.add(key)
            items.append({"id": key, "csl": _without_id(citation.records[key])})
    return items


def add_missing(doc, service):
    """Links the carried works the library holds under other ids and adds the
    ones it lacks; the citations are rewritten to point at the library."""
    result = {"added": [], "restored": [], "refused": [], "linked": []}
    items = carried_items(doc)
    if not items:
        return result
    links = {}
    wanted = []
    standing = {}
    for work in service.standing(items):
        if isinstance(work, dict) and isinstance(work.get("id"), str):
            standing.setdefault(work["id"], work)
    for item in items:
        work = standing.get(item["id"], {})
        library_id = work.get("libraryId")
        # A library id too: a work deleted for good and imported again has a
        # new id, and its old one can never be added back.
        if work.get("standing") == "same" and isinstance(library_id, str) and library_id:
            links[item["id"]] = library_id
        elif work.get("standing") in ("missing", "deleted"):
            wanted.append(item)
    minted_from = set()
    if wanted:
        answer = service.add(wanted)
        for name in ("added", "restored", "refused"):
            result[name] = _list_of(answer, name)
        result["minted"] = _list_of(answer, "minted")
        for pair in result["minted"]:
            if isinstance(pair, dict) and isinstance(pair.get("from"), str) and pair.get("id"):
                links[pair["from"]] = pair["id"]
                minted_from.add(pair["from"])
    if links:
        for citation in citations(doc):
            data = citation.data
            for key in citation.keys:
                if key in links:
                    data = fields.link_item(data, key, links[key])
            if data is not citation.data:
                replace_citation(doc, citation, citation.text, data)
    result["linked"] = [key for key in links if key not in minted_from]
    return result
