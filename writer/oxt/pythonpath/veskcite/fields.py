"""The citation format shared with Zotero and Mendeley, byte for byte.

Pure functions on texts and JSON values: building citation objects, reference
mark names, Word field codes and the document preferences, and reading them
back. Nothing here touches the office, so all of it runs without LibreOffice.
Reading never raises: whatever does not match is simply not a citation.
"""

import json
import math
import random

ITEM_PREFIX = "ZOTERO_ITEM CSL_CITATION "
BIBL_PREFIX = "ZOTERO_BIBL "
BIBL_MARK = " CSL_BIBLIOGRAPHY"
WORD_ITEM = "ADDIN " + ITEM_PREFIX
WORD_BIBL = "ADDIN " + BIBL_PREFIX
FIELD_TYPE = "vnd.oasis.opendocument.field.UNHANDLED"
FIELD_CODE_PARAM = "vnd.oasis.opendocument.field.code"
PREF_PROPERTY = "ZOTERO_PREF_"
PREF_CHUNK = 255

# Documents already written hold these addresses and other programs match them
# as text, so none of them may ever change. SCHEMA and STYLE_BASE are the values
# Zotero writes; URI_BASE is ours.
SCHEMA = "https://github.com/citation-style-language/schema/raw/master/csl-citation.json"
URI_BASE = "http://www.veskoffice.org/veskcite/items/"
STYLE_BASE = "http://www.zotero.org/styles/"

FIELD_TYPE_MARKS = "ReferenceMark"
FIELD_TYPE_FIELDS = "Field"

# The CSL locator labels with the names the dialogs show, in the dialog's
# order; the first is the default.
LOCATOR_LABELS = (
    ("page", "Page"),
    ("chapter", "Chapter"),
    ("section", "Section"),
    ("paragraph", "Paragraph"),
    ("figure", "Figure"),
    ("table", "Table"),
    ("line", "Line"),
    ("note", "Note"),
    ("volume", "Volume"),
    ("part", "Part"),
    ("book", "Book"),
    ("column", "Column"),
    ("folio", "Folio"),
    ("issue", "Issue"),
    ("opus", "Opus"),
    ("sub-verbo", "Sub verbo"),
    ("verse", "Verse"),
)
DEFAULT_LABEL = "page"
_LABELS = frozenset(label for label, _ in LOCATOR_LABELS)

_TAIL_ALPHABET = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
_ULID_ALPHABET = frozenset("0123456789ABCDEFGHJKMNPQRSTVWXYZ")
_BIBLIOGRAPHY_LISTS = ("uncited", "omitted", "custom")
_random = random.SystemRandom()


# Writing

def random_suffix():
    """"RND" and 10 letters or digits; keeps two marks from sharing a name."""
    return "RND" + "".join(_random.choice(_TAIL_ALPHABET) for _ in range(10))


def new_citation_id():
    return random_suffix()[3:]


def new_session_id():
    return random_suffix()[3:11]


def to_json(value):
    """The compact form every citation object and bibliography datum takes."""
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"), allow_nan=False)


def citation(items, formatted, citation_id=None, note_index=0):
    """A citation object. Each item is (work id, CSL record) or (work id, CSL
    record, locator, label, prefix, suffix)."""
    return {
        "citationID": citation_id if citation_id else new_citation_id(),
        "properties": {
            "formattedCitation": formatted,
            "plainCitation": formatted,
            "noteIndex": note_index,
        },
        "citationItems": [_citation_item(*item) for item in items],
        "schema": SCHEMA,
    }


def _citation_item(work_id, record, locator=None, label=None, prefix=None, suffix=None):
    item = {
        "id": work_id,
        "uris": [URI_BASE + work_id],
        "itemData": _with_id(record, work_id),
    }
    locator = _trimmed(locator)
    if locator:
        item["locator"] = locator
        item["label"] = label if label else DEFAULT_LABEL
    prefix = _trimmed(prefix)
    if prefix:
        item["prefix"] = prefix
    suffix = _trimmed(suffix)
    if suffix:
        item["suffix"] = suffix
    return item


def _trimmed(value):
    if value is None:
        return ""
    return str(value).strip()


def _with_id(record, work_id):
    # A dict keeps the place of a key it already has and puts a new one last,
    # which is where Zotero's readers expect each.
    copy = dict(record) if isinstance(record, dict) else {}
    copy["id"] = work_id
    return copy


def mark_name(citation_object):
    return ITEM_PREFIX + to_json(citation_object) + " " + random_suffix()


def field_code(citation_object):
    return WORD_ITEM + to_json(citation_object)


