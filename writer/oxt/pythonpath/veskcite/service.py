"""The client of VeskCite's local service on 127.0.0.1."""

import http.client
import json
import os
import urllib.parse

DEFAULT_PORT = 23129
TIMEOUT = 10

NOT_RUNNING = "VeskCite is not running. Start VeskCite, then try again."


class Unavailable(Exception):
    """A service call that failed; its text is a sentence for the person."""


def _port_from_environment():
    # A port that is not a whole number from 1 to 65535 falls back to the
    # default: a command has nowhere to say what is wrong with the variable.
    try:
        port = int(os.environ.get("VESKCITE_PORT", ""))
    except ValueError:
        return DEFAULT_PORT
    return port if 0 < port < 65536 else DEFAULT_PORT


class Service(object):
    """One command's way to the service. Made when a command starts, so a
    changed VESKCITE_PORT counts from the next command."""

    def __init__(self, port=None, timeout=TIMEOUT):
        self.port = port if port is not None else _port_from_environment()
        self.timeout = timeout

    def _call(self, method, path, query=None, body=None):
        if query:
            path += "?" + urllib.parse.urlencode(query)
        headers = {}
        data = None
        if body is not None:
            data = json.dumps(body).encode("utf-8")
            headers["Content-Type"] = "application/json"
        # http.client, not urllib: a proxy from the environment must never see
        # these calls, and no Origin header goes out (we are not a web page).
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
        try:
            connection.request(method, path, body=data, headers=headers)
            response = connection.getresponse()
            status = response.status
            payload = response.read()
        except (OSError, http.client.HTTPException):
            raise Unavailable(NOT_RUNNING)
        finally:
            connection.close()
        answer = _json_or_none(payload)
        if not 200 <= status < 300:
            message = answer.get("error") if isinstance(answer, dict) else None
            if isinstance(message, str) and message:
                raise Unavailable(message)
            raise Unavailable("VeskCite refused the request (%d)." % status)
        if not isinstance(answer, dict):
            # Whatever answered on the port, it was not VeskCite.
            raise Unavailable(NOT_RUNNING)
        return answer

    def status(self):
        return self._call("GET", "/v1/status")

    def styles(self):
        """The built-in styles: [{"id", "name", "note"}]."""
        return _list(self._call("GET", "/v1/styles").get("styles"))

    def works(self, query="", limit=100, ids=None):
        """Work summaries matching `query`; the given ids come first."""
        params = [("q", query), ("limit", str(limit))]
        if ids:
            params.append(("ids", ",".join(ids)))
        return _list(self._call("GET", "/v1/works", params).get("works"))

    def items(self, ids):
        """id -> CSL record for the ids the library holds, and the unknown ids."""
        answer = self._call("POST", "/v1/items", body={"ids": list(ids)})
        records = {}
        for item in _list(answer.get("items")):
            if isinstance(item, dict) and isinstance(item.get("csl"), dict):
                records[item.get("id")] = item["csl"]
        return records, _list(answer.get("unknown"))

    def render(self, groups, style, items=None):
        return self._call("POST", "/v1/render",
                          body={"groups": groups, "style": style, "items": items or {}})

    def standing(self, items):
        """[{"id", "standing", "libraryId"}] for items [{"id", "csl"}]."""
        return _list(self._call("POST", "/v1/standing", body={"items": items}).get("works"))

    def add(self, items):
        return self._call("POST", "/v1/add", body={"items": items})


def _json_or_none(payload):
    try:
        return json.loads(payload.decode("utf-8"))
    except Exception:
        return None


def _list(value):
    return value if isinstance(value, list) else []
