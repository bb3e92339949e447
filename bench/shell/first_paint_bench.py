#!/usr/bin/env python3
"""Start to first paint and memory: the program against a bare WebKitGTK window.

usage: xvfb-run -a first_paint_bench.py PROGRAM BARE_WEBVIEW [RUNS]

Each run starts the binary through WebKitWebDriver (which launches it with
--automation) and reads the page's first-contentful-paint time; the start is
the moment the session was requested. Once the window has settled, the
proportional set size (PSS) of the binary and every process it started (the
WebKit web and network processes) is added up. The two binaries take turns,
run by run. Prints the median of each and the ratios program / bare.

Every address of the catalog points at a small loopback server started here,
so a run never reaches the maker's real server.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

# The journeys' loopback stand-in for the maker's site.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from support.sites import start_catalog_site  # noqa: E402
from support.window import free_port  # noqa: E402

FIRST_PAINT = ("const e = performance.getEntriesByName('first-contentful-paint')[0];"
               "return e ? performance.timeOrigin + e.startTime : null;")
# Time after the first paint for the page's start-up work to finish before
# memory is read.
SETTLE_SECONDS = 3


def children_by_parent():
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                # The name in brackets may hold spaces: fields follow its ")".
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        tree.setdefault(parent, []).append(int(entry))
    return tree


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_pss_mib(driver_pid):
    """PSS of everything the driver started (the binary and its children),
    the driver itself left out."""
    tree = children_by_parent()
    total, pending = 0, list(tree.get(driver_pid, []))
    while pending:
        pid = pending.pop()
        total += pss_kib(pid)
        pending.extend(tree.get(pid, []))
    return total / 1024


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
                    time.sleep(SETTLE_SECONDS)
                    return painted - start, tree_pss_mib(driver.pid)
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
    site = start_catalog_site({"total": 0, "plugins": []}, signature=None)
    local = f"http://127.0.0.1:{site.server_address[1]}"
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
    env.update(HOME=work, XDG_CONFIG_HOME=f"{work}/.config", XDG_DATA_HOME=f"{work}/.local/share",
               XDG_CACHE_HOME=f"{work}/.cache", XDG_RUNTIME_DIR=f"{work}/runtime", NO_AT_BRIDGE="1",
               ZYQ_API_BASE=local, ZYQ_NPM_REGISTRY_URL=local + "/registry",
               ZYQ_NPM_DOWNLOADS_BASE=local, ZYQ_COMMUNITY_BASE=local + "/community")
    os.makedirs(f"{work}/runtime", mode=0o700)
    profile = f"{work}/.zyq/profiles/web"
    os.makedirs(profile)
    with open(f"{work}/.zyq/plugin-updater-config.json", "w") as f:
        json.dump({"proxy_base_url": "", "plugin_directory": profile, "auto_check_updates": False,
                   "backup_before_update": True}, f)
    try:
        paint, memory = {}, {}
        binaries = (("bare WebKitGTK", bare), ("zyq-plugin-updater", program))
        # The two take turns, so that a machine that speeds up or slows down
        # during the run (caches warming, other work) weighs on both alike.
        samples = {name: [] for name, _ in binaries}
        for _ in range(runs):
            for name, binary in binaries:
                samples[name].append(one_run(binary, env))
        for name, _ in binaries:
            times, sizes = [t for t, _ in samples[name]], [m for _, m in samples[name]]
            paint[name], memory[name] = statistics.median(times), statistics.median(sizes)
            print(f"{name:20s} first paint median {paint[name]:7.1f} ms  ({', '.join(f'{t:.0f}' for t in times)})")
            print(f"{name:20s} PSS median {memory[name]:7.1f} MiB  ({', '.join(f'{m:.0f}' for m in sizes)})")
        print(f"ratio program / bare: first paint {paint['zyq-plugin-updater'] / paint['bare WebKitGTK']:.2f}, "
              f"PSS {memory['zyq-plugin-updater'] / memory['bare WebKitGTK']:.2f}")
        print(f"requests served by the loopback catalog server: {len(site.paths)}")
    finally:
        site.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
