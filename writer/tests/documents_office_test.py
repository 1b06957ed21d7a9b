"""The document operations in a real headless LibreOffice, against the local
service with a fixture library, each outcome read back through UNO and from
the stored file. One office for the whole module, with the extension installed
so the job can be run inside it too:
`python3 -m unittest writer.tests.documents_office_test`.

The service is the program's own (VESK_SERVICE_LAUNCHER) once it renders, else
the stand-in of fake_service.py."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from writer import build_oxt
from writer.tests import fake_service
from writer.tests import office_harness as harness
from writer.tests.office_harness import prop, store, zip_member

if harness.AVAILABLE:
    from com.sun.star.ui.ContextMenuInterceptorAction import EXECUTE_MODIFIED, IGNORED
    from veskcite import context_menu, document, fields, richtext, undo, words
    from veskcite.service import NOT_RUNNING, Service, Unavailable

HERE = os.path.dirname(os.path.abspath(__file__))
PEER_DOCUMENT = os.path.join(HERE, "fixtures", "peer-citations.fodt")
TEXT_NS = "{urn:oasis:names:tc:opendocument:xmlns:text:1.0}"
META_NS = "{urn:oasis:names:tc:opendocument:xmlns:meta:1.0}"
MARK_NAME = re.compile(r'^ZOTERO_ITEM CSL_CITATION \{"citationID":"[A-Za-z0-9]{10}".* '
                       r'RND[A-Za-z0-9]{10}$')
SECTION_NAME = re.compile(r'^ZOTERO_BIBL \{"uncited":\[\],"omitted":\[\],"custom":\[\]\} '
                          r'CSL_BIBLIOGRAPHY RND[A-Za-z0-9]{10}$')
NOTE_STYLE = None  # the service's first note style

SMITH = "01HZX3K4QJ8V6W2T9YB7N5M0RA"
JONES = "01HZX3K4QJ8V6W2T9YB7N5M0RB"
LIBRARY = [
    {"id": SMITH, "csl": {"type": "article-journal", "title": "On marks",
                          "container-title": "Journal of Fields",
                          "author": [{"family": "Smith", "given": "Ann"}],
                          "issued": {"date-parts": [[2020]]}, "DOI": "10.1000/vesk.a"}},
    {"id": JONES, "csl": {"type": "book", "title": "Fields and notes",
                          "author": [{"family": "Jones", "given": "Bo"}],
                          "issued": {"date-parts": [[2019]]}}},
]
PEER_HELD = "http://zotero.org/users/12345/items/LINKABCD"
PEER_LACKING = "http://zotero.org/users/12345/items/ADDWXYZ9"

office = None
service = None
_service_stop = None


def _real_service():
    """The program's own service on a free port with a library of its own, or
    None when it is not built or cannot render yet."""
    launcher = os.environ.get("VESK_SERVICE_LAUNCHER")
    if not launcher or not os.path.exists(launcher):
        return None
    data = tempfile.mkdtemp(prefix="veskcite-service-")
    process = subprocess.Popen([launcher, "0"], env=dict(os.environ, VESKCITE_DATA=data),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               universal_newlines=True)

    def stop():
        process.kill()
        process.wait()
        process.stdout.close()
        shutil.rmtree(data, ignore_errors=True)

    line = process.stdout.readline()
    if not line.startswith("port "):
        stop()
        return None
    candidate = Service(int(line.split()[1]))
    try:
        candidate.render([], "apa")
        candidate.standing([])
        candidate.add([])
    except Unavailable:
        stop()
        return None
    return candidate, stop


def setUpModule():
    global office, service, _service_stop, NOTE_STYLE
    if not harness.AVAILABLE:
        return
    real = _real_service()
    if real is not None:
        service, _service_stop = real
    else:
        fake = fake_service.FakeService()
        service, _service_stop = Service(fake.port), fake.close
    service.add(LIBRARY)
    NOTE_STYLE = [style["id"] for style in service.styles() if style.get("note")][0]
    oxt = os.environ.get("VESK_WRITER_OXT")
    if not oxt or not os.path.exists(oxt):
        oxt = os.path.join(tempfile.mkdtemp(prefix="veskcite-oxt-"), "veskcite-writer.oxt")
        with open(oxt, "wb") as out:
            out.write(build_oxt.package("https://www.veskoffice.org/"))
    office = harness.Office(oxt, {"VESKCITE_PORT": str(service.port)})
    document.set_context(office.context)


def load_tests(loader, tests, pattern):
    """With VESK_OFFICE_PART set to "k/n", the kth of n parts of the tests: CTest
    runs the parts side by side, each with an office and a service of its own."""
    part = os.environ.get("VESK_OFFICE_PART")
    if not part:
        return tests
    index, count = (int(number) for number in part.split("/"))
    kept = unittest.TestSuite()
    for position, test in enumerate(each_test(tests)):
        if position % count == index - 1:
            kept.addTest(test)
    return kept


def each_test(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from each_test(test)
        else:
            yield test


def tearDownModule():
    if office is not None:
        office.close()
    if _service_stop is not None:
        _service_stop()


def rendered(cited_ids, style="apa"):
    """What the service renders for one citation of `cited_ids`."""
    return service.render([list(cited_ids)], style, {})


def stopped_service():
    return Service(harness.free_port())


def mark_names(doc):
    return [name for name in doc.getReferenceMarks().getElementNames()
            if fields.is_citation_name(name)]


def user_properties(doc):
    return document.pref_properties(doc)


def stored_mark_names(path):
    root = ElementTree.fromstring(zip_member(path, "content.xml"))
    return [element.get(TEXT_NS + "name")
            for element in root.iter(TEXT_NS + "reference-mark-start")]


def stored_user_properties(path):
    root = ElementTree.fromstring(zip_member(path, "meta.xml"))
    return dict((element.get(META_NS + "name"), element.text or "")
                for element in root.iter(META_NS + "user-defined"))


def type_at_end(doc, words):
    doc.Text.insertString(doc.Text.getEnd(), words, False)
    caret_to_end(doc)


def caret_to_end(doc):
    doc.getCurrentController().getViewCursor().gotoEnd(False)


def cite_carrying(doc, key, record, text, kind, **properties):
    """A citation of `key` at the end, carrying `record` and showing `text`, as
    a document written elsewhere or long ago holds it; answers its holder."""
    data = fields.citation([(key, record)], text)
    data["properties"].update(properties)
    cursor = doc.Text.createTextCursorByRange(doc.Text.getEnd())
    doc.Text.insertString(cursor, text, True)
    return document._cite_over(doc, cursor, data, kind)


def type_into(doc, citation, words_typed):
    """Types at the end of a citation's text, as a person editing it by hand."""
    shown = document._holder_range(citation.mark, citation.kind)
    typed = shown.getText().createTextCursorByRange(shown.getEnd())
    typed.goLeft(1, False)
    shown.getText().insertString(typed, words_typed, False)


