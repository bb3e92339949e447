#!/usr/bin/env python3
"""Every dialog is drawn in the real window, in both themes, through
WebKitWebDriver.

usage: dialog_paint_e2e.py PROGRAM

Runs in namespaces of its own (see namespaces.py) with its own display. The
maker's API is a loopback server with a one-plugin catalog and one bundle;
the profile holds two plugins and the product's MCP file one server. Each
dialog is opened as the user opens it (settings, MCP, snapshots and offline
packs, server panel, repair, market install, bundle detail, the confirm of
an uninstall), and once its entrance has settled the window's screenshot
must show every text of its body: a text whose box is one flat colour on the
screen is in the page but was not drawn.
"""
import base64
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.namespaces import Display, enter_test_namespaces  # noqa: E402
from support.screen_pixels import Picture  # noqa: E402
from support.sites import start_maker_site  # noqa: E402
from support.window import (check, click_button, end_journey, program_environment, save_screenshot,  # noqa: E402
                            start_window, write_json)

BUNDLE = {"id": "starter-kit", "name": "Starter Kit", "description": "two plugins and a server",
          "tags": ["starter"], "mode": "", "plugins": [{"pluginRef": "zyq-bundle-alpha", "required": True}],
          "mcpServers": [{"serverId": "bundle-files", "name": "Bundle Files", "transport": "stdio",
                          "command": "node", "args": ["files-server.js"], "description": "files"}],
          "skills": []}
CATALOG = {"total": 1, "plugins": [{"id": "zyq-radio", "name": "zyq-radio", "npm": "zyq-radio",
                                    "description": "收音机", "category": "tools", "stars": 3, "downloads": 30}]}

# The boxes of the texts shown in the open dialog's body, in window
# coordinates: at most a dozen, spread over the body, each inside the window.
TEXT_BOXES = """
const body = document.querySelector('.w-dialog__card .w-dialog__body');
if (!body) return null;
const area = body.getBoundingClientRect();
const boxes = [];
const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const text = node.textContent.trim();
  if (!text) continue;
  const style = getComputedStyle(node.parentElement);
  if (style.visibility !== 'visible' || Number(style.opacity) === 0) continue;
  const range = document.createRange();
  range.selectNodeContents(node);
  const r = range.getBoundingClientRect();
  if (r.width < 4 || r.height < 6) continue;
  if (r.top < area.top || r.bottom > area.bottom || r.left < area.left || r.right > area.right) continue;
  boxes.push({text: text.slice(0, 40), left: r.left, top: r.top, width: r.width, height: r.height});
}
const step = Math.max(1, Math.ceil(boxes.length / 12));
return boxes.filter((_, i) => i % step === 0);
"""

SETTLED = ("const card = document.querySelector('.w-dialog__card');"
           "return !!card && card.getAnimations({subtree: true}).every(a => a.playState !== 'running')"
           " && getComputedStyle(card).opacity === '1';")


def click(driver, selector):
    driver.wait_for(f"const e = document.querySelector({json.dumps(selector)}); return !!e && !e.disabled;", selector)
    driver.execute(f"document.querySelector({json.dumps(selector)}).click(); return 1;")


def check_drawn(driver, name, theme):
    """The dialog's texts are on the screen, not only in the page."""
    driver.wait_for(SETTLED, f"the {name} dialog to settle")
    time.sleep(0.3)
    boxes = driver.execute(TEXT_BOXES)
    check(bool(boxes), f"{name} ({theme}): the dialog's body shows texts")
    # Only the dialog's card is taken: smaller to read than the window.
    found = driver.session_request("POST", "/element", {"using": "css selector", "value": ".w-dialog__card"})
    element = next(iter(found.values()))
    png = base64.b64decode(driver.session_request("GET", f"/element/{element}/screenshot"))
    save_screenshot_bytes(png, f"dialog-{name}-{theme}.png")
    picture = Picture(png)
    card = driver.execute("const r = document.querySelector('.w-dialog__card').getBoundingClientRect();"
                          "return {left: r.left, top: r.top, width: r.width};")
    ratio = picture.width / card["width"]
    blank = [b["text"] for b in boxes
             if picture.is_flat((b["left"] - card["left"]) * ratio, (b["top"] - card["top"]) * ratio,
                                b["width"] * ratio, b["height"] * ratio)]
    check(blank == [], f"{name} ({theme}): every text of the body is drawn (not drawn: {blank})")


