import unittest

from veskcite import richtext
from veskcite.richtext import Run


def plain(text):
    return Run(text, False, False, None)


class RunsTest(unittest.TestCase):
    def test_runs(self):
        cases = [
            ("Smith, <i>Nature</i> 12", [plain("Smith, "), Run("Nature", True, False, None),
                                        plain(" 12")]),
            ("<em>a</em><i>b</i>", [Run("ab", True, False, None)]),
            ("<b>x<i>y</i></b>", [Run("x", False, True, None), Run("y", True, True, None)]),
            ('<span style="Font-Style : Italic">x</span><strong>y</strong>',
             [Run("x", True, False, None), Run("y", False, True, None)]),
            ('<span style="font-weight: bold;">x</span>', [Run("x", False, True, None)]),
            # A property is on when any open entry turns it on.
            ('<i>a<span style="font-style:normal">b</span></i>', [Run("ab", True, False, None)]),
            ("R&amp;D &lt;3 &#8220;q&#x201D; caf&eacute;", [plain("R&D <3 \u201cq\u201d caf\u00e9")]),
            ('<div class="csl-entry"><div class="csl-left-margin">[1]</div>'
             '<div class="csl-right-inline">Smith</div></div>', [plain("[1]\tSmith")]),
            ('<div class="csl-left-margin"><i>[2]</i></div>x',
             [Run("[2]", True, False, None), plain("\tx")]),
            # End tags pop the last entry whatever their name.
            ("<i>a</b>b", [Run("a", True, False, None), plain("b")]),
            ("</i>a", [plain("a")]),
            ("<i>a<br>b</i>c", [Run("ab", True, False, None), plain("c")]),
            ("", []),
            (None, []),
        ]
        for markup, expected in cases:
            with self.subTest(markup=markup):
                self.assertEqual(richtext.runs(markup), expected)

    def test_only_web_addresses_become_links(self):
        cases = [
            ('<a href="https://doi.org/10.1/x">doi</a>', "https://doi.org/10.1/x"),
            ('<a href=" HTTP://example.org/ ">doi</a>', "HTTP://example.org/"),
            ('<a href="javascript:alert(1)">doi</a>', None),
            ('<a href="macro:///Standard.Module1.Main">doi</a>', None),
            ('<a href="vnd.sun.star.script:Library.Module.Main?language=Basic">doi</a>', None),
            ('<a href="file:///etc/passwd">doi</a>', None),
            ('<a href="httpx://example.org">doi</a>', None),
            ("<a>doi</a>", None),
        ]
        for markup, link in cases:
            with self.subTest(markup=markup):
                self.assertEqual(richtext.runs(markup), [Run("doi", False, False, link)])

    def test_innermost_link_wins(self):
        markup = ('<a href="https://a.org">x<a href="https://b.org">y</a>'
                  '<a href="macro:z">z</a></a>')
        self.assertEqual(richtext.runs(markup), [
            Run("x", False, False, "https://a.org"),
            Run("y", False, False, "https://b.org"),
            Run("z", False, False, "https://a.org"),
        ])

    def test_plain(self):
        self.assertEqual(richtext.plain('<div class="csl-left-margin">1.</div><i>A</i> &amp; B'),
                         "1.\tA & B")


if __name__ == "__main__":
    unittest.main()
