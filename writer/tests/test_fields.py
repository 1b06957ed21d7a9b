import re
import unittest

from veskcite import fields

LIBRARY_ID = "01HZX3K4QJ8V6W2T9YB7N5M0RC"
ZOTERO_URI = "http://zotero.org/users/12345/items/ABCD2345"
OURS = fields.URI_BASE + LIBRARY_ID


def smith():
    return {"type": "article-journal", "title": "On caf\u00e9s", "author": [{"family": "Smith"}]}


def zotero_citation():
    """A citation as Zotero writes it, with keys of its own."""
    return {
        "citationID": "a1b2c3d4e5",
        "properties": {"formattedCitation": "(Smith, 2001)", "plainCitation": "(Smith, 2001)",
                       "noteIndex": 0},
        "citationItems": [{
            "id": 7,
            "uris": [ZOTERO_URI],
            "itemData": {"id": 7, "type": "book", "title": "Old"},
            "locator": "12",
            "label": "page",
        }],
        "schema": fields.SCHEMA,
    }


class CitationObjectTest(unittest.TestCase):
    def test_keys_come_in_zoteros_order(self):
        citation = fields.citation([(LIBRARY_ID, smith())], "(Smith)", "ABCDEFGHIJ")
        self.assertEqual(list(citation), ["citationID", "properties", "citationItems", "schema"])
        self.assertEqual(citation["properties"],
                         {"formattedCitation": "(Smith)", "plainCitation": "(Smith)",
                          "noteIndex": 0})
        self.assertEqual(citation["citationID"], "ABCDEFGHIJ")
        item = citation["citationItems"][0]
        self.assertEqual(list(item), ["id", "uris", "itemData"])
        self.assertEqual(item["uris"], [OURS])

    def test_a_new_citation_gets_ten_random_letters_or_digits(self):
        first = fields.citation([], "")["citationID"]
        self.assertRegex(first, r"^[A-Za-z0-9]{10}$")
        self.assertNotEqual(first, fields.citation([], "")["citationID"])

    def test_record_id_is_the_library_id_in_place_or_last(self):
        appended = fields.citation([(LIBRARY_ID, smith())], "")["citationItems"][0]["itemData"]
        self.assertEqual(list(appended)[-1], "id")
        self.assertEqual(appended["id"], LIBRARY_ID)
        record = {"id": "other", "title": "T"}
        kept = fields.citation([(LIBRARY_ID, record)], "")["citationItems"][0]["itemData"]
        self.assertEqual(list(kept), ["id", "title"])
        self.assertEqual(kept["id"], LIBRARY_ID)
        self.assertEqual(record["id"], "other", "the caller's record is not changed")

    def test_locator_label_and_words_are_written_only_when_given(self):
        cases = [
            # locator, label, prefix, suffix -> members after itemData
            (("12", None, None, None), {"locator": "12", "label": "page"}),
            ((12, "", "", ""), {"locator": "12", "label": "page"}),
            ((" 3-4 ", "chapter", None, None), {"locator": "3-4", "label": "chapter"}),
            (("   ", "chapter", None, None), {}),
            ((None, "chapter", "see ", " "), {"prefix": "see"}),
            (("", None, "", ", emphasis added"), {"suffix": ", emphasis added"}),
        ]
        for details, expected in cases:
            with self.subTest(details=details):
                item = fields.citation([(LIBRARY_ID, smith()) + details], "")["citationItems"][0]
                extra = {k: v for k, v in item.items() if k not in ("id", "uris", "itemData")}
                self.assertEqual(extra, expected)
                self.assertEqual(list(extra), list(expected))


