#!/usr/bin/env python3
"""The server panel starts and stops the product's web server in the real
window, through WebKitWebDriver.

usage: server_panel_e2e.py PROGRAM

Runs in namespaces of its own (see namespaces.py): the server's fixed port
and the process table belong to this journey alone. The product's web
server is a small Node.js script of ours at apps/cli/lib/bin.js in a
temporary web folder, run by the real node.
"""
import os
import socket
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.local_npm_registry import write_files  # noqa: E402
from support.namespaces import Display, enter_test_namespaces  # noqa: E402
from support.window import (check, click_button, end_journey, program_environment, save_screenshot,  # noqa: E402
                            start_window, write_json)

CLOSED = "http://127.0.0.1:9"
PORT = 3081

# Listens on its --port, announces its address with an access token, and
# answers every request.
SERVER_SCRIPT = """
const http = require('http');
const args = process.argv.slice(2);
const port = Number(args[args.indexOf('--port') + 1]);
console.log('starting the web profile');
http.createServer((req, res) => res.end('ok')).listen(port, '127.0.0.1', () => {
  console.log(`zyq web: http://127.0.0.1:${port}/?token=panel-token ready`);
});
"""

PANEL = "document.querySelector('.w-dialog')"


def port_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def main():
    enter_test_namespaces()
    work = tempfile.mkdtemp(prefix="server-panel-e2e-")
    display = Display()
    driver_process = driver = None
    try:
        env = program_environment(work, CLOSED)
        home = env["HOME"]
        web = os.path.join(work, "web")
        write_files(web, {"apps/cli/lib/bin.js": SERVER_SCRIPT})
        env["ZYQ_WEB_DIR"] = web
        env.pop("ZYQ_NODE_PATH", None)
        write_json(os.path.join(home, ".zyq", "plugin-updater-config.json"),
                   {"proxy_base_url": "", "plugin_directory": "", "auto_check_updates": False,
                    "backup_before_update": True})

        driver_process, driver = start_window(env)
        driver.wait_for("return !!document.querySelector('[data-testid=open-server]')"
                        " && !document.querySelector('[data-testid=loading]');", "the page to start")
        driver.execute("document.querySelector('[data-testid=open-server]').click(); return 1;")
        driver.wait_for("return !!document.querySelector('[data-testid=server-status]');", "the server panel")
        driver.wait_for("return document.querySelector('[data-testid=server-status]').textContent.includes('已停止');",
                        "the panel to show the server stopped")
        check(not port_answers(PORT), "nothing listens on the server's port before the start")

        click_button(driver, "启动", PANEL)
        driver.wait_for("const s = document.querySelector('[data-testid=server-status] .server-status__text');"
                        "return !!s && s.textContent.trim() === '运行中'"
                        " && !!document.querySelector('[data-testid=server-pid]');", "the panel to show it running")
        pid_line = driver.execute("return document.querySelector('[data-testid=server-pid]').textContent.trim();")
        pid = int(pid_line.split()[1])
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            command = f.read().split(b"\0")
        check(b"lib/bin.js" in command and b"--port" in command, f"PID {pid} is our web server ({pid_line})")
        with urllib.request.urlopen(f"http://127.0.0.1:{PORT}/", timeout=5) as reply:
            check(reply.read() == b"ok", f"the server answers on port {PORT}")
        address = driver.execute("return document.querySelector('[data-testid=server-address] .server-address__url').textContent.trim();")
        check(address == f"http://127.0.0.1:{PORT}/?token=panel-token",
              f"the panel shows the address with its access token ({address})")
        save_screenshot(driver, "window-server-running.png")

        click_button(driver, "停止", PANEL)
        driver.wait_for("const s = document.querySelector('[data-testid=server-status] .server-status__text');"
                        "return !!s && s.textContent.trim() === '已停止'"
                        " && !document.querySelector('[data-testid=server-pid]');", "the panel to show it stopped")
        deadline = time.monotonic() + 10
        while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
            time.sleep(0.1)
        check(not os.path.exists(f"/proc/{pid}"), f"the server's process {pid} is gone")
        check(not port_answers(PORT), "nothing listens on the port any more")
        save_screenshot(driver, "window-server-stopped.png")

        driver.session_request("DELETE", "")
        driver.session = None
        print("server panel e2e: ok")
    finally:
        end_journey(work, display, driver_process, driver)


if __name__ == "__main__":
    main()