@unittest.skipUnless(harness.AVAILABLE, "LibreOffice with python3-uno is not installed "
                                        "(scripts/install-deps installs it)")
class DocumentOperationsTest(unittest.TestCase):
    def new_document(self, word=False, hidden=True):
        doc = office.new_document(hidden)
        self.addCleanup(doc.close, True)
        if word:
            # A Word document is one with a Word address.
            doc.storeAsURL(harness.url(office.path(self.id() + ".docx")),
                           (prop("FilterName", "MS Word 2007 XML"),))
        return doc

    def open(self, path, hidden=True):
        doc = office.open(path, hidden)
        self.addCleanup(doc.close, True)
        return doc

    def cited(self, doc, word=False, style=None):
        """A document citing Smith, then Jones, then both."""
        if style:
            undo.step(doc, "Citation Style", lambda: document.set_style(doc, style))
        type_at_end(doc, "As Smith shows ")
        document.insert_citation(doc, service, [SMITH], page="12")
        type_at_end(doc, " and (see ")
        document.insert_citation(doc, service, [JONES])
        type_at_end(doc, "), both agree ")
        document.insert_citation(doc, service, [SMITH, JONES])
        type_at_end(doc, ".")
        return doc

    def test_insert_citation_makes_one_reference_mark_with_the_rendered_text(self):
        doc = self.new_document()
        type_at_end(doc, "As shown ")
        result = document.insert_citation(doc, service, [SMITH], page=" 12 ", prefix="see ")

        names = mark_names(doc)
        self.assertEqual(len(names), 1)
        self.assertRegex(names[0], MARK_NAME)
        data = fields.parse_mark_name(names[0])
        item = data["citationItems"][0]
        self.assertEqual(item["uris"][0], fields.URI_BASE + SMITH)
        self.assertEqual((item["locator"], item["label"], item["prefix"]), ("12", "page", "see"))
        expected = service.render([fields.render_group(data)], "apa", {})["citations"][0]
        self.assertEqual(doc.getReferenceMarks().getByName(names[0]).getAnchor().getString(),
                         expected)
        self.assertEqual(data["properties"]["formattedCitation"], expected)
        self.assertEqual(doc.Text.getString(), "As shown " + expected)
        self.assertEqual((result["citations"], result["changed"], result["kept"]), (1, 1, 0))
        self.assertEqual(stored_mark_names(store(doc, office.path("insert.odt"))), names)

    def test_insert_citation_of_an_unknown_work_changes_nothing(self):
        doc = self.new_document()
        type_at_end(doc, "Text.")
        unknown = "01HZX3K4QJ8V6W2T9YB7N5M0ZZ"
        with self.assertRaises(ValueError) as raised:
            document.insert_citation(doc, service, [SMITH, unknown])
        self.assertEqual(str(raised.exception), "Not in your VeskCite library: " + unknown)
        self.assertEqual((doc.Text.getString(), mark_names(doc)), ("Text.", []))

    def test_insert_bibliography_makes_the_section_with_hanging_entries(self):
        doc = self.cited(self.new_document(), style="apa")
        type_at_end(doc, "")
        doc.Text.insertControlCharacter(doc.Text.getEnd(), 0, False)
        caret_to_end(doc)
        result = document.insert_bibliography(doc, service)
        self.assertFalse(result["existing"])

        sections = [name for name in doc.getTextSections().getElementNames()
                    if fields.is_bibliography_name(name)]
        self.assertEqual(len(sections), 1)
        self.assertRegex(sections[0], SECTION_NAME)
        section = doc.getTextSections().getByName(sections[0])
        paragraphs = list(harness_paragraphs(
            doc.Text.createTextCursorByRange(section.getAnchor())))
        expected = service.render([[SMITH, JONES]], "apa", {})["bibliography"]
        self.assertEqual([p.getString() for p in paragraphs], [e["text"] for e in expected])
        self.assertEqual(set((p.ParaLeftMargin, p.ParaFirstLineIndent) for p in paragraphs),
                         {(1270, -1270)})

        path = store(doc, office.path("bibliography.odt"))
        self.assertIn('text:name="' + sections[0].replace('"', "&quot;") + '"',
                      zip_member(path, "content.xml"))
        preferences = stored_user_properties(path)["ZOTERO_PREF_1"]
        self.assertIn('<style id="' + fields.STYLE_BASE + 'apa"', preferences)
        self.assertIn('<pref name="fieldType" value="ReferenceMark"/>', preferences)

        again = document.insert_bibliography(doc, service)
        self.assertTrue(again["existing"])
        self.assertEqual(len(doc.getTextSections().getElementNames()), 1)

    def test_a_note_style_moves_citations_into_footnotes_and_back_and_undo_restores_it(self):
        doc = self.cited(self.new_document(), style="apa")
        inline = doc.Text.getString()
        before = user_properties(doc)

        def restyle(style):
            def command():
                document.set_style(doc, style)
                return document.refresh(doc, service)
            return undo.step(doc, "Citation Style", command)

        result = restyle(NOTE_STYLE)
        self.assertEqual(result["changed"], 3)
        notes = doc.getFootnotes()
        self.assertEqual(notes.getCount(), 3)
        self.assertEqual(notes.getByIndex(0).getString(),
                         service.render([[{"locator": "12", "label": "page", "id": SMITH}]],
                                        NOTE_STYLE, {})["citations"][0])
        # The blank before each citation went with it; the anchors show the numbers.
        self.assertEqual(doc.Text.getString(), "As Smith shows1 and (see2), both agree3.")
        self.assertEqual(document.style(doc), NOTE_STYLE)
        self.assertEqual(len(document.citations(doc)), 3)
        after = user_properties(doc)
        # The HTML's italics, where its text spells the footnote's.
        for index, citation in enumerate(document.citations(doc)):
            markup = service.render([fields.render_group(citation.data)], NOTE_STYLE,
                                    {})["citationsHtml"][0]
            self.assertEqual(looks(citation.mark.getAnchor()), looks_of(markup), index)

        doc.getUndoManager().undo()
        self.assertEqual(doc.Text.getString(), inline)
        self.assertEqual(notes.getCount(), 0)
        self.assertEqual(user_properties(doc), before)
        doc.getUndoManager().redo()
        self.assertEqual(notes.getCount(), 3)
        self.assertEqual(user_properties(doc), after)

        restyle("apa")
        self.assertEqual(notes.getCount(), 0)
        # A blank comes back only where the character before is not one, nor "(".
        self.assertEqual(doc.Text.getString(), inline)

    def test_a_peers_name_for_a_table_style_renders_in_it(self):
        # Zotero names Chicago's notes style by the repository's address.
        doc = self.cited(self.new_document(), style="chicago-note-bibliography")
        self.assertIn(fields.STYLE_BASE + "chicago-note-bibliography",
                      fields.prefs_from_chunks(user_properties(doc)))
        self.assertEqual(doc.getFootnotes().getCount(), 3)
        self.assertEqual(doc.Text.getString(), "As Smith shows1 and (see2), both agree3.")

    def test_a_note_style_leaves_a_citation_where_no_footnote_can_go(self):
        doc = self.cited(self.new_document(), style=NOTE_STYLE)
        page = doc.getStyleFamilies().getByName("PageStyles").getByName("Standard")
        page.HeaderIsOn = True
        header = page.HeaderText
        document.insert_citation(doc, service, [JONES],
                                 place=header.createTextCursorByRange(header.getStart()))
        self.assertEqual(doc.getFootnotes().getCount(), 3)
        found = document.citations(doc)
        self.assertEqual(len(found), 4)
        # Not placed in the body: it comes last.
        self.assertEqual(found[3].mark.getAnchor().getText().getString(), found[3].text)
        self.assertEqual(found[3].text, rendered([JONES], NOTE_STYLE)["citations"][0])

    def test_a_footnote_holding_more_than_the_citation_stays_a_footnote(self):
        doc = self.cited(self.new_document(), style=NOTE_STYLE)
        document.refresh(doc, service)
        note = doc.getFootnotes().getByIndex(1)
        note.insertString(note.getEnd(), " My own remark.", False)
        document.set_style(doc, "apa")
        document.refresh(doc, service)
        self.assertEqual(doc.getFootnotes().getCount(), 1)
        self.assertTrue(doc.getFootnotes().getByIndex(0).getString().endswith("My own remark."))

    def test_a_hand_edit_is_kept_or_replaced_by_the_answer(self):
        for keep in (True, False):
            with self.subTest(keep=keep):
                doc = self.cited(self.new_document())
                citation = document.citations(doc)[1]
                styled = citation.text
                # Typing inside a mark widens it.
                typed = doc.Text.createTextCursorByRange(citation.mark.getAnchor().getEnd())
                typed.goLeft(1, False)
                doc.Text.insertString(typed, ", my edit", False)
                edited = styled[:-1] + ", my edit)"
                self.assertEqual(citation.text, edited)
                asked = []

                def answer(text):
                    asked.append(text)
                    return keep
                result = document.refresh(doc, service, keep_edit=answer)
                self.assertEqual(asked, [edited])
                self.assertEqual(result["kept"], 1 if keep else 0)
                citation = document.citations(doc)[1]
                if keep:
                    self.assertEqual(citation.text, edited)
                    self.assertIs(citation.data["properties"]["dontUpdate"], True)
                    self.assertEqual(citation.data["properties"]["plainCitation"], edited)
                    self.assertEqual(citation.data["properties"]["formattedCitation"], styled)
                    # Left by every later refresh, without asking again.
                    self.assertEqual(document.refresh(doc, service, keep_edit=answer)["kept"], 1)
                    self.assertEqual(len(asked), 1)
                else:
                    self.assertEqual(citation.text, styled)
                    self.assertNotIn("dontUpdate", citation.data["properties"])

    def test_refresh_writes_the_librarys_record_into_the_citations_of_its_works(self):
        outdated = {"type": "article-journal", "title": "On marks (draft)",
                    "author": [{"family": "Smith"}], "issued": {"date-parts": [[1999]]}}
        elsewhere = "01HZX3K4QJ8V6W2T9YB7N5M0ZY"  # a work of another library
        theirs = {"type": "book", "title": "Not here", "author": [{"family": "Far"}],
                  "issued": {"date-parts": [[2001]]}}
        current = dict(service.items([SMITH])[0][SMITH], id=SMITH)
        for word in (False, True):
            with self.subTest(word=word):
                doc = self.new_document(word=word)
                kind = document.FIELD if word else document.MARK
                type_at_end(doc, "See ")
                cite_carrying(doc, SMITH, outdated, "(Smith, 1999)", kind)
                type_at_end(doc, ", ")
                cite_carrying(doc, elsewhere, theirs, "(Far, 2001)", kind)
                type_at_end(doc, " and ")
                typed = cite_carrying(doc, SMITH, outdated, "my Smith", kind, dontUpdate=True)
                shown = document._holder_range(typed, kind)
                italic = shown.getText().createTextCursorByRange(shown.getStart())
                italic.goRight(2, True)
                italic.CharPosture = document._posture(True)
                lacking_items = document.citations(doc)[1].data["citationItems"]

                result = document.refresh(doc, service)
                self.assertEqual(result["missing"], [elsewhere])
                held, lacking, kept = document.citations(doc)
                self.assertEqual(held.records, {SMITH: current})
                self.assertEqual(held.text, rendered([SMITH])["citations"][0])
                self.assertEqual(lacking.data["citationItems"], lacking_items)
                # Left as typed, look and all, but carrying what the library holds.
                self.assertEqual(kept.records, {SMITH: current})
                self.assertEqual(looks(document._holder_range(kept.mark, kind)),
                                 [("my", True), (" Smith", False)])
                name = "current.docx" if word else "current.odt"
                again = self.open(store(doc, office.path(name), word=word))
                self.assertEqual([c.data for c in document.citations(again)],
                                 [c.data for c in (held, lacking, kept)])

    def test_the_job_keeps_a_hand_edit_when_the_box_is_answered_by_nobody(self):
        # Shown in a headless office, a box returns none of its buttons at once.
        doc = self.cited(self.new_document(hidden=False))
        type_into(doc, document.citations(doc)[1], ", my edit")
        edited = document.citations(doc)[1].text
        office.dispatch(doc, "service:org.veskoffice.veskcite.Job?refresh")
        citation = document.citations(doc)[1]
        self.assertEqual(citation.text, edited)
        self.assertIs(citation.data["properties"].get("dontUpdate"), True)

    def test_a_word_document_gets_word_fields_that_read_back_the_same(self):
        doc = self.cited(self.new_document(word=True))
        type_at_end(doc, "")
        doc.Text.insertControlCharacter(doc.Text.getEnd(), 0, False)
        caret_to_end(doc)
        document.insert_bibliography(doc, service)
        self.assertEqual(mark_names(doc), [])
        found = document.citations(doc)
        self.assertEqual([c.kind for c in found], [document.FIELD] * 3)
        self.assertEqual(found[0].text, rendered([{"locator": "12", "label": "page",
                                                   "id": SMITH}])["citations"][0])
        self.assertTrue(fields.is_bibliography_field_code(
            document._code_of(document.bibliography_section(doc))))

        path = store(doc, office.path("fields.docx"), word=True)
        body = zip_member(path, "word/document.xml")
        self.assertIn("ADDIN ZOTERO_ITEM CSL_CITATION {", body)
        self.assertIn('ADDIN ZOTERO_BIBL {&quot;uncited&quot;:[],&quot;omitted&quot;:[],'
                      '&quot;custom&quot;:[]} CSL_BIBLIOGRAPHY', body)
        again = self.open(path)
        self.assertEqual([c.data for c in document.citations(again)], [c.data for c in found])
        self.assertEqual([c.text for c in document.citations(again)], [c.text for c in found])
        # A document whose citations are fields gets fields, whatever its format.
        self.assertEqual(document.citation_kind(again), document.FIELD)

    def test_an_odt_reads_back_the_same_citations(self):
        doc = self.cited(self.new_document())
        again = self.open(store(doc, office.path("marks.odt")))
        self.assertEqual([c.data for c in document.citations(again)],
                         [c.data for c in document.citations(doc)])

    def test_word_fields_keep_their_codes_through_undo_and_redo(self):
        doc = self.cited(self.new_document(word=True), style="apa")
        type_at_end(doc, " More ")

        def codes():
            return [code for _, code in document._word_fieldmarks(doc)]

        def texts():
            return [c.text for c in document.citations(doc)]
        steps = [
            ("Insert Citation",
             lambda: document.insert_citation(doc, service, [JONES], page="3")),
            ("Citation Style",
             lambda: (document.set_style(doc, NOTE_STYLE), document.refresh(doc, service))),
        ]
        for title, command in steps:
            with self.subTest(title):
                before = (codes(), texts(), user_properties(doc))
                undo.step(doc, title, command)
                after = (codes(), texts(), user_properties(doc))
                self.assertNotEqual(after, before)
                doc.getUndoManager().undo()
                self.assertEqual((codes(), texts(), user_properties(doc)), before)
                doc.getUndoManager().redo()
                self.assertEqual((codes(), texts(), user_properties(doc)), after)
        self.assertEqual(doc.getFootnotes().getCount(), 4)

    def test_saving_marks_as_a_word_document_turns_them_into_fields_once(self):
        doc = self.cited(self.new_document())
        doc.Text.insertControlCharacter(doc.Text.getEnd(), 0, False)
        caret_to_end(doc)
        document.insert_bibliography(doc, service)
        entries = document.bibliography_section(doc).getAnchor().getString()
        data = [c.data for c in document.citations(doc)]
        path = office.path("turned.docx")
        doc.storeAsURL(harness.url(path), (prop("FilterName", "MS Word 2007 XML"),))
        self.assertEqual(mark_names(doc), [])
        self.assertEqual([c.data for c in document.citations(doc)], data)
        body = zip_member(path, "word/document.xml")
        self.assertIn("ADDIN ZOTERO_ITEM CSL_CITATION {", body)
        self.assertIn("ADDIN ZOTERO_BIBL {", body)
        self.assertEqual(doc.getTextSections().getCount(), 0)
        bibliography = document.bibliography_section(doc)
        self.assertEqual(document._result_range(bibliography).getString(), entries)
        titles = doc.getUndoManager().getAllUndoActionTitles()
        self.assertEqual(titles.count("VeskCite: Citations as Word fields"), 1)
        doc.store()
        titles = doc.getUndoManager().getAllUndoActionTitles()
        self.assertEqual(titles.count("VeskCite: Citations as Word fields"), 1)

    def test_add_missing_links_what_the_library_holds_and_adds_what_it_lacks(self):
        doc = self.open(office.copy_in(PEER_DOCUMENT, "peer.fodt"))
        self.assertEqual(document.style(doc), "apa")
        result = document.add_missing(doc, service)

        self.assertEqual(result["linked"], [PEER_HELD])
        self.assertEqual([pair["from"] for pair in result["minted"]], [PEER_LACKING])
        minted = result["minted"][0]["id"]
        self.assertTrue(fields.is_library_id(minted))
        self.assertEqual(result["added"], [minted])
        held, lacking = document.citations(doc)
        self.assertEqual(held.data["citationItems"][0]["uris"],
                         [fields.URI_BASE + SMITH, PEER_HELD])
        self.assertEqual(held.keys, [SMITH])
        self.assertEqual(lacking.data["citationItems"][0]["uris"],
                         [fields.URI_BASE + minted, PEER_LACKING])
        self.assertEqual([work["id"] for work in service.works("Zürich")], [minted])
        # The texts stay until the refresh that follows.
        self.assertEqual((held.text, lacking.text), ("(Smith, 2020)", "(Müller, 2011)"))

        result = document.refresh(doc, service)
        self.assertEqual(result["missing"], [])
        self.assertEqual(document.citations(doc)[1].text, rendered([minted])["citations"][0])
        again = document.add_missing(doc, service)
        self.assertEqual((again["added"], again["linked"]), ([], []))

    def test_add_missing_links_a_work_the_library_holds_under_a_new_id(self):
        # Cited, deleted for good, imported again: the old id can never come back.
        old = "01HZX3K4QJ8V6W2T9YB7N5M0ZX"
        first_import = dict(LIBRARY[0]["csl"], title="On marks, as first imported")
        doc = self.new_document()
        type_at_end(doc, "As shown ")
        cite_carrying(doc, old, first_import, "(Smith, 2020)", document.MARK)
        self.assertEqual(document.refresh(doc, service)["missing"], [old])

        result = document.add_missing(doc, service)
        self.assertEqual((result["linked"], result["added"], result["refused"]), ([old], [], []))
        self.assertEqual(words.added(result), "1 reference was in your library under another id, "
                                              "and the citations now point at it.")
        citation = document.citations(doc)[0]
        self.assertEqual(citation.keys, [SMITH])
        self.assertEqual(citation.data["citationItems"][0]["uris"],
                         [fields.URI_BASE + SMITH, fields.URI_BASE + old])
        self.assertEqual(document.refresh(doc, service)["missing"], [])
        self.assertEqual(document.citations(doc)[0].records[SMITH]["title"],
                         LIBRARY[0]["csl"]["title"])

    def test_a_peer_document_refreshes_from_the_records_it_carries(self):
        doc = self.open(office.copy_in(PEER_DOCUMENT, "peer-refresh.fodt"))
        before = document.citations(doc)
        carried = {}
        for citation in before:
            carried.update(citation.records)
        result = document.refresh(doc, service)

        # Keyed by the peer's URIs, neither is the library's yet, whatever it holds.
        self.assertEqual(result["missing"], [PEER_HELD, PEER_LACKING])
        found = document.citations(doc)
        self.assertEqual([c.text for c in found],
                         service.render([[PEER_HELD], [PEER_LACKING]], "apa",
                                        carried)["citations"])
        self.assertEqual([c.data["citationItems"] for c in found],
                         [c.data["citationItems"] for c in before])
        stored = [fields.parse_mark_name(name)
                  for name in stored_mark_names(store(doc, office.path("peer-refresh.odt")))]
        self.assertEqual([data["citationItems"][0]["uris"] for data in stored],
                         [[PEER_HELD], [PEER_LACKING]])

    def test_editing_a_peer_citation_of_two_works_keeps_pages_and_peer_uris(self):
        doc = self.new_document()
        type_at_end(doc, "As both say ")
        held = {"id": 7, "type": "article-journal", "title": "On marks", "DOI": "10.1000/vesk.a",
                "author": [{"family": "Smith"}], "issued": {"date-parts": [["2020"]]}}
        other = {"id": 8, "type": "book", "title": "Elsewhere", "author": [{"family": "Peer"}],
                 "issued": {"date-parts": [["1999"]]}}
        peer_other = "http://zotero.org/users/12345/items/OTHER123"
        data = {"citationID": "PeerTwo001",
                "properties": {"formattedCitation": "(Peer, 1999; Smith, 2020)",
                               "plainCitation": "(Peer, 1999; Smith, 2020)", "noteIndex": 0},
                "citationItems": [
                    {"id": 8, "uris": [peer_other], "itemData": other, "locator": "5",
                     "label": "page"},
                    {"id": 7, "uris": [PEER_HELD], "itemData": held, "locator": "7",
                     "label": "chapter"}],
                "schema": fields.SCHEMA}
        cursor = doc.Text.createTextCursorByRange(doc.Text.getEnd())
        doc.Text.insertString(cursor, "(Peer, 1999; Smith, 2020)", True)
        document._cite_over(doc, cursor, data, document.MARK)
        citation = document.citations(doc)[0]

        pairs = document.editing_map(service, citation)
        self.assertEqual(pairs, [(peer_other, peer_other), (SMITH, PEER_HELD)])
        document.edit_citation(doc, service, citation, [SMITH, peer_other], origin=dict(pairs))
        edited = document.citations(doc)[0]
        items = edited.data["citationItems"]
        self.assertEqual(edited.data["citationID"], "PeerTwo001")
        self.assertEqual([item["uris"] for item in items],
                         [[fields.URI_BASE + SMITH, PEER_HELD], [peer_other]])
        self.assertEqual([(item["locator"], item["label"]) for item in items],
                         [("7", "chapter"), ("5", "page")])
        self.assertEqual(items[0]["itemData"]["title"], LIBRARY[0]["csl"]["title"])
        self.assertEqual(edited.text, service.render([fields.render_group(edited.data)], "apa",
                                                     edited.records)["citations"][0])

    def test_the_citation_at_the_caret(self):
        for word in (False, True):
            with self.subTest(word=word):
                doc = self.cited(self.new_document(word=word))
                view = doc.getCurrentController().getViewCursor()
                second = document.citations(doc)[1]
                view.gotoRange(second.mark.getAnchor().getStart(), False)
                view.goRight(3, False)
                self.assertEqual(document.citation_at(doc).data, second.data)
                view.gotoStart(False)
                self.assertIsNone(document.citation_at(doc))

    def test_refresh_without_the_service(self):
        doc = self.cited(self.new_document())
        before = store(doc, office.path("before.odt"))
        with self.assertRaises(Unavailable) as raised:
            document.refresh(doc, stopped_service())
        self.assertEqual(str(raised.exception), NOT_RUNNING)
        after = store(doc, office.path("after.odt"))
        self.assertEqual(zip_member(after, "content.xml"), zip_member(before, "content.xml"))
        self.assertEqual(stored_user_properties(after), stored_user_properties(before))

        for command in (
                lambda: document.insert_citation(doc, stopped_service(), [SMITH]),
                lambda: document.add_missing(doc, stopped_service())):
            with self.assertRaises(Unavailable):
                command()
        self.assertEqual(zip_member(store(doc, office.path("still.odt")), "content.xml"),
                         zip_member(before, "content.xml"))

        empty = self.new_document()
        type_at_end(empty, "No citations.")
        self.assertEqual(document.refresh(empty, stopped_service()),
                         {"citations": 0, "changed": 0, "kept": 0, "missing": []})

    def test_refresh_without_citations_empties_the_bibliography(self):
        doc = self.new_document()
        type_at_end(doc, "As shown ")
        document.insert_citation(doc, service, [SMITH])
        doc.Text.insertControlCharacter(doc.Text.getEnd(), 0, False)
        caret_to_end(doc)
        document.insert_bibliography(doc, service)
        for name in mark_names(doc):
            mark = doc.getReferenceMarks().getByName(name)
            mark.getAnchor().setString("")
        document.refresh(doc, service)
        section = document.bibliography_section(doc)
        self.assertEqual(section.getAnchor().getString(), "")

    def test_the_job_refreshes_a_document_inside_the_office(self):
        doc = self.cited(self.new_document(hidden=False), style="apa")
        document.set_style(doc, NOTE_STYLE)
        office.dispatch(doc, "service:org.veskoffice.veskcite.Job?refresh")
        self.assertEqual(doc.getFootnotes().getCount(), 3)
        self.assertEqual(doc.getUndoManager().getAllUndoActionTitles()[0],
                         "VeskCite: Refresh Citations")

    def test_the_job_adds_a_documents_works_and_refreshes_it(self):
        doc = self.open(office.copy_in(PEER_DOCUMENT, "peer-job.fodt"), hidden=False)
        office.dispatch(doc, "service:org.veskoffice.veskcite.Job?addmissing")
        held, lacking = document.citations(doc)
        self.assertEqual(held.keys, [SMITH])
        self.assertTrue(fields.is_library_id(lacking.keys[0]))
        self.assertEqual(held.text, rendered([SMITH])["citations"][0])
        self.assertEqual(doc.getUndoManager().getAllUndoActionTitles()[0],
                         "VeskCite: Refresh Citations")

    def test_the_right_click_menu_offers_edit_citation_over_a_citation(self):
        doc = self.cited(self.new_document())
        citation = document.citations(doc)[0]
        inside = doc.Text.createTextCursorByRange(citation.mark.getAnchor().getStart())
        inside.goRight(2, False)
        outside = doc.Text.createTextCursorByRange(doc.Text.getStart())
        interceptor = context_menu.Interceptor(doc)
        for place, offered in ((inside, True), (outside, False)):
            with self.subTest(offered=offered):
                menu = Menu()
                writers = menu.createInstance("com.sun.star.ui.ActionTrigger")
                writers.Text = "Cut"
                menu.insertByIndex(0, writers)
                action = interceptor.notifyContextMenuExecute(MenuEvent(menu, place))
                texts = [getattr(entry, "Text", None) for entry in menu.entries]
                if offered:
                    self.assertEqual(action, EXECUTE_MODIFIED)
                    self.assertEqual(texts, ["Edit Citation\u2026", None, "Cut"])
                    self.assertEqual(menu.entries[1].kind,
                                     "com.sun.star.ui.ActionTriggerSeparator")
                    self.assertEqual(menu.getByIndex(0).CommandURL,
                                     "service:org.veskoffice.veskcite.Job?insert")
                else:
                    self.assertEqual((action, texts), (IGNORED, ["Cut"]))