class NamesAndCodesTest(unittest.TestCase):
    def test_compact_json_escapes_only_what_json_must(self):
        value = {"a": "caf\u00e9 \u201cq\u201d / \\ \" \n\t\x01\x7f", "n": [1, 1.0, 0.1, -2, 1e21]}
        self.assertEqual(
            fields.to_json(value),
            '{"a":"caf\u00e9 \u201cq\u201d / \\\\ \\" \\n\\t\\u0001\x7f","n":[1,1.0,0.1,-2,1e+21]}')

    def test_mark_name_is_prefix_json_and_a_random_tail(self):
        citation = fields.citation([(LIBRARY_ID, smith())], "(Smith)")
        name = fields.mark_name(citation)
        self.assertRegex(name, r'^ZOTERO_ITEM CSL_CITATION \{"citationID":"[A-Za-z0-9]{10}".*'
                               r' RND[A-Za-z0-9]{10}$')
        self.assertEqual(name[len(fields.ITEM_PREFIX):-14], fields.to_json(citation))
        self.assertNotEqual(name, fields.mark_name(citation))

    def test_field_code_has_no_tail(self):
        citation = fields.citation([(LIBRARY_ID, smith())], "")
        self.assertEqual(fields.field_code(citation),
                         "ADDIN ZOTERO_ITEM CSL_CITATION " + fields.to_json(citation))

    def test_bibliography_name_and_code(self):
        data = '{"uncited":[],"omitted":[],"custom":[]}'
        self.assertEqual(len(data), 39)
        self.assertRegex(fields.bibliography_name(),
                         "^" + re.escape("ZOTERO_BIBL " + data + " CSL_BIBLIOGRAPHY") +
                         " RND[A-Za-z0-9]{10}$")
        self.assertEqual(fields.bibliography_field_code(),
                         "ADDIN ZOTERO_BIBL " + data + " CSL_BIBLIOGRAPHY")

    def test_round_trips_keep_every_byte(self):
        citations = [
            fields.citation([(LIBRARY_ID, smith(), "12", "page", "see", ""),
                             ("01HZX3K4QJ8V6W2T9YB7N5M0RD", {"issued": {"date-parts": [[2001.0]]}})],
                            "(Smith, 2001; Jones)"),
            zotero_citation(),
        ]
        for citation in citations:
            with self.subTest(citation=citation["citationID"]):
                text = fields.to_json(citation)
                from_mark = fields.parse_mark_name(fields.mark_name(citation))
                from_field = fields.parse_field_code(fields.field_code(citation))
                self.assertEqual(fields.to_json(from_mark), text)
                self.assertEqual(fields.to_json(from_field), text)

    def test_parse_mark_name(self):
        good = fields.to_json(zotero_citation())
        cases = [
            ("ZOTERO_ITEM CSL_CITATION " + good + " RNDabcdeFGHIJ", True),
            ("ZOTERO_ITEM CSL_CITATION " + good, True),  # no tail
            ("ZOTERO_ITEM CSL_CITATION " + good + " RNDshort", True),
            ("ZOTERO_ITEM CSL_CITATION" + good + " RNDabcdeFGHIJ", False),  # prefix lacks its blank
            ("ZOTERO_ITEM CSL_CITATION " + good[:-1] + " RNDabcdeFGHIJ", False),  # broken JSON
            ("ZOTERO_ITEM CSL_CITATION " + good + " junk RNDabcdeFGHIJ", False),
            ("ZOTERO_ITEM CSL_CITATION [1] RNDabcdeFGHIJ", False),
            ('ZOTERO_ITEM CSL_CITATION {"citationID":"x"} RNDabcdeFGHIJ', False),
            ('ZOTERO_ITEM CSL_CITATION {"citationItems":{}} RNDabcdeFGHIJ', False),
            ('ZOTERO_ITEM CSL_CITATION {"citationItems":[],"n":NaN}', False),
            ('ZOTERO_ITEM CSL_CITATION {"citationItems":[],"n":1e400}', False),
            ("ZOTERO_ITEM CSL_CITATION " + "[" * 100000 + "]" * 100000, False),
            ('ZOTERO_ITEM CSL_CITATION {"citationItems":' + "[" * 100000, False),
            ("ZOTERO_BIBL {} CSL_BIBLIOGRAPHY RNDabcdeFGHIJ", False),
            ("", False),
            (None, False),
            (42, False),
        ]
        for name, parses in cases:
            with self.subTest(name=name if not isinstance(name, str) else name[:60]):
                parsed = fields.parse_mark_name(name)
                self.assertEqual(parsed is not None, parses)
                if parses:
                    self.assertEqual(parsed, zotero_citation())

    def test_parse_field_code(self):
        good = fields.to_json(zotero_citation())
        cases = [
            ("ADDIN ZOTERO_ITEM CSL_CITATION " + good, True),
            ("  \n ADDIN ZOTERO_ITEM CSL_CITATION " + good + " \r\n", True),
            ("ADDIN ZOTERO_ITEM CSL_CITATION" + good, True),
            ("ADDIN ZOTERO_ITEM CSL_CITATION " + good + " x", False),
            ("ADDIN ZOTERO_ITEM CSL_CITATION " + good + " RNDabcdeFGHIJ", False),
            ("ZOTERO_ITEM CSL_CITATION " + good, False),
            ("ADDIN ZOTERO_ITEM CSL_CITATION " + "{" * 100000, False),
            ("ADDIN ZOTERO_ITEM CSL_CITATION " + "[" * 5000 + "]" * 5000, False),
            (fields.bibliography_field_code(), False),
            (None, False),
        ]
        for code, parses in cases:
            with self.subTest(code=code if not isinstance(code, str) else code[:60]):
                self.assertEqual(fields.parse_field_code(code) is not None, parses)

    def test_bibliography_recognition(self):
        zotero = 'ZOTERO_BIBL {"uncited":[["http://zotero.org/users/1/items/X"]],"omitted":[],' \
                 '"custom":[]} CSL_BIBLIOGRAPHY RNDabcdeFGHIJ'
        self.assertTrue(fields.is_bibliography_name(zotero))
        self.assertTrue(fields.is_bibliography_name(fields.bibliography_name()))
        self.assertFalse(fields.is_bibliography_name("ZOTERO_BIBL {}"))
        self.assertFalse(fields.is_bibliography_name("ZOTERO_BIBL{} CSL_BIBLIOGRAPHY"))
        self.assertTrue(fields.is_bibliography_field_code(
            " ADDIN ZOTERO_BIBL {\"uncited\":[],\"omitted\":[],\"custom\":[]} CSL_BIBLIOGRAPHY "))
        self.assertTrue(fields.is_bibliography_field_code("ADDIN ZOTERO_BIBL{} CSL_BIBLIOGRAPHY"))
        self.assertFalse(fields.is_bibliography_field_code("ADDIN ZOTERO_BIBL {}"))
        self.assertFalse(fields.is_bibliography_field_code(None))


