#!/usr/bin/env python3
"""The header's tools in the real window under Xvfb, through WebKitWebDriver.

usage: tools_e2e.py PROGRAM

Run it under `xvfb-run -a`. Everything the program writes goes to a fresh
temporary home; every web address points at a closed loopback port. Checks:
the settings dialog saves a changed value that get_config and the settings
file then hold; the install targets are the profiles with a package.json; the
MCP dialog lists the servers of the product's MCP file and probes one; the
settings dialog's body does not scroll sideways, in Chinese and in English.
"""
import json
import os
import re
import shutil
import tempfile

from support.window import (TIMEOUT, check, click_button, invoke, program_environment, save_screenshot,
                            start_window, stop_window, write_json)

CLOSED = "http://127.0.0.1:9"


def check_settings_width(driver, language):
    """Opens the settings from the header, measures its body once the dialog
    has come to rest, and closes it."""
    driver.execute("document.querySelector('[data-testid=open-settings]').click(); return 1;")
    driver.wait_for("const b = document.querySelector('[data-testid=settings-save]');"
                    "const card = document.querySelector('.w-dialog__card');"
                    "return !!b && !b.disabled && getComputedStyle(card).opacity === '1'"
                    " && card.getAnimations({subtree: true}).every(a => a.playState !== 'running');",
                    f"the settings to open ({language})")
    width = driver.execute("const body = document.querySelector('.w-dialog__body');"
                           "return [body.scrollWidth, body.clientWidth];")
    check(width[0] == width[1], f"the settings scroll not sideways in {language} (scrollWidth, clientWidth: {width})")
    click_button(driver, "关闭" if language == "Chinese" else "Close", "document.querySelector('.w-dialog__card')")
    driver.wait_for("return !document.querySelector('[data-testid=settings-form]');", "the settings to close")


def main():
    work = tempfile.mkdtemp(prefix="tools-e2e-")
    env = program_environment(work, CLOSED)
    home = env["HOME"]

    profiles = os.path.join(home, ".zyq", "profiles")
    web = os.path.join(profiles, "web")
    write_json(os.path.join(web, "package.json"), {"name": "web"})
    write_json(os.path.join(profiles, "web.bak", "package.json"), {"name": "old"})
    os.makedirs(os.path.join(profiles, "empty"))
    write_json(os.path.join(home, ".zyq", "plugin-updater-config.json"),
               {"proxy_base_url": "", "plugin_directory": web, "auto_check_updates": False,
                "backup_before_update": True})
    # A stdio server whose command starts and ends at once.
    write_json(os.path.join(home, ".zyq", "zyq-mcp.json"),
               {"mcpServers": {"quick-exit": {"command": "/bin/true", "args": []}}})

    driver_process, driver = start_window(env)
    try:
        driver.wait_for("return !!document.querySelector('[data-testid=header-tools]')"
                        " && !document.querySelector('[data-testid=loading]');", "the page to start")

        reply = invoke(driver, "list_install_targets", {})
        check(reply == {"ok": True, "value": [web]}, f"the install targets are the profile with a package.json ({reply})")

        # Settings: open from the header, change a value, save, read it back.
        click_button(driver, "设置", "document.querySelector('[data-testid=header-tools]')")
        driver.wait_for("const b = document.querySelector('[data-testid=settings-save]'); return !!b && !b.disabled;",
                        "the settings to load")
        driver.execute("const input = [...document.querySelectorAll('.settings-input')]"
                       ".find(i => i.placeholder.startsWith('例如 1.2.3.4'));"
                       "input.value = 'build.example.test'; input.dispatchEvent(new Event('input')); return 1;")
        click_button(driver, "保存")
        driver.wait_for("return [...document.querySelectorAll('.w-toast')].some(t => t.textContent.includes('配置已保存'));",
                        "the saved toast")
        save_screenshot(driver, "window-settings-saved.png")
        reply = invoke(driver, "get_config", {})
        check(reply["value"]["server_host"] == "build.example.test", "get_config returns the saved value")
        with open(os.path.join(home, ".zyq", "plugin-updater-config.json")) as f:
            check(json.load(f)["server_host"] == "build.example.test", "the settings file holds the saved value")
        driver.wait_for("return !document.querySelector('[data-testid=settings-form]');", "the settings to close")

        # The settings' width in either language; the page then speaks Chinese again.
        check_settings_width(driver, "Chinese")
        driver.execute("document.querySelector('[data-testid=header-locale]').click(); return 1;")
        check_settings_width(driver, "English")
        driver.execute("document.querySelector('[data-testid=header-locale]').click(); return 1;")

        # MCP: the dialog lists the file's server and probes it.
        click_button(driver, "MCP 服务管理", "document.querySelector('[data-testid=header-tools]')")
        driver.wait_for("return !!document.querySelector('[data-testid=mcp-server]');", "the MCP server card")
        check("quick-exit" in driver.execute("return document.querySelector('[data-testid=mcp-server]').textContent;"),
              "the MCP dialog lists the server of the product's file")
        click_button(driver, "探活", "document.querySelector('[data-testid=mcp-server]')")
        driver.wait_for("return !!document.querySelector('[data-testid=mcp-probe]');", "the probe verdict", timeout=TIMEOUT)
        verdict = driver.execute("return document.querySelector('[data-testid=mcp-probe]').textContent.trim();")
        reply = invoke(driver, "mcp_probe", {"serverId": "quick-exit"})["value"]
        mark = "✓" if reply["ok"] else "✗"
        check(re.fullmatch(rf"{mark} {re.escape(reply['detail'])} · \d+ms", verdict) is not None,
              f"the card shows the probe's verdict, detail and latency ({verdict})")
        save_screenshot(driver, "window-mcp-dialog.png")

        driver.session_request("DELETE", "")
        driver.session = None
        print("tools e2e: ok")
    finally:
        stop_window(driver_process, driver)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