def _bibliography_data(uncited=None, omitted=None):
    return to_json({"uncited": list(uncited or []), "omitted": list(omitted or []), "custom": []})


def bibliography_name(uncited=None, omitted=None):
    return BIBL_PREFIX + _bibliography_data(uncited, omitted) + BIBL_MARK + " " + random_suffix()


def bibliography_field_code():
    return WORD_BIBL + _bibliography_data() + BIBL_MARK


def with_formatted(citation_object, text):
    """A copy whose formattedCitation and plainCitation are `text`."""
    copy = dict(citation_object)
    properties = copy.get("properties")
    properties = dict(properties) if isinstance(properties, dict) else {}
    properties["formattedCitation"] = text
    properties["plainCitation"] = text
    copy["properties"] = properties
    return copy


def link_item(citation_object, key, library_id):
    """A copy in which every item keyed `key` points at the library's work,
    keeping the URIs other programs gave it so their users can still refresh."""
    ours = URI_BASE + library_id
    copy = dict(citation_object)
    items = []
    for item in _items(citation_object):
        if item_key(item) == key:
            item = dict(item)
            uris = item.get("uris")
            others = [uri for uri in uris if uri != ours] if isinstance(uris, list) else []
            item["uris"] = [ours] + others
            item["id"] = library_id
            if isinstance(item.get("itemData"), dict):
                item["itemData"] = _with_id(item["itemData"], library_id)
        items.append(item)
    copy["citationItems"] = items
    return copy


def with_records(citation_object, records):
    """A copy in which every item whose key `records` holds (key -> CSL record)
    carries that record, its id the key; the object itself when none differs."""
    items = []
    changed = False
    for item in _items(citation_object):
        key = item_key(item)
        if key in records:
            record = _with_id(records[key], key)
            if item.get("itemData") != record:
                item = dict(item)
                item["itemData"] = record
                changed = True
        items.append(item)
    if not changed:
        return citation_object
    copy = dict(citation_object)
    copy["citationItems"] = items
    return copy


def style_url(style):
    return STYLE_BASE + style


def _attribute(value):
    return value.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")


def prefs_xml(style, field_type, session=None):
    """The document preferences that name the style, as Zotero writes them."""
    if session is None:
        session = new_session_id()
    return "".join((
        '<data data-version="3"><session id="',
        _attribute(session),
        '"/>',
        '<style id="',
        _attribute(style_url(style)),
        '" hasBibliography="1" bibliographyStyleHasBeenSet="0"/>',
        '<prefs><pref name="fieldType" value="',
        _attribute(field_type),
        '"/></prefs></data>',
    ))


def prefs_chunks(xml):
    """Property name to piece: ZOTERO_PREF_1, ZOTERO_PREF_2, ... of 255 characters."""
    chunks = {}
    for number, start in enumerate(range(0, len(xml), PREF_CHUNK), 1):
        chunks[PREF_PROPERTY + str(number)] = xml[start:start + PREF_CHUNK]
    return chunks


# Reading

def _reject_constant(name):
    raise ValueError("not JSON: " + name)


def _finite_float(text):
    value = float(text)
    if math.isinf(value):
        # Written back it would no longer be JSON.
        raise ValueError("number out of range: " + text)
    return value


def _read_json(text):
    return json.loads(text, parse_constant=_reject_constant, parse_float=_finite_float)


def _citation_object(text):
    value = _read_json(text)
    if isinstance(value, dict) and isinstance(value.get("citationItems"), list):
        return value
    return None


def is_citation_name(name):
    return isinstance(name, str) and name.startswith(ITEM_PREFIX)


def parse_mark_name(name):
    """The citation object a reference mark's name holds, or None."""
    try:
        if not is_citation_name(name):
            return None
        rest = name[len(ITEM_PREFIX):]
        tail = rest.rfind(" RND")
        if tail >= 0:
            rest = rest[:tail]
        return _citation_object(rest)
    except Exception:  # deep nesting raises RecursionError, not ValueError
        return None


def parse_field_code(code):
    """The citation object a Word field's code holds, or None."""
    try:
        if not isinstance(code, str):
            return None
        code = code.strip()
        head = WORD_ITEM.rstrip(" ")
        if not code.startswith(head):
            return None
        return _citation_object(code[len(head):].strip())
    except Exception:
        return None


def is_bibliography_name(name):
    return isinstance(name, str) and name.startswith(BIBL_PREFIX) and BIBL_MARK in name


def is_bibliography_field_code(code):
    if not isinstance(code, str):
        return False
    code = code.strip()
    return code.startswith(WORD_BIBL.rstrip(" ")) and BIBL_MARK.lstrip(" ") in code