class CitationEditsTest(unittest.TestCase):
    def test_with_formatted_keeps_the_other_properties_in_place(self):
        citation = zotero_citation()
        citation["properties"] = {"dontUpdate": True, "formattedCitation": "old",
                                  "plainCitation": "old"}
        copy = fields.with_formatted(citation, "new")
        self.assertEqual(list(copy["properties"].items()),
                         [("dontUpdate", True), ("formattedCitation", "new"),
                          ("plainCitation", "new")])
        self.assertEqual(citation["properties"]["formattedCitation"], "old")
        bare = fields.with_formatted({"citationItems": []}, "t")
        self.assertEqual(bare["properties"], {"formattedCitation": "t", "plainCitation": "t"})

    def test_link_item_puts_our_uri_first_and_keeps_zoteros(self):
        citation = zotero_citation()
        citation["citationItems"].append({"id": 8, "uris": ["http://zotero.org/users/1/items/Z"]})
        linked = fields.link_item(citation, ZOTERO_URI, LIBRARY_ID)
        first, second = linked["citationItems"]
        self.assertEqual(first["uris"], [OURS, ZOTERO_URI])
        self.assertEqual(first["id"], LIBRARY_ID)
        self.assertEqual(first["itemData"], {"id": LIBRARY_ID, "type": "book", "title": "Old"})
        self.assertEqual(first["locator"], "12")
        self.assertEqual(second, citation["citationItems"][1])
        self.assertEqual(fields.item_key(first), LIBRARY_ID)
        self.assertEqual(citation["citationItems"][0]["id"], 7, "the original is not changed")

    def test_link_item_drops_an_earlier_copy_of_our_uri(self):
        citation = {"citationItems": [{"id": "x", "uris": [ZOTERO_URI, OURS, OURS]}]}
        linked = fields.link_item(citation, LIBRARY_ID, LIBRARY_ID)
        self.assertEqual(linked["citationItems"][0]["uris"], [OURS, ZOTERO_URI])

    def test_link_item_by_number_key(self):
        citation = {"citationItems": [{"id": 7, "itemData": "not an object"}]}
        linked = fields.link_item(citation, "7", LIBRARY_ID)
        self.assertEqual(linked["citationItems"][0],
                         {"id": LIBRARY_ID, "itemData": "not an object", "uris": [OURS]})

    def test_with_records_writes_the_library_record_of_each_held_key(self):
        ours = fields.citation([(LIBRARY_ID, {"title": "Old title", "issued": 1999}, "4")], "(S)")
        ours["citationItems"].append(zotero_citation()["citationItems"][0])
        current = {"type": "book", "title": "New title", "id": "merged-into"}
        updated = fields.with_records(ours, {LIBRARY_ID: current})
        held, carried = updated["citationItems"]
        self.assertEqual(held["itemData"],
                         {"type": "book", "title": "New title", "id": LIBRARY_ID})
        self.assertEqual((held["uris"], held["locator"]), ([OURS], "4"))
        self.assertIs(carried, ours["citationItems"][1], "a work the library lacks keeps its own")
        self.assertEqual(ours["citationItems"][0]["itemData"]["title"], "Old title")
        # A record that is already current leaves the object as it is.
        self.assertIs(fields.with_records(updated, {LIBRARY_ID: current}), updated)
        self.assertIs(fields.with_records(ours, {}), ours)


