#!/usr/bin/env python3
"""The real window under Xvfb, driven through WebKitWebDriver.

usage: window_e2e.py PROGRAM

Run it under `xvfb-run -a`. Everything the program writes goes to a fresh
temporary home, and the catalog's addresses point at a small loopback server
started here. Checks: the page's start-up (settings, the catalog refused for
its signature, the automatic scan of the configured profile), a command round
trip, an event that reaches the page, a refused navigation, the content policy
and the window's minimum size.
"""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PROGRAM = os.path.abspath(sys.argv[1])
TIMEOUT = 60


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=TIMEOUT) as reply:
                return json.load(reply)["value"]
        except urllib.error.HTTPError as e:
            raise AssertionError(f"{method} {path}: {e.code} {e.read().decode()}") from None

    def session_request(self, method, path, body=None):
        return self.request(method, f"/session/{self.session}{path}", body)

    def execute(self, script, *args):
        return self.session_request("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.session_request("POST", "/execute/async", {"script": script, "args": list(args)})

    def wait_for(self, script, what, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.execute(script):
                return
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for {what}")


def program_environment(work, api_base):
    """The environment of a program run in `work`: a fresh home, a private
    runtime folder, no proxies, and every web address under `api_base`."""
    env = dict(os.environ)
    home = os.path.join(work, "home")
    runtime = os.path.join(work, "runtime")
    os.makedirs(home, exist_ok=True)
    os.makedirs(runtime, mode=0o700)
    for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
        env.pop(name, None)
        env.pop(name.upper(), None)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_RUNTIME_DIR=runtime,
               NO_AT_BRIDGE="1", SPDLOG_LEVEL="error",
               ZYQ_API_BASE=api_base, ZYQ_NPM_REGISTRY_URL=api_base + "/registry",
               ZYQ_NPM_DOWNLOADS_BASE=api_base, ZYQ_COMMUNITY_BASE=api_base + "/community")
    return env


def start_window(env, program=None, arguments=("--automation",)):
    """Starts WebKitWebDriver and, through it, the program's window (PROGRAM
    unless another is given)."""
    port = free_port()
    driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = WebDriver(port)
    try:
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                driver.request("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError, AssertionError):
                if time.monotonic() > deadline:
                    raise AssertionError("WebKitWebDriver did not start")
                time.sleep(0.1)
        started = driver.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": program or PROGRAM, "args": list(arguments)}}}})
        driver.session = started["sessionId"]
    except BaseException:
        stop_window(driver_process, driver)
        raise
    return driver_process, driver


def stop_window(driver_process, driver):
    if driver.session:
        try:
            driver.session_request("DELETE", "")
        except Exception:
            pass
    driver_process.terminate()
    try:
        driver_process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        driver_process.kill()


def end_journey(work, display, driver_process=None, driver=None, registry=None, site=None):
    """Stops what a journey in namespaces of its own started, the window
    first, and removes its folder."""
    if driver_process:
        stop_window(driver_process, driver)
    if registry:
        registry.stop()
    if site:
        site.shutdown()
    display.stop()
    shutil.rmtree(work, ignore_errors=True)


def invoke(driver, cmd, args):
    """Calls the bridge as the page does: the reply is the envelope's JSON text."""
    text = driver.execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.webkit.messageHandlers.zyq.postMessage({cmd: arguments[0], args: arguments[1]})"
        ".then(done, e => done(JSON.stringify({thrown: String(e)})));", cmd, args)
    return json.loads(text)


class CatalogSite(BaseHTTPRequestHandler):
    """The maker's API on loopback: catalog pages whose signature does not
    verify, and 404 for everything else (registries, counts, community list)."""

    PAGE = json.dumps({"total": 1, "plugins": [
        {"id": "zyq-weather", "description": "天气", "category": "tools", "stars": 9, "downloads": 90}]}).encode()

    def do_GET(self):
        self.server.paths.append(self.path)
        if self.path.startswith("/api/plugins?"):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("X-ZYQ-SIGNATURE", "0" * 128)
            self.send_header("Content-Length", str(len(self.PAGE)))
            self.end_headers()
            self.wfile.write(self.PAGE)
        else:
            self.send_error(404)

    def log_message(self, *args):
        pass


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


def start_catalog_site():
    return start_site(CatalogSite)


# The page's stores, as the page itself sees them.
STORES = ("const stores = document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s;"
          "const inventory = stores.get('inventory'), settings = stores.get('settings'), market = stores.get('market');")


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(value, f, ensure_ascii=False)


def save_screenshot(driver, name):
    """Keeps what the window shows as a test artifact, for a person to look at."""
    folder = os.environ.get("ZYQ_TEST_ARTIFACTS")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(base64.b64decode(driver.session_request("GET", "/screenshot")))


def click_button(driver, label, within="document"):
    """Clicks the button whose accessible name or text is `label`."""
    driver.wait_for(f"return [...{within}.querySelectorAll('button')].some(b => !b.disabled &&"
                    f" (b.getAttribute('aria-label') === {json.dumps(label)} || b.textContent.trim() === {json.dumps(label)}));",
                    f"the button {label}")
    driver.execute(f"[...{within}.querySelectorAll('button')].find(b => !b.disabled &&"
                   f" (b.getAttribute('aria-label') === {json.dumps(label)} || b.textContent.trim() === {json.dumps(label)})).click();"
                   " return 1;")


def check(condition, message):
    if not condition:
        raise AssertionError(message)
    print("ok:", message)


def main():
    work = tempfile.mkdtemp(prefix="window-e2e-")
    site = start_catalog_site()
    local = f"http://127.0.0.1:{site.server_address[1]}"
    env = program_environment(work, local)
    home = env["HOME"]
    os.makedirs(os.path.join(home, ".zyq"))

    # A product profile with two plugins, named by the settings file.
    profile = os.path.join(home, ".zyq", "profiles", "web")
    write_json(os.path.join(profile, "weather", "plugin.manifest.json"),
               {"id": "zyq-weather", "name": "Weather", "current_version": "1.0.0"})
    write_json(os.path.join(profile, "notes", "plugin.manifest.json"),
               {"id": "zyq-notes", "name": "Notes", "current_version": "0.3.0"})
    write_json(os.path.join(home, ".zyq", "plugin-updater-config.json"),
               {"proxy_base_url": "", "plugin_directory": profile,
                "auto_check_updates": False, "backup_before_update": True})
    # The last catalog that passed its check, which stands in for a refused one.
    write_json(os.path.join(home, ".config", "zyq-plugin-updater", "catalog.json"),
               [{"name": "zyq-weather", "url": None, "npm": None, "description": {"en": "Weather", "zh": "天气"},
                 "category": "tools", "stars": 5, "downloads": 70}])

    driver_process, driver = start_window(env)
    try:

        # The page mounts from the embedded assets, text decoded as UTF-8.
        driver.wait_for("const app = document.getElementById('app');"
                        "return !!app && app.children.length > 0;", "the page to mount")
        check(driver.session_request("GET", "/url").startswith("zyq://localhost/"), "the page is on zyq://localhost")
        check(driver.session_request("GET", "/title") == "ZYQ 插件升级管理工具", "the title is read as UTF-8")

        # The start-up: settings, catalog, automatic scan. The scan's list is
        # the last thing it sets; the update check after it may still run.
        driver.wait_for(STORES + "return inventory.plugins.length > 0 && !inventory.isScanning"
                        " && !document.querySelector('[data-testid=loading]');", "the start-up scan")
        state = driver.execute(STORES + "return JSON.parse(JSON.stringify({"
                               "plugins: inventory.plugins, config: settings.config, market: market.marketPlugins,"
                               "trust: market.catalogStatus}));")
        check(sorted(p["manifest"]["id"] for p in state["plugins"]) == ["zyq-notes", "zyq-weather"],
              "the automatic scan lists the profile's two plugins")
        check(all(p["install_path"].startswith(profile + "/") for p in state["plugins"]),
              "both come from the configured profile")
        check(state["config"] is not None and state["config"]["plugin_directory"] == profile,
              "the page loaded the settings")
        check(any(p.startswith("/api/plugins?") for p in site.paths), "the page asked for the catalog")
        check(state["trust"] == {"sig_valid": False, "source": "disk-cache(sig-fallback)"},
              f"the refused catalog's verdict reached the page ({state['trust']})")
        check([m["name"] for m in state["market"]] == ["zyq-weather"], "the market shows the cached catalog")
        weather = next(p for p in state["plugins"] if p["manifest"]["id"] == "zyq-weather")
        check(weather["stars"] == 5, "the scan completed the record from the cached catalog")
        check(driver.execute("return !!document.querySelector('[data-testid=sig-warning]');"),
              "the page shows the signature warning")
        check(driver.execute("return !!document.querySelector('[data-testid=plugin-table]');"),
              "the page shows its plugin table, not the empty state")
        time.sleep(1.0)
        save_screenshot(driver, "window-startup.png")

        # The plugin table opens on its installed tab; the market tab shows the catalog.
        check(driver.execute("return document.querySelector('[data-testid=tab-installed]').getAttribute('aria-selected');")
              == "true", "the plugin table opens on the installed tab")
        driver.execute("document.querySelector('[data-testid=tab-market]').click(); return 1;")
        driver.wait_for("return [...document.querySelectorAll('[data-testid=market-card]')]"
                        ".some(c => c.offsetParent && c.textContent.includes('zyq-weather'));", "the market tab")
        driver.execute("document.querySelector('[data-testid=tab-installed]').click(); return 1;")

        # A command round trip, the version query and an unknown name.
        reply = invoke(driver, "get_config", {})
        check(reply.get("ok") is True and reply["value"]["plugin_directory"] == profile,
              "get_config answers with the settings file's values")
        check(list(reply["value"].keys())[:3] == ["proxy_base_url", "plugin_directory", "auto_check_updates"],
              "the reply keeps the record's key order")
        check(invoke(driver, "__app_version", {}) == {"ok": True, "value": "1.14.1"}, "the version query")
        check(invoke(driver, "no_such_command", {}) == {"ok": False, "error": "Command no_such_command not found"},
              "an unknown command is refused with the shell's text")
        reply = invoke(driver, "validate_directory", {"path": os.path.join(work, "missing")})
        check(reply == {"ok": False, "error": "目录不存在"}, "an error reply carries the plain text")

        # An event: a second launch with a link reaches the listening page.
        driver.execute("window.__seen = [];"
                       "const original = window.__zyqEmit;"
                       "window.__zyqEmit = (name, payload) => {"
                       "  window.__seen.push([name, payload]);"
                       "  if (original) original(name, payload);"
                       "};")
        check(invoke(driver, "__listen", {"event": "deep-link-action"}) == {"ok": True, "value": None},
              "the page subscribes to deep-link-action")
        second = subprocess.run([PROGRAM, "--automation", "zyqupdater://offline?from=test"], env=env,
                                timeout=TIMEOUT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(second.returncode == 0, "the second launch hands over and ends")
        driver.wait_for("return window.__seen.length > 0;", "the deep-link event")
        check(driver.execute("return window.__seen;") == [["deep-link-action", "\"offline\""]],
              "the event arrives with its JSON text payload")

        # The window never leaves its origin and opens no other window.
        driver.execute("window.location.href = 'http://127.0.0.1:9/elsewhere'; return 1;")
        time.sleep(1.0)
        check(driver.session_request("GET", "/url").startswith("zyq://localhost/"), "a navigation away is refused")
        check(driver.execute("return window.open('zyq://localhost/') === null;"), "no new window opens")

        # The page's content policy refuses inline script.
        driver.execute("const s = document.createElement('script');"
                       "s.textContent = 'window.__inline = 1';"
                       "document.head.appendChild(s); return 1;")
        check(driver.execute("return window.__inline === undefined;"), "inline script does not run")
        check(driver.execute("try { eval('1'); return 'ran'; } catch (e) { return 'blocked'; }") == "blocked",
              "eval is refused")

        # The size: 1200 by 800 at first, never below 900 by 600.
        rect = driver.session_request("GET", "/window/rect")
        check(rect["width"] >= 1200 and rect["height"] >= 800, f"the window opens at 1200x800 ({rect})")
        driver.session_request("POST", "/window/rect", {"width": 400, "height": 300})
        time.sleep(0.5)
        rect = driver.session_request("GET", "/window/rect")
        check(rect["width"] >= 900 and rect["height"] >= 600, f"the window stays at least 900x600 ({rect})")

        driver.session_request("DELETE", "")
        driver.session = None
        print("window e2e: ok")
    finally:
        stop_window(driver_process, driver)
        site.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
