import unittest

from veskcite import words


class WordsTest(unittest.TestCase):
    def test_row(self):
        cases = [
            ({"author": "Smith and Jones", "year": "2001", "title": "On cafés",
              "container": "Nature"}, "Smith and Jones 2001.  On cafés.  Nature."),
            ({"author": "", "year": "", "title": "", "container": ""}, "No author n.d.  Untitled."),
            ({}, "No author n.d.  Untitled."),
            ({"author": "Ng", "year": "1999", "title": "Pd catalysis in water.",
              "container": "J. Organomet. Chem."},
             "Ng 1999.  Pd catalysis in water.  J. Organomet. Chem."),
        ]
        for work, text in cases:
            with self.subTest(work=work):
                self.assertEqual(words.row(work), text)

    def test_works_listed(self):
        cases = [
            ((0, False, 0), "Your VeskCite library is empty. Import references in VeskCite first."),
            ((1, False, 0), "1 work. Choose one or more, then Insert."),
            ((3, True, 0), "3 works. Choose one or more, then Update."),
            ((0, False, 2), "0 works. Choose one or more, then Insert. 2 more chosen, not in this list."),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                self.assertEqual(words.works_listed(*args), text)

    def test_no_match(self):
        self.assertEqual(words.no_match("zebra", 2),
                         "No works match \u201czebra\u201d. 2 more chosen, not in this list.")
        self.assertEqual(words.no_match("zebra", 0), "No works match \u201czebra\u201d.")

    def test_hints_follow_the_number_chosen(self):
        self.assertEqual(words.locator_hint(1), "for a citation of one work")
        self.assertEqual(words.locator_hint(2), "a locator needs a citation of one work")
        self.assertEqual(words.affix_hint(0), "words before and after, for a citation of one work")
        self.assertEqual(words.affix_hint(3), "words need a citation of one work")

    def test_missing_plurals(self):
        self.assertEqual(words.missing(0), "")
        self.assertEqual(
            words.missing(1),
            "1 cited work is not in your VeskCite library, so it is shown from the reference the "
            "citation carries. To keep it, choose VeskCite > Add This Document's References to My "
            "Library.")
        self.assertEqual(
            words.missing(3),
            "3 cited works are not in your VeskCite library, so they are shown from the reference "
            "the citation carries. To keep them, choose VeskCite > Add This Document's References "
            "to My Library.")

    def test_refreshed(self):
        cases = [
            ({"citations": 5, "kept": 1},
             "4 citations refreshed. 1 citation you edited by hand was left as you wrote it."),
            ({"citations": 1, "kept": 0}, "1 citation refreshed."),
            ({"citations": 0, "kept": 0}, "0 citations refreshed."),
            ({"citations": 2, "kept": 2},
             "2 citations you edited by hand were left as you wrote them."),
            ({"citations": 1, "kept": 3},
             "3 citations you edited by hand were left as you wrote them."),
        ]
        for result, text in cases:
            with self.subTest(result=result):
                self.assertEqual(words.refreshed(result), text)

    def test_added(self):
        cases = [
            ({"added": [], "restored": [], "linked": [], "refused": []},
             "Your VeskCite library already holds every work this document cites."),
            ({"added": ["a"], "restored": ["b", "c"], "linked": ["d"], "refused": []},
             "1 reference added to your VeskCite library.\n"
             "2 references were in your library's Trash and have been put back.\n"
             "1 reference from Zotero or Mendeley was already in your library, and the citations "
             "now point at it."),
            ({"added": 2, "restored": 1, "linked": 2},
             "2 references added to your VeskCite library.\n"
             "1 reference was in your library's Trash and has been put back.\n"
             "2 references from Zotero or Mendeley were already in your library, and the "
             "citations now point at them."),
            ({"added": [], "refused": [{"id": "x:y", "reason": "its id cannot be a library id"},
                                       {"id": "z"}, "plain"]},
             "Not added: its id cannot be a library id\n"
             'Not added: {"id": "z"}\n'
             "Not added: plain"),
            # A work deleted for good and imported again is linked by its old library id.
            ({"added": [], "restored": [], "refused": [],
              "linked": ["01HZX3K4QJ8V6W2T9YB7N5M0RA", "http://zotero.org/users/1/items/A"]},
             "1 reference from Zotero or Mendeley was already in your library, and the citations "
             "now point at it.\n"
             "1 reference was in your library under another id, and the citations now point at "
             "it."),
        ]
        for result, text in cases:
            with self.subTest(result=result):
                self.assertEqual(words.added(result), text)

    def test_keep_edit_question(self):
        self.assertEqual(
            words.keep_edit_question("(Smith 2001)"),
            "You changed the citation \u201c(Smith 2001)\u201d by hand.\n\nKeep your change? "
            "VeskCite will then leave this citation as you wrote it until you edit it with Insert "
            "Citation. Choose No to replace it with the style's text.")


if __name__ == "__main__":
    unittest.main()