class Menu(object):
    """The office's menu container as far as the interceptor uses it."""

    class Entry(object):
        def __init__(self, kind):
            self.kind = kind

    def __init__(self):
        self.entries = []

    def createInstance(self, kind):
        return self.Entry(kind)

    def insertByIndex(self, index, entry):
        self.entries.insert(index, entry)

    def getCount(self):
        return len(self.entries)

    def getByIndex(self, index):
        return self.entries[index]


class MenuEvent(object):
    """What the office hands an interceptor: the menu and the selection."""

    class _Selection(object):
        def __init__(self, selected):
            self.selected = selected

        def getSelection(self):
            return self.selected

    def __init__(self, menu, selected):
        self.ActionTriggerContainer = menu
        self.Selection = self._Selection(selected)


def looks(text_range):
    """(text, italic) pieces of a range, neighbours of one look merged."""
    pieces = []
    cursor = text_range.getText().createTextCursorByRange(text_range)
    for paragraph in harness_paragraphs(cursor):
        for portion in harness_paragraphs(paragraph):
            if portion.TextPortionType == "Text" and portion.getString():
                italic = portion.CharPosture.value == "ITALIC"
                if pieces and pieces[-1][1] == italic:
                    pieces[-1] = (pieces[-1][0] + portion.getString(), italic)
                else:
                    pieces.append((portion.getString(), italic))
    return pieces


def looks_of(markup):
    pieces = []
    for run in richtext.runs(markup):
        if pieces and pieces[-1][1] == run.italic:
            pieces[-1] = (pieces[-1][0] + run.text, run.italic)
        else:
            pieces.append((run.text, run.italic))
    return pieces


def harness_paragraphs(text_range):
    items = text_range.createEnumeration()
    while items.hasMoreElements():
        yield items.nextElement()


if __name__ == "__main__":
    unittest.main()
