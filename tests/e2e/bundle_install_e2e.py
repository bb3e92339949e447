#!/usr/bin/env python3
"""A two-plugin bundle installed from a real npm registry in the real window,
through WebKitWebDriver.

usage: bundle_install_e2e.py PROGRAM

Runs in namespaces of its own (see namespaces.py) with its own display. A
local verdaccio holds the bundle's two plugins; the maker's API is a
loopback server with a one-plugin catalog and an unsigned index of one bundle (the two plugins and
one MCP server), its detail and an empty compatibility answer. The profile
starts with no plugins and the product's MCP file holds one server of the
user's. The user opens the bundles, sees the bundle marked unsigned, opens
it (both plugins to install, the MCP server with its command), installs it
and sees its progress and the committed result; on disk both plugins are in
node_modules at the published version, the install journal holds a
"running" and a "committed" record, and the MCP file holds the new server
beside the user's own.
"""
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.local_npm_registry import LocalNpmRegistry, write_files  # noqa: E402
from support.namespaces import Display, enter_test_namespaces  # noqa: E402
from support.sites import start_maker_site  # noqa: E402
from support.window import (STORES, check, end_journey, program_environment, save_screenshot, start_window,  # noqa: E402
                            write_json)

PLUGINS = {"zyq-bundle-alpha": "1.2.0", "@zyq-test/bundle-beta": "0.4.1"}
SERVER = {"serverId": "bundle-files", "name": "Bundle Files", "transport": "stdio", "command": "node",
          "args": ["files-server.js", "--root", "my docs"], "description": "files"}
BUNDLE = {"id": "starter-kit", "name": "Starter Kit", "description": "two plugins and a server",
          "tags": ["starter"], "mode": "", "plugins": [{"pluginRef": name, "required": True} for name in PLUGINS],
          "mcpServers": [SERVER], "skills": []}
DIALOG = "document.querySelector('[data-testid=bundle-detail]')"


