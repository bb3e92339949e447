#!/usr/bin/env python3
"""A plugin updated from a real npm registry in the real window, through
WebKitWebDriver.

usage: plugin_update_e2e.py PROGRAM

Runs in namespaces of its own (see namespaces.py) with its own display.
The profile holds zyq-weather 1.0.0; a local verdaccio has 1.0.0 and 1.1.0.
The maker's API is a loopback server that knows nothing (404), so the check
falls back to the registry. The user checks for updates, sees 1.1.0 offered,
clicks update and confirms; the installed view then shows 1.1.0 and the
plugin's folder holds the new files beside the user's own.
"""
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.local_npm_registry import LocalNpmRegistry, write_files  # noqa: E402
from support.namespaces import Display, enter_test_namespaces  # noqa: E402
from support.sites import start_catalog_site  # noqa: E402
from support.window import (STORES, check, click_button, end_journey, program_environment, save_screenshot,  # noqa: E402
                            start_window, write_json)

PLUGIN = "[data-plugin=zyq-weather]"


def package_files(version):
    return {"package.json": {"name": "zyq-weather", "version": version, "main": "index.js"},
            "index.js": f"module.exports = {json.dumps(version)};\n",
            "plugin.manifest.json": {"id": "zyq-weather", "name": "Weather", "current_version": version}}


def card_text(driver):
    return driver.execute(f"const c = document.querySelector('{PLUGIN}'); return c ? c.textContent : '';")


def main():
    enter_test_namespaces()
    work = tempfile.mkdtemp(prefix="plugin-update-e2e-")
    display = Display()
    registry = None
    site = start_catalog_site()
    driver_process = driver = None
    try:
        registry = LocalNpmRegistry(os.path.join(work, "registry"))
        for version in ("1.0.0", "1.1.0"):
            registry.publish(os.path.join(work, "packages", version), package_files(version))

        env = program_environment(work, f"http://127.0.0.1:{site.server_address[1]}")
        env["ZYQ_NPM_REGISTRY_URL"] = registry.url
        home = env["HOME"]
        profile = os.path.join(home, ".zyq", "profiles", "web")
        plugin = os.path.join(profile, "weather")
        write_files(plugin, {**package_files("1.0.0"), "user-settings.json": {"city": "Hangzhou"}})
        write_json(os.path.join(home, ".zyq", "plugin-updater-config.json"),
                   {"proxy_base_url": "", "plugin_directory": profile,
                    "auto_check_updates": False, "backup_before_update": True})

        driver_process, driver = start_window(env)
        driver.wait_for("return !!document.getElementById('app')?.__vue_app__;", "the page to mount")
        driver.wait_for(STORES + "return inventory.plugins.length > 0 && !inventory.isScanning"
                        " && !inventory.isCheckingUpdates && !document.querySelector('[data-testid=loading]');",
                        "the start-up scan and check")
        check("v1.0.0" in card_text(driver), "the scan shows zyq-weather at 1.0.0")
        driver.execute("window.__progress = [];"
                       "const original = window.__zyqEmit;"
                       "window.__zyqEmit = (name, payload) => {"
                       "  if (name === 'update_progress') window.__progress.push(JSON.parse(payload));"
                       "  if (original) original(name, payload);"
                       "};")

        # The user's own check, from the header.
        click_button(driver, "检查更新", "document.querySelector('.header-bar__actions')")
        driver.wait_for(STORES + "return !inventory.isCheckingUpdates;", "the check to end")
        driver.wait_for(f"return !!document.querySelector('{PLUGIN} [data-testid=update-one]');", "the update mark")
        latest = driver.execute(f"return document.querySelector('{PLUGIN} [data-testid=latest-version]').textContent;")
        check("v1.1.0" in latest, f"the check offers 1.1.0 from the registry ({latest.strip()})")
        save_screenshot(driver, "window-update-offered.png")

        driver.execute(f"document.querySelector('{PLUGIN} [data-testid=update-one]').click(); return 1;")
        click_button(driver, "确认更新")
        driver.wait_for("return [...document.querySelectorAll('.w-toast--success')]"
                        ".some(t => t.textContent.includes('1.1.0'));", "the update's success toast")
        text = card_text(driver)
        check("v1.1.0" in text and "v1.0.0" not in text, "the installed view shows 1.1.0")
        check(not driver.execute(f"return !!document.querySelector('{PLUGIN} [data-testid=update-one]');"),
              "the update mark is gone")
        progress = driver.execute("return window.__progress;")
        phases = [p["phase"] for p in progress if p["plugin_id"] == "zyq-weather"]
        check("download" in phases and phases[-1] == "complete",
              f"the run reported its progress to the page ({sorted(set(phases))})")
        time.sleep(0.5)
        save_screenshot(driver, "window-update-done.png")

        with open(os.path.join(plugin, "index.js")) as f:
            check(f.read() == 'module.exports = "1.1.0";\n', "the plugin's files on disk are the new version's")
        with open(os.path.join(plugin, "plugin.manifest.json")) as f:
            check(json.load(f)["current_version"] == "1.1.0", "the manifest on disk says 1.1.0")
        check(os.path.exists(os.path.join(plugin, "user-settings.json")), "the user's own file is kept")
        backups = os.path.join(profile, ".updater_backups")
        check(os.path.isdir(backups) and len(os.listdir(backups)) == 1, "the old version was backed up")

        driver.session_request("DELETE", "")
        driver.session = None
        print("plugin update e2e: ok")
    finally:
        end_journey(work, display, driver_process, driver, registry, site)


if __name__ == "__main__":
    main()
