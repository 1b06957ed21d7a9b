import http.server
import json
import os
import socket
import threading
import unittest
from unittest import mock

from veskcite import service
from veskcite.service import Service, Unavailable


class StandIn(object):
    """A local HTTP server that records each request and answers as scripted."""

    def __init__(self):
        self.requests = []
        self.status = 200
        self.reply = b"{}"
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                stand_in.requests.append({
                    "method": self.command,
                    "path": self.path,
                    "headers": dict(self.headers.items()),
                    "body": self.rfile.read(length) if length else None,
                })
                self.send_response(stand_in.status)
                self.send_header("Content-Type", "application/json; charset=utf-8")
                self.send_header("Content-Length", str(len(stand_in.reply)))
                self.end_headers()
                self.wfile.write(stand_in.reply)

            do_GET = _answer
            do_POST = _answer

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, args=(0.05,))
        self.thread.start()

    def answer(self, value, status=200):
        self.status = status
        self.reply = value if isinstance(value, bytes) else json.dumps(value).encode("utf-8")

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class ServiceClientTest(unittest.TestCase):
    def setUp(self):
        self.stand_in = StandIn()
        self.addCleanup(self.stand_in.close)
        self.service = Service(self.stand_in.port)

    def last(self):
        return self.stand_in.requests[-1]

    def test_gets_carry_no_body_and_no_origin(self):
        self.stand_in.answer({"styles": [{"id": "apa", "name": "APA 7th edition", "note": False}]})
        self.assertEqual(self.service.styles(),
                         [{"id": "apa", "name": "APA 7th edition", "note": False}])
        request = self.last()
        self.assertEqual((request["method"], request["path"], request["body"]),
                         ("GET", "/v1/styles", None))
        headers = {name.lower(): value for name, value in request["headers"].items()}
        self.assertEqual(headers["host"], "127.0.0.1:%d" % self.stand_in.port)
        self.assertNotIn("origin", headers)
        self.assertNotIn("content-type", headers)
        self.stand_in.answer({"api": 1, "works": 3})
        self.assertEqual(self.service.status(), {"api": 1, "works": 3})
        self.assertEqual(self.last()["path"], "/v1/status")

    def test_works_query_is_form_encoded_in_order(self):
        self.stand_in.answer({"works": [{"id": "A"}]})
        self.assertEqual(self.service.works(), [{"id": "A"}])
        self.assertEqual(self.last()["path"], "/v1/works?q=&limit=100")
        self.service.works("caf\u00e9 & b+c", 5, ["A", "B"])
        self.assertEqual(self.last()["path"],
                         "/v1/works?q=caf%C3%A9+%26+b%2Bc&limit=5&ids=A%2CB")

    def test_posts_send_standard_json_with_ascii_escapes(self):
        self.stand_in.answer({"items": [{"id": "A", "csl": {"title": "T"}, "keys": []},
                                        {"id": "B", "csl": "not an object"}],
                              "unknown": ["Z"]})
        records, unknown = self.service.items(["A", "caf\u00e9"])
        self.assertEqual((records, unknown), ({"A": {"title": "T"}}, ["Z"]))
        request = self.last()
        self.assertEqual((request["method"], request["path"]), ("POST", "/v1/items"))
        self.assertEqual(request["body"], b'{"ids": ["A", "caf\\u00e9"]}')
        headers = {name.lower(): value for name, value in request["headers"].items()}
        self.assertEqual(headers["content-type"], "application/json")
        self.assertNotIn("origin", headers)

    def test_each_post_has_its_path_and_body(self):
        answer = {"noteStyle": False, "citations": ["(A)"], "works": [{"id": "k"}]}
        self.stand_in.answer(answer)
        calls = [
            (lambda: self.service.render([["A", {"id": "B", "locator": "2"}]], "apa"),
             "/v1/render", {"groups": [["A", {"id": "B", "locator": "2"}]], "style": "apa",
                            "items": {}}, answer),
            (lambda: self.service.render([["k"]], "ieee", {"k": {"title": "T"}}),
             "/v1/render", {"groups": [["k"]], "style": "ieee", "items": {"k": {"title": "T"}}},
             answer),
            (lambda: self.service.standing([{"id": "k", "csl": {}}]),
             "/v1/standing", {"items": [{"id": "k", "csl": {}}]}, [{"id": "k"}]),
            (lambda: self.service.add([{"id": "k", "csl": {}}]),
             "/v1/add", {"items": [{"id": "k", "csl": {}}]}, answer),
        ]
        for call, path, body, result in calls:
            with self.subTest(path=path, body=body):
                self.assertEqual(call(), result)
                request = self.last()
                self.assertEqual((request["method"], request["path"]), ("POST", path))
                self.assertEqual(json.loads(request["body"].decode("utf-8")), body)

    def test_failures_are_sentences(self):
        cases = [
            ({"error": "The request could not be read: missing field `ids`"}, 400,
             "The request could not be read: missing field `ids`"),
            ({"error": "The VeskCite library cannot be opened: disk gone"}, 503,
             "The VeskCite library cannot be opened: disk gone"),
            ({"error": ""}, 400, "VeskCite refused the request (400)."),
            ({"message": "x"}, 500, "VeskCite refused the request (500)."),
            (b"<html>Not Found</html>", 404, "VeskCite refused the request (404)."),
            # Something else holds the port.
            (b"<html>hello</html>", 200, service.NOT_RUNNING),
            ([1, 2], 200, service.NOT_RUNNING),
        ]
        for reply, status, sentence in cases:
            with self.subTest(reply=reply, status=status):
                self.stand_in.answer(reply, status)
                with self.assertRaises(Unavailable) as raised:
                    self.service.items(["A"])
                self.assertEqual(str(raised.exception), sentence)


