#!/usr/bin/env python3
"""The snapshot dialog in the real window under Xvfb, through WebKitWebDriver.

usage: snapshot_window_e2e.py PROGRAM

The header's button opens the dialog; an export writes a real snapshot file
of the configured profile through the real bridge, and a preview of that
file shows every plugin as up to date. The system's file chooser cannot be
driven from WebDriver, so the page's two picker calls are answered in the
page with the chosen path; every other call goes through the bridge.
"""
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.window import check, save_screenshot, start_window, stop_window, write_json  # noqa: E402


# Answers pick_file and pick_save_file with window.__pickedPath and hands
# every other call to the program's bridge.
PICKERS = """
const real = window.webkit.messageHandlers.zyq;
const answering = {postMessage(message) {
  window.__sent = (window.__sent || []).concat([message.cmd]);
  if (message.cmd === 'pick_file' || message.cmd === 'pick_save_file') {
    const envelope = JSON.stringify({ok: true, value: window.__pickedPath});
    setTimeout(() => window.__zyqReply(message.id, message.generation, envelope), 0);
    return;
  }
  real.postMessage(message);
}};
Object.defineProperty(window.webkit.messageHandlers, 'zyq', {value: answering, configurable: true});
return window.webkit.messageHandlers.zyq === answering;
"""


def main():
    work = tempfile.mkdtemp(prefix="snapshot-e2e-")
    env = dict(os.environ)
    home = os.path.join(work, "home")
    runtime = os.path.join(work, "runtime")
    os.makedirs(os.path.join(home, ".zyq"))
    os.makedirs(runtime, mode=0o700)
    for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
        env.pop(name, None)
        env.pop(name.upper(), None)
    closed = "http://127.0.0.1:9"
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_RUNTIME_DIR=runtime,
               ZYQ_API_BASE=closed, ZYQ_NPM_REGISTRY_URL=closed, ZYQ_NPM_DOWNLOADS_BASE=closed,
               ZYQ_COMMUNITY_BASE=closed)
    profile = os.path.join(home, "plugins")
    write_json(os.path.join(profile, "weather", "plugin.manifest.json"),
               {"id": "zyq-weather", "name": "Weather", "current_version": "1.0.0"})
    write_json(os.path.join(profile, "notes", "plugin.manifest.json"),
               {"id": "zyq-notes", "name": "Notes", "current_version": "0.3.0"})
    write_json(os.path.join(home, ".zyq", "plugin-updater-config.json"),
               {"proxy_base_url": "", "plugin_directory": profile,
                "auto_check_updates": False, "backup_before_update": True})
    snapshot = os.path.join(work, "zyq-snapshot.json")

    driver_process, driver = start_window(env)
    try:
        driver.wait_for("return !document.querySelector('[data-testid=loading]')"
                        " && !!document.querySelector('[data-testid=open-snapshot]');", "the start-up")
        check(driver.execute(PICKERS), "the page's picker calls are answered in the page")
        driver.execute("window.__pickedPath = arguments[0]; return 1;", snapshot)

        driver.execute("document.querySelector('[data-testid=open-snapshot]').click(); return 1;")
        driver.wait_for("return !!document.querySelector('[data-testid=snapshot-dialog]');", "the snapshot dialog")
        driver.execute("document.querySelector('[data-testid=snapshot-export]').click(); return 1;")
        driver.wait_for("return [...document.querySelectorAll('.w-toast--success')]"
                        ".some(t => t.textContent.includes('已导出 2 个插件'));", "the export toast")
        with open(snapshot, encoding="utf-8") as f:
            written = json.load(f)
        check(written["formatVersion"] == 1 and written["sourceDir"] == profile, "the snapshot file names the profile")
        check([e["id"] for e in written["entries"]] == ["zyq-notes", "zyq-weather"], "it lists both plugins")

        driver.execute("document.querySelector('[data-testid=snapshot-preview]').click(); return 1;")
        driver.wait_for("return !!document.querySelector('[data-testid=snapshot-diff]');", "the preview result")
        line = driver.execute("return document.querySelector('[data-testid=snapshot-diff] p').textContent.trim();")
        check(line == "快照 2 项 / 当前 2 项：正常 2、缺失 0、版本不同 0", f"the preview line ({line})")
        sent = driver.execute("return window.__sent;")
        check(sent == ["pick_save_file", "snapshot_export", "pick_file", "snapshot_preview"], f"the calls ({sent})")
        time.sleep(0.5)
        save_screenshot(driver, "window-snapshot-preview.png")

        driver.session_request("DELETE", "")
        driver.session = None
        print("snapshot window e2e: ok")
    finally:
        stop_window(driver_process, driver)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