def _items(citation_object):
    items = citation_object.get("citationItems") if isinstance(citation_object, dict) else None
    return items if isinstance(items, list) else []


def _uris(item):
    uris = item.get("uris")
    return [uri for uri in uris if isinstance(uri, str)] if isinstance(uris, list) else []


def _as_text(value):
    """A text as it is, a number as JSON writes it, anything else None."""
    if isinstance(value, str):
        return value
    if isinstance(value, bool) or value is None:
        return None
    if isinstance(value, (int, float)):
        return to_json(value)
    return None


def item_key(item):
    """The key an item is rendered and matched under: the library id of our
    URI, else its first URI, else its id as text, else ""."""
    try:
        if not isinstance(item, dict):
            return ""
        uris = _uris(item)
        for uri in uris:
            if uri.startswith(URI_BASE):
                return uri[len(URI_BASE):]
        if uris:
            return uris[0]
        work_id = item.get("id")
        if work_id is None:
            return ""
        text = _as_text(work_id)
        return text if text is not None else to_json(work_id)
    except Exception:
        return ""


def is_library_id(key):
    # Character by character and ASCII only: "ﬆ".upper() is "ST" and "ſ".upper() is "S".
    return (isinstance(key, str) and len(key) == 26
            and all(c.isascii() and c.upper() in _ULID_ALPHABET for c in key))


def is_veskcite_item(item):
    return isinstance(item, dict) and any(uri.startswith(URI_BASE) for uri in _uris(item))


def keys_and_records(citation_object):
    """The items' keys in order (empty ones skipped) and key -> itemData."""
    keys = []
    records = {}
    for item in _items(citation_object):
        key = item_key(item)
        if not key:
            continue
        keys.append(key)
        if isinstance(item.get("itemData"), dict):
            records[key] = item["itemData"]
    return keys, records


def _locator(item):
    text = _as_text(item.get("locator"))
    return text if text else None


def _label(item):
    label = item.get("label")
    return label if isinstance(label, str) and label else DEFAULT_LABEL


def _affix(item, name):
    value = item.get(name)
    return value if isinstance(value, str) else ""


def render_group(citation_object):
    """The citation as the render request takes it: a bare key, or an object
    ending in "id" for an item with a locator or words around it."""
    group = []
    for item in _items(citation_object):
        key = item_key(item)
        if not key:
            continue
        cited = {}
        locator = _locator(item)
        if locator is not None:
            cited["locator"] = locator
            cited["label"] = _label(item)
        for name in ("prefix", "suffix"):
            affix = _affix(item, name)
            if affix.strip():
                cited[name] = affix
        if cited:
            cited["id"] = key
            group.append(cited)
        else:
            group.append(key)
    return group


def _only_item(citation_object):
    items = _items(citation_object)
    if len(items) == 1 and isinstance(items[0], dict):
        return items[0]
    return None


def locator_of(citation_object):
    item = _only_item(citation_object)
    locator = _locator(item) if item is not None else None
    return locator if locator is not None else ""


def label_of(citation_object):
    item = _only_item(citation_object)
    label = item.get("label") if item is not None else None
    if isinstance(label, str) and label in _LABELS:
        return label
    return DEFAULT_LABEL


def affixes_of(citation_object):
    item = _only_item(citation_object)
    if item is None:
        return "", ""
    return _affix(item, "prefix"), _affix(item, "suffix")


def details_of(citation_object, key):
    """Locator (None when absent), label, prefix and suffix of the first item
    keyed `key`."""
    for item in _items(citation_object):
        if isinstance(item, dict) and item_key(item) == key:
            return _locator(item), _label(item), _affix(item, "prefix"), _affix(item, "suffix")
    return None, DEFAULT_LABEL, "", ""


def prefs_from_chunks(properties):
    """ZOTERO_PREF_1, ZOTERO_PREF_2, ... joined, up to the first missing one."""
    pieces = []
    number = 1
    while True:
        piece = properties.get(PREF_PROPERTY + str(number))
        if not isinstance(piece, str):
            return "".join(pieces)
        pieces.append(piece)
        number += 1


def style_from_prefs(xml):
    """The style id the preferences name, or None."""
    if not isinstance(xml, str):
        return None
    opening = '<style id="'
    start = xml.find(opening)
    if start < 0:
        return None
    start += len(opening)
    end = xml.find('"', start)
    if end < 0:
        return None
    address = xml[start:end].replace("&quot;", '"').replace("&lt;", "<").replace("&amp;", "&")
    return style_id(address)


def style_id(address):
    """The last path segment of a style address; "" for none."""
    if not address:
        return ""
    return address.rstrip("/").rsplit("/", 1)[-1]
