"""The texts the extension shows: dialogs, notes and messages."""

import json

from veskcite import fields

TITLE = "VeskCite"

INSERT_TITLE = "Insert Citation"
EDIT_TITLE = "Edit Citation"
SEARCH_LABEL = "Search your VeskCite library by author, year, title or journal"
SEARCH = "Search"
INSERT = "Insert"
UPDATE = "Update"
CANCEL = "Cancel"
CHOOSE_FIRST = "Choose a work in the list first."

STYLE_TITLE = "Citation Style"
STYLE_LABEL = "Use this style for citations and the bibliography:"
USE = "Use"

EDIT_CITATION_ITEM = "Edit Citation\u2026"

bibliography_exists = "This document already has a bibliography. It has been brought up to date."
turned_into_fields = (
    "A Word document cannot keep Writer's citation marks, so VeskCite turned this document's "
    "citations and bibliography into Word fields and saved it again. Word and Writer can both "
    "refresh them.")


def count(n, singular, plural):
    return "%d %s" % (n, singular if n == 1 else plural)


def _number(value):
    """A count given as a number or as the list it counts."""
    if isinstance(value, (list, tuple, set, frozenset, dict)):
        return len(value)
    return int(value or 0)


def row(work):
    """One work in the Insert Citation list."""
    # "n.d." brings its own full stop.
    year = "%s." % work["year"] if work.get("year") else "n.d."
    parts = [
        "%s %s" % (work.get("author") or "No author", year),
        _with_full_stop(work.get("title") or "Untitled"),
    ]
    if work.get("container"):
        parts.append(_with_full_stop(work["container"]))
    return "  ".join(parts)


def _with_full_stop(text):
    # An abbreviation ("J. Organomet. Chem.") brings its own.
    return text if text.endswith(".") else text + "."


def more_chosen(hidden):
    return "%d more chosen, not in this list." % hidden if hidden else ""


def works_listed(n, editing, hidden):
    if not n and not hidden:
        return "Your VeskCite library is empty. Import references in VeskCite first."
    text = count(n, "work", "works") + ". Choose one or more, then " + (
        "Update." if editing else "Insert.")
    if hidden:
        text += " " + more_chosen(hidden)
    return text


def no_match(query, hidden):
    return ("No works match \u201c" + query + "\u201d. " + more_chosen(hidden)).strip()


def locator_hint(chosen):
    """The note beside the locator boxes, for `chosen` rows chosen."""
    if chosen > 1:
        return "a locator needs a citation of one work"
    return "for a citation of one work"


def affix_hint(chosen):
    if chosen > 1:
        return "words need a citation of one work"
    return "words before and after, for a citation of one work"


def missing(n):
    if not n:
        return ""
    one = n == 1
    return (count(n, "cited work is", "cited works are")
            + " not in your VeskCite library, so "
            + ("it is shown" if one else "they are shown")
            + " from the reference the citation carries. To keep "
            + ("it" if one else "them")
            + ", choose VeskCite > Add This Document's References to My Library.")


def refreshed(result):
    kept = _number(result.get("kept"))
    updated = max(_number(result.get("citations")) - kept, 0)
    sentences = []
    if updated or not kept:
        sentences.append(count(updated, "citation", "citations") + " refreshed.")
    if kept:
        sentences.append(
            count(kept, "citation you edited by hand was", "citations you edited by hand were")
            + " left as you wrote " + ("it." if kept == 1 else "them."))
    return " ".join(sentences)


def _refusal(refused):
    if isinstance(refused, dict):
        reason = refused.get("reason")
        if isinstance(reason, str) and reason:
            return reason
    if isinstance(refused, str):
        return refused
    try:
        return json.dumps(refused, ensure_ascii=False)
    except Exception:
        return str(refused)


def added(result):
    """What Add This Document's References did, one line each."""
    lines = []
    n = _number(result.get("added"))
    if n:
        lines.append(count(n, "reference", "references") + " added to your VeskCite library.")
    restored = _number(result.get("restored"))
    if restored:
        lines.append(count(restored, "reference was", "references were")
                     + " in your library's Trash and "
                     + ("has" if restored == 1 else "have") + " been put back.")
    linked = result.get("linked")
    # A library id that is linked again names a work deleted for good and
    # imported anew, not one from another program.
    relinked = (len([key for key in linked if fields.is_library_id(key)])
                if isinstance(linked, list) else 0)
    foreign = _number(linked) - relinked
    if foreign:
        lines.append(count(foreign, "reference from Zotero or Mendeley was",
                           "references from Zotero or Mendeley were")
                     + " already in your library, and the citations now point at "
                     + ("it." if foreign == 1 else "them."))
    if relinked:
        lines.append(count(relinked, "reference was", "references were")
                     + " in your library under another id, and the citations now point at "
                     + ("it." if relinked == 1 else "them."))
    refused = result.get("refused") or []
    if not (n or restored or foreign or relinked or refused):
        lines.append("Your VeskCite library already holds every work this document cites.")
    for refusal in refused:
        lines.append("Not added: " + _refusal(refusal))
    return "\n".join(lines)


def keep_edit_question(text):
    return ("You changed the citation \u201c" + text + "\u201d by hand.\n\n"
            "Keep your change? VeskCite will then leave this citation as you wrote it until you "
            "edit it with Insert Citation. Choose No to replace it with the style's text.")