def package_files(name, version):
    return {"package.json": {"name": name, "version": version, "main": "index.js"},
            "index.js": f"module.exports = {json.dumps(name + ' ' + version)};\n"}


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def main():
    enter_test_namespaces()
    work = tempfile.mkdtemp(prefix="bundle-install-e2e-")
    display = Display()
    registry = None
    site = start_maker_site({"total": 1, "plugins": [{"id": "zyq-weather", "description": "天气", "category": "tools"}]}, BUNDLE)
    driver_process = driver = None
    try:
        registry = LocalNpmRegistry(os.path.join(work, "registry"))
        for name, version in PLUGINS.items():
            registry.publish(os.path.join(work, "packages", name), package_files(name, version))

        env = program_environment(work, f"http://127.0.0.1:{site.server_address[1]}")
        env.update({k: v for k, v in registry.npm_env().items() if k.startswith("npm_config_")})
        env["ZYQ_NPM_REGISTRY_URL"] = registry.url
        mcp_file = os.path.join(work, "mcp", "zyq-mcp.json")
        env["ZYQ_MCP_PATH"] = mcp_file
        write_json(mcp_file, {"mcpServers": {"mine": {"name": "Mine", "transport": "stdio", "command": "x",
                                                       "args": []}}})
        home = env["HOME"]
        profile = os.path.join(home, ".zyq", "profiles", "web")
        write_files(profile, {"package.json": {"name": "profile", "version": "1.0.0", "private": True,
                                               "zyq": {"version": "2.0.0"}}})
        write_json(os.path.join(home, ".zyq", "plugin-updater-config.json"),
                   {"proxy_base_url": "", "plugin_directory": profile, "install_registry": registry.url,
                    "auto_check_updates": False, "backup_before_update": True})

        driver_process, driver = start_window(env)
        driver.wait_for("return !!document.querySelector('[data-testid=tab-bundles]')"
                        " && !document.querySelector('[data-testid=loading]');", "the page to start")
        driver.execute("window.__stages = [];"
                       "const original = window.__zyqEmit;"
                       "window.__zyqEmit = (name, payload) => {"
                       "  if (name === 'bundle_progress') window.__stages.push(JSON.parse(payload).stage);"
                       "  if (original) original(name, payload);"
                       "};")

        # The list: one card, marked as unsigned.
        driver.execute("document.querySelector('[data-testid=tab-bundles]').click(); return 1;")
        card = f"document.querySelector('[data-testid=bundle-card][data-bundle-id={BUNDLE['id']}]')"
        driver.wait_for(f"return !!{card};", "the bundle's card")
        check(driver.execute("return document.querySelectorAll('[data-testid=bundle-card]').length;") == 1,
              "the list shows the index's one bundle")
        check(driver.execute(f"return {card}.textContent.includes('Starter Kit');"), "the card shows its name")
        check(driver.execute(f"return !!{card}.querySelector('[data-testid=bundle-unsigned]');"),
              "the card marks the bundle as unsigned")
        save_screenshot(driver, "window-bundles-list.png")

        # The preview: the precheck's rows, the MCP server with its command.
        driver.execute(f"{card}.querySelector('[data-testid=bundle-preview]').click(); return 1;")
        driver.wait_for(f"return !!{DIALOG} && !document.querySelector('[data-testid=bundle-previewing]')"
                        " && document.querySelectorAll('[data-testid=bundle-plugin-row]').length === 2;",
                        "the precheck of the bundle")
        rows = driver.execute("return [...document.querySelectorAll('[data-testid=bundle-plugin-row]')]"
                              ".map(r => [r.querySelector('.bundle-row__ref').textContent.trim(), r.dataset.action]);")
        check(rows == [[name, "install"] for name in PLUGINS], f"both plugins are to be installed ({rows})")
        check(driver.execute(f"return !!{DIALOG}.querySelector('[data-testid=bundle-unsigned]');"),
              "the preview marks the bundle as unsigned")
        launch = driver.execute("const row = document.querySelector('[data-testid=bundle-mcp-row]');"
                                "return row ? [row.textContent, row.querySelector('[data-testid=bundle-mcp-command]')"
                                ".textContent, [...row.querySelectorAll('[data-testid=bundle-mcp-arg]')]"
                                ".map(a => a.textContent)] : null;")
        check(launch is not None and SERVER["name"] in launch[0] and launch[1] == SERVER["command"]
              and launch[2] == SERVER["args"], f"the MCP server row shows its command and arguments ({launch})")
        check(any(p.startswith("/api/bundle?id=starter-kit") for p in site.paths), "the preview read the detail")
        save_screenshot(driver, "window-bundle-preview.png")

        # The install: progress while it runs, then the committed result.
        # Every stage the progress bar shows is noted as it changes.
        driver.execute("window.__shown = [];"
                       "new MutationObserver(() => {"
                       "  const bar = document.querySelector('[data-testid=bundle-progress]');"
                       "  const stage = bar ? bar.dataset.stage : null;"
                       "  if (stage && window.__shown[window.__shown.length - 1] !== stage) window.__shown.push(stage);"
                       "}).observe(document.body, {subtree: true, childList: true, attributes: true,"
                       " characterData: true});"
                       "document.querySelector('[data-testid=bundle-install]').click(); return 1;")
        # The committed result is a success toast that names the bundle; the
        # dialog then closes and the list keeps no result box of its own.
        driver.wait_for("return [...document.querySelectorAll('.w-toast--success')]"
                        ".some(t => t.textContent.includes('Starter Kit'))"
                        " && !document.querySelector('[data-testid=bundle-progress]');",
                        "the install's success toast", timeout=90)
        message = driver.execute("return [...document.querySelectorAll('.w-toast--success')]"
                                 ".map(t => t.textContent.trim()).find(t => t.includes('Starter Kit'));")
        check("安装完成" in message, f"the toast says the bundle is installed ({message})")
        check(not driver.execute("return !!document.querySelector('[data-testid=bundle-result]');"),
              "no result box repeats the toast")
        stages = driver.execute("return window.__stages;")
        check("download" in stages and "install" in stages and stages[-1] == "commit",
              f"the page heard the install's progress ({stages})")
        shown = driver.execute("return window.__shown;")
        check("download" in shown and "install" in shown, f"the dialog showed the install's progress ({shown})")
        driver.wait_for(f"return !{DIALOG};", "the bundle's dialog to close after the install")
        driver.wait_for(STORES + "return !inventory.isScanning && inventory.plugins.length === 2;",
                        "the installed view to list the bundle's plugins")
        listed = driver.execute(STORES + "return inventory.plugins.map(p => [p.manifest.id, p.manifest.current_version]);")
        check(sorted(listed) == sorted(map(list, PLUGINS.items())), f"the installed view lists both plugins ({listed})")
        time.sleep(0.5)
        save_screenshot(driver, "window-bundle-installed.png")
        driver.execute("document.querySelector('[data-testid=tab-installed]').click(); return 1;")
        driver.wait_for("return document.querySelector('[data-testid=tab-installed]')"
                        ".getAttribute('aria-selected') === 'true';", "the installed tab")
        time.sleep(0.5)
        save_screenshot(driver, "window-bundle-main.png")

        # On disk: the plugins, the journal, the MCP file.
        for name, version in PLUGINS.items():
            installed = read_json(os.path.join(profile, "node_modules", name, "package.json"))
            check(installed["version"] == version, f"{name} is installed at {version}")
        dependencies = read_json(os.path.join(profile, "package.json")).get("dependencies", {})
        check(sorted(dependencies) == sorted(PLUGINS), f"the profile's package.json names both ({dependencies})")
        with open(os.path.join(profile, ".updater_backups", "bundle_installs.json"), encoding="utf-8") as f:
            records = [json.loads(line) for line in f.read().splitlines()]
        results = [r["result"] for r in records]
        check("running" in results and results[-1] == "committed", f"the journal holds the run ({results})")
        check(all(r["bundleId"] == BUNDLE["id"] for r in records), "every journal record names the bundle")
        check(sorted(p["pluginRef"] for p in records[-1]["plugins"]) == sorted(PLUGINS)
              and all(p["status"] == "ok" for p in records[-1]["plugins"]),
              "the committed record has both plugins installed")
        servers = read_json(mcp_file)["mcpServers"]
        check(sorted(servers) == ["bundle-files", "mine"], f"the MCP file holds the new server and the user's ({sorted(servers)})")
        added = servers["bundle-files"]
        check(added["command"] == SERVER["command"] and added["args"] == SERVER["args"],
              f"the new server runs its command ({added})")

        driver.session_request("DELETE", "")
        driver.session = None
        print("bundle install e2e: ok")
    finally:
        end_journey(work, display, driver_process, driver, registry, site)


if __name__ == "__main__":
    main()
