"""The real window under Xvfb, driven through WebKitWebDriver, for the
journeys: the program's environment, the window's start and stop, the bridge
as the page calls it, and the checks a journey prints.

PROGRAM is the program every journey is given as its first argument.
"""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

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


def program_environment(work, api_base, home=None):
    """The environment of a program run in `work`: a fresh home (`home`, or a
    folder of `work`), a private runtime folder, no proxies, and every web
    address under `api_base`."""
    env = dict(os.environ)
    home = home or os.path.join(work, "home")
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


# Gives the page window.__send(message): posts a call straight to the bridge,
# tagged for the journey, and resolves with the reply's envelope text. The
# page's own calls still reach the page's resolver. Installed once per
# document; replies to the journey's calls of an earlier document go nowhere.
SENDER = """
if (!window.__send) {
  const bridge = window.webkit.messageHandlers.zyq;
  const pageReply = window.__zyqReply;
  const waiting = new Map();
  let last = 0;
  window.__zyqReply = (id, generation, text) => {
    if (generation !== 'journey') return pageReply(id, generation, text);
    const resolve = waiting.get(id);
    waiting.delete(id);
    if (resolve) resolve(text);
  };
  window.__send = (message) => new Promise((resolve) => {
    const id = `journey-${++last}`;
    waiting.set(id, resolve);
    bridge.postMessage({...message, id, generation: 'journey'});
  });
}
"""


def invoke(driver, cmd, args):
    """Calls the bridge as the page does: the reply is the envelope's JSON text."""
    text = driver.execute_async(
        SENDER + "const done = arguments[arguments.length - 1];"
        "window.__send({cmd: arguments[0], args: arguments[1]})"
        ".then(done, e => done(JSON.stringify({thrown: String(e)})));", cmd, args)
    return json.loads(text)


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
