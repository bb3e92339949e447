#!/usr/bin/env python3
"""The automatic-update float in the real window, through WebKitWebDriver:
it appears, shows the download's progress, and "立即安装" puts the release in
place of the program and starts it.

usage: auto_update_float_e2e.py PROGRAM

PROGRAM is the test build that checks the maker's signatures with the public
half of a test key pair given on its command line; this journey makes the
pair and signs the manifest with it. A copy of PROGRAM in a temporary folder
is what runs and gets replaced. The maker's API is a loopback server that
serves the signed manifest and the release, a small script that writes a
marker file with its arguments; the release's second half is held back until
the page has shown the download under way. Runs in namespaces of its own
(see namespaces.py).
"""
import hashlib
import json
import os
import shutil
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.namespaces import Display, enter_test_namespaces  # noqa: E402
from support.test_keys import TestKeyPair  # noqa: E402
from support.window import (PROGRAM, TIMEOUT, check, end_journey, program_environment, save_screenshot,  # noqa: E402
                            start_window, write_json)

RELEASE_VERSION = "9.0.0"
FLOAT = "document.querySelector('[data-testid=auto-update-float]')"


class MakerSite(BaseHTTPRequestHandler):
    """The signed manifest, and the release with its second half held until
    the journey lets it go; 404 for everything else."""

    def do_GET(self):
        site = self.server
        if self.path == "/api/updater/latest":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("X-ZYQ-SIGNATURE", site.keys.sign_hex(site.manifest))
            self.send_header("Content-Length", str(len(site.manifest)))
            self.end_headers()
            self.wfile.write(site.manifest)
        elif self.path == "/zyq-plugin-updater.exe":
            half = len(site.release) // 2
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(site.release)))
            self.end_headers()
            self.wfile.write(site.release[:half])
            self.wfile.flush()
            site.release_rest.wait(TIMEOUT)
            self.wfile.write(site.release[half:])
        else:
            self.send_error(404)

    def log_message(self, *args):
        pass


def release_script(marker):
    """A real program for the release: writes its arguments to `marker`
    (whole, through a rename) and exits. Padded so that it arrives in parts."""
    body = ("#!/bin/sh\n"
            f"printf '%s\\n' \"$@\" > '{marker}.part' && mv '{marker}.part' '{marker}'\n"
            "exit 0\n")
    return body + "".join(f"# padding {i:05} {'y' * 100}\n" for i in range(2000))


def main():
    enter_test_namespaces()
    work = tempfile.mkdtemp(prefix="auto-update-e2e-")
    display = Display()
    keys = TestKeyPair()
    marker = os.path.join(work, "release-ran")
    release = release_script(marker).encode()
    site = ThreadingHTTPServer(("127.0.0.1", 0), MakerSite)
    base = f"http://127.0.0.1:{site.server_address[1]}"
    site.keys = keys
    site.release = release
    site.release_rest = threading.Event()
    site.manifest = json.dumps({"version": RELEASE_VERSION, "changelog": ["更快的检查"],
                                "release_url": base + "/zyq-plugin-updater.exe",
                                "sha256": hashlib.sha256(release).hexdigest()}).encode()
    threading.Thread(target=site.serve_forever, daemon=True).start()

    # The program that gets replaced: a copy, never the build's own.
    program = os.path.join(work, "bin", "zyq-plugin-updater")
    os.makedirs(os.path.dirname(program))
    shutil.copy2(PROGRAM, program)
    arguments = ["--automation", keys.program_argument()]

    driver_process = driver = None
    try:
        env = program_environment(work, base)
        write_json(os.path.join(env["HOME"], ".zyq", "plugin-updater-config.json"),
                   {"proxy_base_url": "", "plugin_directory": "", "auto_check_updates": True,
                    "backup_before_update": True})

        driver_process, driver = start_window(env, program, arguments)
        driver.wait_for(f"return !!{FLOAT};", "the automatic-update float")
        versions = driver.execute(f"const f = {FLOAT}; return [f.querySelector('[data-testid=auto-update-current]')"
                                  ".textContent.trim(), f.querySelector('[data-testid=auto-update-latest]').textContent.trim()];")
        check(versions == ["v1.14.1", "v" + RELEASE_VERSION], f"the float offers the signed release ({versions})")
        driver.wait_for(f"const p = {FLOAT}.querySelector('[data-testid=auto-update-progress]');"
                        "return !!p && p.textContent.includes('已下载');", "the download's progress")
        shown = driver.execute(f"const f = {FLOAT};"
                               "return [f.querySelector('.auto-update-float__bar').style.width,"
                               " f.querySelector('[data-testid=auto-update-progress]').textContent.trim()];")
        percent = float(shown[0].rstrip("%"))
        check(0 < percent < 100, f"the float shows the download part-way ({shown[0]}: {shown[1]})")
        check(not driver.execute(f"return [...{FLOAT}.querySelectorAll('button')]"
                                 ".some(b => b.textContent.trim() === '立即安装');"),
              "nothing can be installed while the download runs")
        save_screenshot(driver, "window-auto-update-progress.png")

        site.release_rest.set()
        driver.wait_for(f"return !!{FLOAT}.querySelector('[data-testid=auto-update-ready]');", "the download to finish")
        save_screenshot(driver, "window-auto-update-ready.png")
        driver.wait_for(f"return [...{FLOAT}.querySelectorAll('button')].some(b => b.textContent.trim() === '立即安装');",
                        "the install button")
        # The click ends this window's process, which may take the call's
        # answer with it: the marker below is what tells.
        try:
            driver.execute(f"const b = [...{FLOAT}.querySelectorAll('button')]"
                           ".find(b => b.textContent.trim() === '立即安装');"
                           "setTimeout(() => b.click(), 100); return 1;")
        except AssertionError:
            pass

        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(marker) and time.monotonic() < deadline:
            time.sleep(0.1)
        check(os.path.exists(marker), "the release ran")
        with open(marker) as f:
            ran_with = f.read().splitlines()
        check(ran_with == arguments, f"it ran with the program's own arguments ({ran_with[:1]}...)")
        with open(program, "rb") as f:
            check(f.read() == release, "the release took the program's place")
        check(os.access(program, os.X_OK), "the new program is executable")
        leftovers = sorted(set(os.listdir(os.path.dirname(program))) - {"zyq-plugin-updater"})
        check(leftovers == [], f"nothing else is left beside it ({leftovers})")
        print("auto update float e2e: ok")
    finally:
        site.release_rest.set()
        end_journey(work, display, driver_process, driver, site=site)


if __name__ == "__main__":
    main()