class KeysTest(unittest.TestCase):
    def test_item_key(self):
        cases = [
            ({"uris": [ZOTERO_URI, OURS], "id": 7}, LIBRARY_ID),
            ({"uris": [ZOTERO_URI], "id": 7}, ZOTERO_URI),
            ({"uris": [3, ZOTERO_URI]}, ZOTERO_URI),
            ({"uris": [], "id": 7}, "7"),
            ({"uris": "not a list", "id": "abc"}, "abc"),
            ({"id": 7.5}, "7.5"),
            ({}, ""),
            ({"id": None}, ""),
            ("not an item", ""),
        ]
        for item, key in cases:
            with self.subTest(item=item):
                self.assertEqual(fields.item_key(item), key)

    def test_is_library_id(self):
        cases = [
            (LIBRARY_ID, True),
            (LIBRARY_ID.lower(), True),
            (LIBRARY_ID[:-1], False),
            (LIBRARY_ID + "0", False),
            (LIBRARY_ID[:-1] + "U", False),
            (LIBRARY_ID[:-1] + "\ufb06", False),  # upper-cases to "ST"
            (LIBRARY_ID[:-1] + "\u017f", False),  # upper-cases to "S"
            (7, False),
        ]
        for key, expected in cases:
            with self.subTest(key=key):
                self.assertEqual(fields.is_library_id(key), expected)

    def test_is_veskcite_item(self):
        self.assertTrue(fields.is_veskcite_item({"uris": [ZOTERO_URI, OURS]}))
        self.assertFalse(fields.is_veskcite_item({"uris": [ZOTERO_URI], "id": LIBRARY_ID}))
        self.assertFalse(fields.is_veskcite_item({"uris": None}))

    def test_keys_and_records(self):
        citation = {"citationItems": [
            {"id": "a", "itemData": {"title": "first"}},
            {"uris": []},
            {"id": "b", "itemData": "text"},
            {"id": "a", "itemData": {"title": "second"}},
        ]}
        keys, records = fields.keys_and_records(citation)
        self.assertEqual(keys, ["a", "b", "a"])
        self.assertEqual(records, {"a": {"title": "second"}})
        self.assertEqual(fields.keys_and_records({"citationItems": None}), ([], {}))


