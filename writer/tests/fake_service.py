"""A small stand-in for the local service on loopback, for the office tests
when the program's own service cannot render yet. It answers the seven
endpoints the extension calls, from a library held in memory that the tests
fill through /v1/add, as they fill the real one.

Its texts are its own: tests compare a document with what the service
rendered, never with fixed strings."""

import html
import http.server
import json
import threading

_ULID = frozenset("0123456789ABCDEFGHJKMNPQRSTVWXYZ")
STYLES = [
    {"id": "apa", "name": "APA 7th edition", "note": False},
    {"id": "chicago-note-bibliography", "name": "Chicago (notes)", "note": True},
]


def _is_ulid(text):
    return isinstance(text, str) and len(text) == 26 and all(c in _ULID for c in text)


def _family(csl):
    authors = csl.get("author") or []
    if authors and isinstance(authors[0], dict):
        return authors[0].get("family") or authors[0].get("literal") or "Anon"
    return "Anon"


def _year(csl):
    try:
        return str(csl["issued"]["date-parts"][0][0])
    except Exception:
        return "n.d."


def _doi(csl):
    doi = csl.get("DOI")
    return doi.lower() if isinstance(doi, str) and doi else None


class FakeService(object):
    def __init__(self):
        self.works = {}  # id -> csl
        self.trash = set()
        self.calls = []
        self.minted = 0
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                path, _, query = self.path.partition("?")
                fake.calls.append(path)
                try:
                    status, reply = fake.route(self.command, path, query, body)
                except Exception as error:  # a fault of the fake shows in the test
                    status, reply = 400, {"error": "fake: %r" % (error,)}
                data = json.dumps(reply).encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", "application/json; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = _answer
            do_POST = _answer

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, args=(0.05,))
        self.thread.daemon = True
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()

    def route(self, method, path, query, body):
        import urllib.parse
        if method == "GET" and path == "/v1/status":
            return 200, {"api": 1, "name": "VeskCite", "works": len(self.live())}
        if method == "GET" and path == "/v1/styles":
            return 200, {"styles": STYLES}
        if method == "GET" and path == "/v1/works":
            return 200, self.search(dict(urllib.parse.parse_qsl(query)))
        request = json.loads(body.decode("utf-8")) if body else {}
        handlers = {"/v1/items": self.items, "/v1/render": self.render,
                    "/v1/standing": self.standing, "/v1/add": self.add}
        if method == "POST" and path in handlers:
            return handlers[path](request)
        return 404, {"error": "No such request."}

    def live(self):
        return dict((i, c) for i, c in self.works.items() if i not in self.trash)

    def summary(self, work_id, csl):
        return {"author": _family(csl), "container": csl.get("container-title", ""),
                "id": work_id, "inline": "(%s, %s)" % (_family(csl), _year(csl)),
                "title": csl.get("title", ""), "year": _year(csl)}

    def search(self, query):
        words = query.get("q", "").lower().split()
        first = [i for i in query.get("ids", "").split(",") if i in self.live()]
        found = [i for i, c in sorted(self.live().items())
                 if i not in first
                 and all(w in json.dumps(c, ensure_ascii=False).lower() for w in words)]
        found = found[:int(query.get("limit", "50"))]
        return {"works": [self.summary(i, self.works[i]) for i in first + found]}

    def items(self, request):
        live = self.live()
        return 200, {"items": [{"id": i, "csl": dict(live[i], id=i)} for i in request["ids"]
                               if i in live],
                     "unknown": [i for i in request["ids"] if i not in live]}

    def render(self, request):
        style = request["style"]
        note = style == "chicago-note-bibliography"
        if style not in ("apa", "chicago-note-bibliography"):
            return 400, {"error": 'No citation style "%s"' % style}
        live = self.live()
        carried = request.get("items") or {}
        missing = []
        cited = []
        texts = []
        markups = []
        for group in request["groups"]:
            parts = []
            markup_parts = []
            for entry in group:
                key = entry if isinstance(entry, str) else entry["id"]
                csl = live.get(key)
                if csl is None:
                    if key not in missing:
                        missing.append(key)
                    csl = carried.get(key)
                if csl is None:
                    parts = None
                    break
                if key not in cited:
                    cited.append(key)
                where = ""
                if isinstance(entry, dict) and entry.get("locator"):
                    where = ", p. " + entry["locator"]
                if note:
                    parts.append("%s, %s%s" % (_family(csl), csl.get("title", ""), where))
                    markup_parts.append("%s, <i>%s</i>%s" % (
                        html.escape(_family(csl)), html.escape(csl.get("title", "")), where))
                else:
                    parts.append("%s, %s%s" % (_family(csl), _year(csl), where))
                    markup_parts.append(html.escape(parts[-1]))
            if not parts:
                texts.append(None)
                markups.append(None)
            elif note:
                texts.append("; ".join(parts) + ".")
                markups.append("; ".join(markup_parts) + ".")
            else:
                texts.append("(" + "; ".join(parts) + ")")
                markups.append("(" + "; ".join(markup_parts) + ")")
        bibliography = []
        for key in sorted(cited, key=lambda k: _family(live.get(k) or carried.get(k))):
            csl = live.get(key) or carried.get(key)
            text = "%s (%s). %s." % (_family(csl), _year(csl), csl.get("title", ""))
            markup = "%s (%s). <i>%s</i>." % (html.escape(_family(csl)), _year(csl),
                                               html.escape(csl.get("title", "")))
            bibliography.append({"html": markup, "id": key, "text": text})
        return 200, {"bibliography": bibliography, "citations": texts, "citationsHtml": markups,
                     "missing": missing, "noteStyle": note and bool(cited)}

    def standing(self, request):
        answers = []
        for item in request["items"]:
            if item["id"] in self.works:
                answers.append({"id": item["id"], "libraryId": None,
                                "standing": "deleted" if item["id"] in self.trash else "library"})
                continue
            doi = _doi(item.get("csl") or {})
            same = [i for i, c in sorted(self.live().items()) if doi and _doi(c) == doi]
            if same:
                answers.append({"id": item["id"], "libraryId": same[-1], "standing": "same"})
            else:
                answers.append({"id": item["id"], "libraryId": None, "standing": "missing"})
        return 200, {"works": answers}

    def add(self, request):
        reply = {"added": [], "minted": [], "refused": [], "restored": []}
        for item in request["items"]:
            work_id = item["id"]
            if not _is_ulid(work_id):
                self.minted += 1
                new_id = "01JFAKE0000000000000%06d" % self.minted
                reply["minted"].append({"from": work_id, "id": new_id})
                work_id = new_id
            if work_id in self.trash:
                self.trash.discard(work_id)
                reply["restored"].append(work_id)
            elif work_id not in self.works:
                self.works[work_id] = dict(item["csl"])
                reply["added"].append(work_id)
        return 200, reply
