"""The service's HTML as styled runs of text for Writer."""

import collections
import html
import html.parser
import re

Run = collections.namedtuple("Run", "text italic bold link")

_PLAIN = (False, False, None)
# Elements that never have an end tag, so an entry pushed for one would be
# popped by its parent's end tag instead.
_VOID = frozenset(("area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
                   "source", "track", "wbr"))


class _Entry(object):
    __slots__ = ("italic", "bold", "link", "label")

    def __init__(self, italic=False, bold=False, link=None, label=False):
        self.italic = italic
        self.bold = bold
        self.link = link
        self.label = label


def web_address(href):
    """`href` when it is an http or https address, else None. Other schemes
    (vnd.sun.star.script:, macro:, file:) would run or open something when
    clicked, and the records behind the HTML may come from anyone's document."""
    if not isinstance(href, str):
        return None
    href = href.strip()
    lowered = href.lower()
    if lowered.startswith("http://") or lowered.startswith("https://"):
        return href
    return None


class _Reader(html.parser.HTMLParser):
    def __init__(self):
        html.parser.HTMLParser.__init__(self, convert_charrefs=True)
        self.stack = []
        self.pieces = []

    def handle_starttag(self, tag, attrs):
        if tag in _VOID:
            return
        attributes = {}
        for name, value in attrs:
            attributes[name] = value or ""
        style = re.sub(r"\s", "", attributes.get("style", "")).lower()
        entry = _Entry(
            italic=tag in ("i", "em") or "font-style:italic" in style,
            bold=tag in ("b", "strong") or "font-weight:bold" in style,
            link=web_address(attributes.get("href")) if tag == "a" else None,
            label="csl-left-margin" in attributes.get("class", ""))
        self.stack.append(entry)

    def handle_endtag(self, tag):
        # Pops the last entry whatever the tag's name.
        if tag in _VOID or not self.stack:
            return
        entry = self.stack.pop()
        if entry.label:
            # Lines a numeric style's "[1]" up under the hanging indent.
            self.pieces.append(("\t",) + _PLAIN)

    def handle_data(self, data):
        if not data:
            return
        link = None
        for entry in reversed(self.stack):
            if entry.link is not None:
                link = entry.link
                break
        self.pieces.append((data,
                            any(entry.italic for entry in self.stack),
                            any(entry.bold for entry in self.stack),
                            link))


def _merged(pieces):
    runs = []
    for text, italic, bold, link in pieces:
        if runs and runs[-1][1:] == (italic, bold, link):
            runs[-1] = Run(runs[-1].text + text, italic, bold, link)
        else:
            runs.append(Run(text, italic, bold, link))
    return runs


def runs(markup):
    """The runs of `markup`: each piece of text with its italics, bold and link;
    adjacent runs that look the same are one."""
    if not markup:
        return []
    reader = _Reader()
    try:
        reader.feed(markup)
        reader.close()
    except Exception:
        # The parser gives up on a few malformed declarations; the text stays.
        return _merged([(html.unescape(re.sub(r"<[^>]*>", "", markup)),) + _PLAIN])
    return _merged(reader.pieces)


def plain(markup):
    return "".join(run.text for run in runs(markup))