class RenderGroupTest(unittest.TestCase):
    def test_bare_keys_and_located_objects(self):
        citation = {"citationItems": [
            {"id": "a"},
            {"id": "b", "locator": 12, "label": ""},
            {"id": "c", "prefix": "  ", "suffix": " , ff."},
            {"id": "d", "label": "chapter", "prefix": "see ", "locator": "2"},
            {"uris": []},
        ]}
        group = fields.render_group(citation)
        self.assertEqual(group, [
            "a",
            {"locator": "12", "label": "page", "id": "b"},
            {"suffix": " , ff.", "id": "c"},
            {"locator": "2", "label": "chapter", "prefix": "see ", "id": "d"},
        ])
        self.assertEqual(list(group[3]), ["locator", "label", "prefix", "id"])

    def test_one_work_details(self):
        one = {"citationItems": [{"id": "a", "locator": "5", "label": "verse", "prefix": "cf."}]}
        odd = {"citationItems": [{"id": "a", "locator": "5", "label": "pages"}]}
        two = {"citationItems": [{"id": "a", "locator": "5"}, {"id": "b", "suffix": "x"}]}
        self.assertEqual((fields.locator_of(one), fields.label_of(one), fields.affixes_of(one)),
                         ("5", "verse", ("cf.", "")))
        self.assertEqual(fields.label_of(odd), "page")
        self.assertEqual((fields.locator_of(two), fields.label_of(two), fields.affixes_of(two)),
                         ("", "page", ("", "")))
        self.assertEqual(fields.details_of(two, "b"), (None, "page", "", "x"))
        self.assertEqual(fields.details_of(two, "a"), ("5", "page", "", ""))
        self.assertEqual(fields.details_of(two, "z"), (None, "page", "", ""))
        self.assertEqual(len(fields.LOCATOR_LABELS), 17)
        self.assertEqual(fields.LOCATOR_LABELS[0], ("page", "Page"))


class PreferencesTest(unittest.TestCase):
    def test_prefs_xml_is_zoteros_text(self):
        self.assertEqual(
            fields.prefs_xml("apa", "ReferenceMark", "abcdEFGH"),
            '<data data-version="3"><session id="abcdEFGH"/>'
            '<style id="http://www.zotero.org/styles/apa" hasBibliography="1" '
            'bibliographyStyleHasBeenSet="0"/>'
            '<prefs><pref name="fieldType" value="ReferenceMark"/></prefs></data>')
        escaped = fields.prefs_xml('a&"<>', "Field", "s")
        self.assertIn('styles/a&amp;&quot;&lt;>"', escaped)
        self.assertEqual(fields.style_from_prefs(escaped), 'a&"<>')
        self.assertRegex(fields.prefs_xml("apa", "Field"), r'<session id="[A-Za-z0-9]{8}"/>')

    def test_chunks(self):
        cases = [(300, [255, 45]), (510, [255, 255]), (511, [255, 255, 1]), (1, [1]), (0, [])]
        for size, lengths in cases:
            with self.subTest(size=size):
                chunks = fields.prefs_chunks("x" * size)
                self.assertEqual(list(chunks),
                                 ["ZOTERO_PREF_%d" % n for n in range(1, len(lengths) + 1)])
                self.assertEqual([len(piece) for piece in chunks.values()], lengths)

    def test_reading_stops_at_a_gap(self):
        xml = fields.prefs_xml("chicago-notes", "Field", "abcdEFGH")
        chunks = fields.prefs_chunks(xml)
        self.assertEqual(fields.prefs_from_chunks(chunks), xml)
        self.assertEqual(fields.style_from_prefs(fields.prefs_from_chunks(chunks)),
                         "chicago-notes")
        gap = {"ZOTERO_PREF_1": "a", "ZOTERO_PREF_3": "c", "other": "x"}
        self.assertEqual(fields.prefs_from_chunks(gap), "a")
        self.assertEqual(fields.prefs_from_chunks({}), "")

    def test_style_from_prefs(self):
        cases = [
            ('<data><style id="http://www.zotero.org/styles/apa/" locale="en-US"/></data>', "apa"),
            ('<style id="http://www.zotero.org/styles/ieee"', "ieee"),
            ('<style id="http://www.zotero.org/styles/ieee', None),
            ("<data><session id=\"x\"/></data>", None),
            ("", None),
            (None, None),
        ]
        for xml, style in cases:
            with self.subTest(xml=xml):
                self.assertEqual(fields.style_from_prefs(xml), style)

    def test_style_id(self):
        self.assertEqual(fields.style_id("http://www.zotero.org/styles/apa/"), "apa")
        self.assertEqual(fields.style_id("http://www.zotero.org/styles/apa"), "apa")
        self.assertEqual(fields.style_id("apa"), "apa")
        self.assertEqual(fields.style_id(""), "")
        self.assertEqual(fields.style_id(None), "")
        self.assertEqual(fields.style_url("nature"), "http://www.zotero.org/styles/nature")


if __name__ == "__main__":
    unittest.main()
