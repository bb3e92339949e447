"""Loopback HTTP servers that stand for the maker's site in the journeys and
the benchmarks, each on a port of its own and threads of its own."""
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def start_site(handler):
    """A loopback HTTP server answering with `handler` on threads of its own."""
    site = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    site.daemon_threads = True
    site.paths = []
    threading.Thread(target=site.serve_forever, daemon=True).start()
    return site


def reply_json(handler, value):
    """Answers the request `handler` serves with `value` as JSON."""
    body = json.dumps(value).encode()
    handler.send_response(200)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


def start_maker_site(catalog, bundle):
    """The maker's API on loopback: `catalog` as the one catalog page, the
    index of the one `bundle`, its detail and a compatibility check without
    conflicts, all without a signature; 404 for everything else. Every path
    asked for is kept in the server's `paths`."""

    class MakerSite(BaseHTTPRequestHandler):
        def do_GET(self):
            path, _, query = self.path.partition("?")
            self.server.paths.append(self.path)
            if path == "/api/plugins":
                reply_json(self, catalog)
            elif path == "/api/bundles" and query == "page_size=200&page=1":
                reply_json(self, {"total": 1, "bundles": [bundle]})
            elif path == "/api/bundle" and query == "id=" + bundle["id"]:
                reply_json(self, bundle)
            elif path == "/api/bundles/compat/check":
                reply_json(self, {"items": [], "all_compatible": True, "has_blocking_conflict": False})
            else:
                self.send_error(404)

        def log_message(self, *args):
            pass

    return start_site(MakerSite)


# The catalog page the window journeys get: one plugin, under a signature
# that does not verify.
REFUSED_CATALOG = {"total": 1, "plugins": [
    {"id": "zyq-weather", "description": "天气", "category": "tools", "stars": 9, "downloads": 90}]}
REFUSED_SIGNATURE = "0" * 128


def start_catalog_site(page=REFUSED_CATALOG, signature=REFUSED_SIGNATURE, keys=None):
    """The maker's API on loopback: `page` as every catalog page, under
    `signature` (no signature header when it is None; the page's own signature
    by the test key pair `keys` when they are given), and 404 for everything
    else (registries, counts, community list). Every path asked for is kept in
    the server's `paths`."""
    body = json.dumps(page).encode()
    if keys is not None:
        signature = keys.sign_hex(body)

    class CatalogSite(BaseHTTPRequestHandler):
        def do_GET(self):
            self.server.paths.append(self.path)
            if self.path.startswith("/api/plugins?"):
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                if signature is not None:
                    self.send_header("X-ZYQ-SIGNATURE", signature)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            else:
                self.send_error(404)

        def log_message(self, *args):
            pass

    return start_site(CatalogSite)