class UnreachableServiceTest(unittest.TestCase):
    def assert_not_running(self, service_object):
        with self.assertRaises(Unavailable) as raised:
            service_object.styles()
        self.assertEqual(str(raised.exception),
                         "VeskCite is not running. Start VeskCite, then try again.")

    def test_closed_port(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        self.assert_not_running(Service(port))

    def test_a_listener_that_never_answers_times_out(self):
        with socket.socket() as silent:
            silent.bind(("127.0.0.1", 0))
            silent.listen(1)
            self.assert_not_running(Service(silent.getsockname()[1], timeout=0.2))

    def test_a_connection_closed_without_a_reply(self):
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)

            def close_at_once():
                connection, _ = listener.accept()
                connection.recv(65536)
                connection.close()

            closer = threading.Thread(target=close_at_once)
            closer.start()
            self.assert_not_running(Service(listener.getsockname()[1]))
            closer.join()


class PortTest(unittest.TestCase):
    def test_port_comes_from_the_caller_the_environment_or_the_default(self):
        cases = [
            ({"VESKCITE_PORT": "23130"}, None, 23130),
            ({"VESKCITE_PORT": " 23131 "}, None, 23131),
            ({"VESKCITE_PORT": "23130"}, 40000, 40000),
            ({}, None, 23129),
            ({"VESKCITE_PORT": ""}, None, 23129),
            ({"VESKCITE_PORT": "port"}, None, 23129),
            ({"VESKCITE_PORT": "2313O"}, None, 23129),
            ({"VESKCITE_PORT": "70000"}, None, 23129),
            ({"VESKCITE_PORT": "0"}, None, 23129),
            ({"VESKCITE_PORT": "-1"}, None, 23129),
        ]
        for environment, given, port in cases:
            with self.subTest(environment=environment, given=given):
                with mock.patch.dict(os.environ, environment, clear=False):
                    if "VESKCITE_PORT" not in environment:
                        os.environ.pop("VESKCITE_PORT", None)
                    made = Service(given)
                self.assertEqual(made.port, port)
                self.assertEqual(made.timeout, 10)


if __name__ == "__main__":
    unittest.main()
