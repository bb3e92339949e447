#!/usr/bin/env python3
"""The real window under Xvfb, driven through WebKitWebDriver.

usage: window_e2e.py PROGRAM TEST_KEY_PROGRAM

Run it under `xvfb-run -a`. Everything the program writes goes to a fresh
temporary home, and the catalog's addresses point at a small loopback server
started here. Checks: the page's start-up (settings, the catalog refused for
its signature, the automatic scan of the configured profile), a command round
trip, an event that reaches the page, a refused navigation, the content policy
and the window's minimum size. Then a clean start, as a new user meets the
window: TEST_KEY_PROGRAM (the program checking signatures with a test key
pair) against a catalog signed with that pair, kept as the artifact
window.png, the picture in README.md (docs/window.png). The clean start runs
in user and mount namespaces of its own, with a home in /home as a user's
would be, so that the picture's status line shows a path a user would have.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from support.sites import start_catalog_site
from support.test_keys import TestKeyPair
from support.window import (PROGRAM, STORES, TIMEOUT, check, invoke, program_environment, save_screenshot,
                            start_window, stop_window, write_json)


# The clean start's home, on an empty /home laid over the machine's own in
# the clean start's mount namespace; the marker says the script runs there.
USER_HOME = "/home/alice"
CLEAN_START = "ZYQ_WINDOW_CLEAN_START"

# The catalog of the clean start: the profile's two plugins and one more.
SIGNED_CATALOG = {"total": 3, "plugins": [
    {"id": "zyq-weather", "description": "天气预报与空气质量", "category": "tools", "stars": 128, "downloads": 5400},
    {"id": "zyq-notes", "description": "随手记下想法与待办", "category": "memory", "stars": 86, "downloads": 3100},
    {"id": "zyq-translate", "description": "多语言互译", "category": "language", "stars": 64, "downloads": 2700}]}


def plant_profile(home):
    """A product profile with two plugins, named by the settings file; its folder."""
    os.makedirs(os.path.join(home, ".zyq"))
    profile = os.path.join(home, ".zyq", "profiles", "web")
    write_json(os.path.join(profile, "weather", "plugin.manifest.json"),
               {"id": "zyq-weather", "name": "Weather", "current_version": "1.0.0"})
    write_json(os.path.join(profile, "notes", "plugin.manifest.json"),
               {"id": "zyq-notes", "name": "Notes", "current_version": "0.3.0"})
    write_json(os.path.join(home, ".zyq", "plugin-updater-config.json"),
               {"proxy_base_url": "", "plugin_directory": profile,
                "auto_check_updates": False, "backup_before_update": True})
    return profile


def clean_start_at_home():
    """Runs this script's clean start in user and mount namespaces of its own."""
    sys.stdout.flush()
    subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "--", sys.executable,
                    os.path.abspath(sys.argv[0]), *sys.argv[1:]], env={**os.environ, CLEAN_START: "1"}, check=True)


def clean_start(program):
    """The profile against a catalog that passes its check: nothing on the
    page asks for the user's attention."""
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", os.path.dirname(USER_HOME)], check=True)
    work = tempfile.mkdtemp(prefix="window-e2e-clean-")
    keys = TestKeyPair()
    site = start_catalog_site(SIGNED_CATALOG, keys=keys)
    env = program_environment(work, f"http://127.0.0.1:{site.server_address[1]}", home=USER_HOME)
    plant_profile(env["HOME"])
    driver_process, driver = start_window(env, program, ("--automation", keys.program_argument()))
    try:
        driver.wait_for("return !!document.getElementById('app').__vue_app__;", "the page's application")
        driver.wait_for(STORES + "return inventory.plugins.length > 0 && !inventory.isScanning"
                        " && market.marketPlugins.length > 0 && !!market.catalogStatus"
                        " && !document.querySelector('[data-testid=loading]');", "the clean start-up")
        state = driver.execute(STORES + "return JSON.parse(JSON.stringify({"
                               "plugins: inventory.plugins.map(p => [p.manifest.id, p.stars]),"
                               "market: market.marketPlugins.map(m => m.name), trust: market.catalogStatus,"
                               "alerts: [...document.querySelectorAll('[role=alert]')].map(a => a.textContent.trim())}));")
        check(state["trust"] == {"sig_valid": True, "source": "127.0.0.1"},
              f"the signed catalog passes its check ({state['trust']})")
        check(sorted(state["plugins"]) == [["zyq-notes", 86], ["zyq-weather", 128]],
              f"the scan completed both records from the signed catalog ({state['plugins']})")
        check(sorted(state["market"]) == ["zyq-notes", "zyq-translate", "zyq-weather"], "the market shows the catalog")
        check(state["alerts"] == [], f"nothing on the page calls for attention ({state['alerts']})")
        check(driver.execute("return document.querySelector('.header-bar__dir').textContent;")
              == os.path.join(USER_HOME, ".zyq", "profiles", "web"), "the status line shows the profile in the user's home")
        # The page fades in; the picture is taken once it has settled.
        time.sleep(1.0)
        save_screenshot(driver, "window.png")
        print("window e2e, clean start: ok")
    finally:
        stop_window(driver_process, driver)
        site.shutdown()
        shutil.rmtree(work, ignore_errors=True)


def main():
    work = tempfile.mkdtemp(prefix="window-e2e-")
    site = start_catalog_site()
    local = f"http://127.0.0.1:{site.server_address[1]}"
    env = program_environment(work, local)
    home = env["HOME"]
    profile = plant_profile(home)
    # The last catalog that passed its check, which stands in for a refused one.
    write_json(os.path.join(home, ".config", "zyq-plugin-updater", "catalog.json"),
               [{"name": "zyq-weather", "url": None, "npm": None, "description": {"en": "Weather", "zh": "天气"},
                 "category": "tools", "stars": 5, "downloads": 70}])

    driver_process, driver = start_window(env)
    try:

        # The page mounts from the embedded assets, text decoded as UTF-8.
        # The first frame stands in #app before the page's module runs, so
        # the page has mounted once its application is there.
        driver.wait_for("const app = document.getElementById('app');"
                        "return !!app && !!app.__vue_app__ && app.children.length > 0;", "the page to mount")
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
    clean_start_at_home()


if __name__ == "__main__":
    if os.environ.get(CLEAN_START):
        clean_start(os.path.abspath(sys.argv[2]))
    else:
        main()