def save_screenshot_bytes(png, name):
    folder = os.environ.get("ZYQ_TEST_ARTIFACTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as out:
            out.write(png)


def close_dialog(driver):
    driver.execute("document.querySelector('.w-dialog__card .w-dialog__close').click(); return 1;")
    driver.wait_for("return document.querySelectorAll('.w-dialog__card').length === 0;", "the dialog to close")


def header_dialogs(driver):
    """The dialogs of the header's tools: opener, what shows once loaded."""
    return [
        ("settings", "[data-testid=open-settings]", "const b = document.querySelector('[data-testid=settings-save]');"
                                                    " return !!b && !b.disabled;"),
        ("mcp", "[data-testid=open-mcp]", "return !!document.querySelector('[data-testid=mcp-server]');"),
        ("snapshot", "[data-testid=open-snapshot]", "return !!document.querySelector('[data-testid=snapshot-dialog]');"),
        ("server", "[data-testid=open-server]", "return !!document.querySelector('[data-testid=server-status]');"),
        ("repair", "[data-testid=open-repair]",
         "return document.querySelectorAll('[data-testid=guide-entry]').length > 0;"),
    ]


def main():
    enter_test_namespaces()
    work = tempfile.mkdtemp(prefix="dialog-paint-e2e-")
    display = Display()
    site = start_maker_site(CATALOG, BUNDLE)
    driver_process = driver = None
    try:
        env = program_environment(work, f"http://127.0.0.1:{site.server_address[1]}")
        home = env["HOME"]
        profile = os.path.join(home, ".zyq", "profiles", "web")
        write_json(os.path.join(profile, "package.json"), {"name": "profile", "version": "1.0.0", "private": True})
        for name, version in (("weather", "1.0.0"), ("notes", "0.3.0")):
            write_json(os.path.join(profile, name, "plugin.manifest.json"),
                       {"id": f"zyq-{name}", "name": name.title(), "current_version": version})
        write_json(os.path.join(home, ".zyq", "plugin-updater-config.json"),
                   {"proxy_base_url": "", "plugin_directory": profile, "auto_check_updates": False,
                    "backup_before_update": True})
        # More servers than the MCP dialog's body shows at once: the body scrolls.
        write_json(os.path.join(home, ".zyq", "zyq-mcp.json"),
                   {"mcpServers": {f"server-{n}": {"command": "/bin/true", "args": ["--fast"],
                                                   "env": {"API_KEY": ""}} for n in range(6)}})

        driver_process, driver = start_window(env)
        driver.wait_for("return !document.querySelector('[data-testid=loading]')"
                        " && !!document.querySelector('[data-testid=plugin-table]');", "the page to start")

        for theme in ("light", "dark"):
            for _ in range(3):
                if driver.execute("return document.documentElement.dataset.theme;") == theme:
                    break
                click(driver, "[data-testid=open-theme]")
            check(driver.execute("return document.documentElement.dataset.theme;") == theme, f"the {theme} theme")
            time.sleep(0.5)

            for name, opener, loaded in header_dialogs(driver):
                click(driver, opener)
                driver.wait_for(loaded, f"the {name} dialog's content")
                check_drawn(driver, name, theme)
                close_dialog(driver)

            # The market's install dialog.
            click(driver, "[data-testid=tab-market]")
            driver.wait_for("return [...document.querySelectorAll('[data-testid=market-card]')]"
                            ".some(c => c.offsetParent);", "the market's card")
            click_button(driver, "安装", "document.querySelector('[data-testid=market-card]')")
            driver.wait_for("return !!document.querySelector('.w-dialog__card select, .w-dialog__card input');",
                            "the install dialog's targets")
            check_drawn(driver, "market-install", theme)
            close_dialog(driver)

            # The bundle's detail.
            click(driver, "[data-testid=tab-bundles]")
            click(driver, "[data-testid=bundle-card] [data-testid=bundle-preview]")
            driver.wait_for("return !!document.querySelector('[data-testid=bundle-detail]')"
                            " && !document.querySelector('[data-testid=bundle-previewing]')"
                            " && !!document.querySelector('[data-testid=bundle-mcp-row]');", "the bundle's detail")
            check_drawn(driver, "bundle-detail", theme)
            click(driver, "[data-testid=bundle-close]")
            driver.wait_for("return document.querySelectorAll('.w-dialog__card').length === 0;", "the detail to close")

            # The confirm of an uninstall, cancelled.
            click(driver, "[data-testid=tab-installed]")
            click_button(driver, "更多", "document.querySelector('.plugin-card')")
            click_button(driver, "卸载")
            driver.wait_for("return !!document.querySelector('.w-confirm__message');", "the confirm")
            check_drawn(driver, "confirm", theme)
            click_button(driver, "取消", "document.querySelector('.w-dialog__card')")
            driver.wait_for("return document.querySelectorAll('.w-dialog__card').length === 0;", "the confirm to close")

        save_screenshot(driver, "dialog-paint-end.png")
        driver.session_request("DELETE", "")
        driver.session = None
        print("dialog paint e2e: ok")
    finally:
        end_journey(work, display, driver_process, driver, site=site)


if __name__ == "__main__":
    main()
