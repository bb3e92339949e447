#!/usr/bin/env python3
"""Start to first paint: the program against a bare WebKitGTK window.

usage: xvfb-run -a first_paint_bench.py PROGRAM BARE_WEBVIEW [RUNS]

Each run starts the binary through WebKitWebDriver (which launches it with
--automation) and reads the page's first-contentful-paint time; the start is
the moment the session was requested. Prints the median of each and the
ratio program / bare.
"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

FIRST_PAINT = ("const e = performance.getEntriesByName('first-contentful-paint')[0];"
               "return e ? performance.timeOrigin + e.startTime : null;")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(base, method, path, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as reply:
        return json.load(reply)["value"]


def one_run(binary, env):
    port = free_port()
    base = f"http://127.0.0.1:{port}"
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(600):
            try:
                request(base, "GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                time.sleep(0.05)
        start = time.time() * 1000
        session = request(base, "POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}})["sessionId"]
        try:
            for _ in range(600):
                painted = request(base, "POST", f"/session/{session}/execute/sync",
                                  {"script": FIRST_PAINT, "args": []})
                if painted:
                    return painted - start
                time.sleep(0.05)
            raise RuntimeError(f"{binary} never painted")
        finally:
            request(base, "DELETE", f"/session/{session}")
    finally:
        driver.terminate()
        driver.wait(timeout=10)


def main():
    program, bare = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    work = tempfile.mkdtemp(prefix="first-paint-")
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=f"{work}/.config", XDG_DATA_HOME=f"{work}/.local/share",
               XDG_CACHE_HOME=f"{work}/.cache", XDG_RUNTIME_DIR=f"{work}/runtime", NO_AT_BRIDGE="1")
    os.makedirs(f"{work}/runtime", mode=0o700)
    try:
        results = {}
        for name, binary in (("bare WebKitGTK", bare), ("zyq-plugin-updater", program)):
            times = [one_run(binary, env) for _ in range(runs)]
            results[name] = statistics.median(times)
            print(f"{name:20s} median {results[name]:7.1f} ms  ({', '.join(f'{t:.0f}' for t in times)})")
        print(f"ratio program / bare: {results['zyq-plugin-updater'] / results['bare WebKitGTK']:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
