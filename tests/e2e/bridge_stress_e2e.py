#!/usr/bin/env python3
"""The bridge under load in the real window, through WebKitWebDriver.

usage: bridge_stress_e2e.py PROGRAM

Runs in namespaces of its own (see namespaces.py) with its own display. The
program is started through a small wrapper that records its exit status, so
that a crash shows as a signal rather than as a window that went away.

The page first reloads sixty times, each time right behind a burst of calls
whose replies are still due. Then it opens and closes the snapshot dialog
while its exports and packs run, fires bursts of asynchronous commands and
reloads before their replies come back, receives events from second
launches with the "offline" link, waits for replies that arrive after a long
quiet spell on the bridge (the maker's API answers one bundle request late),
and finally closes the window while calls are still running. The program must answer every call that its
page can still receive, stay alive throughout and end with status 0.
"""
import json
import os
import stat
import subprocess
import sys
import tempfile
import time
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.namespaces import Display, enter_test_namespaces  # noqa: E402
from support.sites import start_site  # noqa: E402
from support.window import (PROGRAM, SENDER, TIMEOUT, check, end_journey, invoke, program_environment,  # noqa: E402
                            start_window, write_json)

ROUNDS = 2
BURST = 16
# Bursts of calls with a reload right behind them, as a user who reloads the
# window while its replies are due. A bridge that handed script values to
# WebKit crashed under this within 10 to 40 rounds.
RELOAD_ROUNDS = 60
RELOAD_BURST = 12
# Longer than the quiet spell after which WebKit lets go of the script
# context that carried the page's messages, shorter than the client's time
# limit for a bundle's detail.
LATE_REPLY_SECONDS = 12

# Starts the program as a child, hands a TERM on to it and writes its exit
# status (128 + the signal's number for a signal) beside itself.
WRAPPER = """#!/bin/sh
"$ZYQ_STRESS_PROGRAM" "$@" &
child=$!
echo $child > "$ZYQ_STRESS_DIR/pid"
trap 'kill -TERM $child' TERM INT
wait $child
status=$?
while kill -0 $child 2>/dev/null; do wait $child; status=$?; done
echo $status > "$ZYQ_STRESS_DIR/status"
exit $status
"""

# Answers the page's two picker calls in the page with a fresh path each
# time; every other call goes to the program's bridge.
PICKERS = """
const real = window.webkit.messageHandlers.zyq;
window.__picks = 0;
const answering = {postMessage(message) {
  if (message.cmd === 'pick_file' || message.cmd === 'pick_save_file') {
    const n = ++window.__picks;
    const name = message.cmd === 'pick_file' ? window.__openPath
      : (message.args.fileName.endsWith('.zip') ? `${window.__folder}/pack-${n}.zip` : `${window.__folder}/export-${n}.json`);
    const envelope = JSON.stringify({ok: true, value: name});
    setTimeout(() => window.__zyqReply(message.id, message.generation, envelope), 0);
    return;
  }
  real.postMessage(message);
}};
Object.defineProperty(window.webkit.messageHandlers, 'zyq', {value: answering, configurable: true});
window.__folder = arguments[0];
window.__openPath = arguments[1];
return window.webkit.messageHandlers.zyq === answering;
"""

READY = ("return !document.querySelector('[data-testid=loading]')"
         " && !!document.querySelector('[data-testid=open-snapshot]');")

# Posts a burst of calls straight at the bridge and reloads the page at once;
# the old document is marked so that its readiness is not taken for the new
# one's. The replies are tagged for the journey, so the page ignores them.
BURST_AND_RELOAD = """
const [count] = arguments;
const names = ['get_config', 'check_updates', 'mcp_list', 'list_install_targets'];
const bridge = window.webkit.messageHandlers.zyq;
for (let i = 0; i < count; i++)
  bridge.postMessage({id: `reload-${i}`, generation: 'journey', cmd: names[i % names.length], args: {}});
window.__reloading = true;
location.reload();
return count;
"""
RELOADED = "return !window.__reloading && (() => { " + READY + " })();"

# Fires a burst of calls straight at the bridge without waiting for them;
# each settled call is counted, and a reply that is not an envelope is kept.
BURST_SCRIPT = """
const [folder, count] = arguments;
const send = window.__send;
window.__settled = window.__settled || 0;
window.__bad = window.__bad || [];
const calls = [
  i => ({cmd: 'snapshot_export', args: {path: `${folder}/burst-${i}.json`}}),
  i => ({cmd: 'offline_pack', args: {path: `${folder}/burst-${i}.zip`}}),
  i => ({cmd: 'snapshot_preview', args: {path: `${folder}/missing-${i}.json`}}),
  i => ({cmd: 'get_config', args: {}}),
  i => ({cmd: 'list_install_targets', args: {}}),
  i => ({cmd: 'mcp_list', args: {}}),
  i => ({cmd: i % 2 ? '__listen' : '__unlisten', args: {event: 'deep-link-action'}}),
  i => ({cmd: 'validate_directory', args: {path: folder}}),
];
for (let i = 0; i < count; i++) {
  send(calls[i % calls.length](i)).then(text => {
    window.__settled++;
    try { const r = JSON.parse(text); if (typeof r.ok !== 'boolean') window.__bad.push(text); }
    catch (e) { window.__bad.push(String(text)); }
  }, e => { window.__settled++; window.__bad.push('rejected: ' + e); });
}
return count;
"""

SNAPSHOT_CLICK_AND_CLOSE = """
const [button] = arguments;
document.querySelector('[data-testid=open-snapshot]').click();
await new Promise(r => setTimeout(r, 0));
await new Promise(r => requestAnimationFrame(r));
const target = document.querySelector(`[data-testid=${button}]`);
if (target && !target.disabled) target.click();
await new Promise(r => setTimeout(r, 30));
const card = document.querySelector('[data-testid=snapshot-dialog]')?.closest('.w-dialog__card');
card?.querySelector('.w-dialog__close')?.click();
return !!target;
"""


class MakerSite(BaseHTTPRequestHandler):
    """The maker's API: the detail of the bundle "late" comes after a long
    pause, everything else is 404 at once."""

    def do_GET(self):
        if self.path.startswith("/api/bundle?id=late"):
            time.sleep(LATE_REPLY_SECONDS)
        self.send_error(404)

    def log_message(self, *args):
        pass


def alive(folder):
    try:
        with open(os.path.join(folder, "pid")) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return False
    return not os.path.exists(os.path.join(folder, "status")) and os.path.exists(f"/proc/{pid}")


def exit_status(folder, timeout=20):
    path = os.path.join(folder, "status")
    deadline = time.monotonic() + timeout
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.1)
    with open(path) as f:
        return int(f.read())


def run_async(driver, script, *args):
    """Runs `script` as the body of an async function in the page."""
    return driver.execute_async(
        "const done = arguments[arguments.length - 1];"
        f"(async (...arguments) => {{ {script} }})(...Array.prototype.slice.call(arguments, 0, -1))"
        ".then(done, e => done('thrown: ' + e));", *args)


def wait_ready(driver, folder, open_path):
    driver.wait_for(READY, "the page to start")
    driver.execute(SENDER)
    check(driver.execute(PICKERS, folder, open_path), "the page's picker calls are answered in the page")


def main():
    enter_test_namespaces()
    work = tempfile.mkdtemp(prefix="bridge-stress-e2e-")
    display = Display()
    site = start_site(MakerSite)
    driver_process = driver = None
    try:
        env = program_environment(work, f"http://127.0.0.1:{site.server_address[1]}")
        home = env["HOME"]
        profile = os.path.join(home, "plugins")
        for name, version in (("weather", "1.0.0"), ("notes", "0.3.0")):
            write_json(os.path.join(profile, name, "plugin.manifest.json"),
                       {"id": f"zyq-{name}", "name": name.title(), "current_version": version})
            write_json(os.path.join(profile, name, "node_modules", "dep", "package.json"), {"name": "dep"})
        write_json(os.path.join(home, ".zyq", "plugin-updater-config.json"),
                   {"proxy_base_url": "", "plugin_directory": profile,
                    "auto_check_updates": False, "backup_before_update": True})
        out = os.path.join(work, "out")
        os.makedirs(out)
        snapshot = os.path.join(out, "fixed.json")

        wrapper = os.path.join(work, "program.sh")
        with open(wrapper, "w") as f:
            f.write(WRAPPER)
        os.chmod(wrapper, stat.S_IRWXU)
        env.update(ZYQ_STRESS_PROGRAM=PROGRAM, ZYQ_STRESS_DIR=work)

        driver_process, driver = start_window(env, program=wrapper)
        wait_ready(driver, out, snapshot)

        # Bursts of calls and reloads before their replies come back.
        started = time.monotonic()
        for round_number in range(RELOAD_ROUNDS):
            try:
                driver.execute(BURST_AND_RELOAD, RELOAD_BURST)
                driver.wait_for(RELOADED, f"round {round_number}: the reloaded page to start")
            except AssertionError:
                if not alive(work):
                    raise AssertionError(f"reload round {round_number}: the program died"
                                         f" (status {exit_status(work, timeout=5)})") from None
                raise
            check(alive(work), f"reload round {round_number}: the program is still running")
        print(f"reloads: {time.monotonic() - started:.1f} s")
        wait_ready(driver, out, snapshot)
        check(invoke(driver, "snapshot_export", {"path": snapshot})["ok"], "a snapshot to preview and apply")

        # Dialogs that open and close while their jobs run, bursts of calls,
        # events from second launches, reloads with calls outstanding.
        started = time.monotonic()
        for round_number in range(ROUNDS):
            for button in ("snapshot-export", "snapshot-pack", "snapshot-restore"):
                run_async(driver, SNAPSHOT_CLICK_AND_CLOSE, button)
            driver.execute(BURST_SCRIPT, out, BURST)
            subprocess.run([PROGRAM, "--automation", "zyqupdater://offline?from=stress"], env=env,
                           timeout=TIMEOUT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if round_number == ROUNDS - 1:
                driver.execute("window.__send({cmd: 'offline_pack', args: {path: arguments[0]}});"
                               "location.reload(); return 1;", os.path.join(out, f"reload-{round_number}.zip"))
                time.sleep(0.3)
                wait_ready(driver, out, snapshot)
            else:
                driver.wait_for(f"return window.__settled >= {BURST};", "the burst's replies")
                bad = driver.execute("return window.__bad;")
                check(bad == [], f"round {round_number}: every call settles with an envelope ({bad[:3]})")
            check(alive(work), f"round {round_number}: the program is still running")
        print(f"churn: {time.monotonic() - started:.1f} s")

        # Replies that come after a long quiet spell on the bridge: one whose
        # page has reloaded meanwhile, one that the page waits for.
        driver.execute("window.__send({cmd: 'preview_bundle', args: {id: 'late-1'}}); location.reload(); return 1;")
        time.sleep(0.3)
        wait_ready(driver, out, snapshot)
        time.sleep(1.0)
        reply = driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__send({cmd: 'preview_bundle', args: {id: 'late-2'}}).then(done, e => done('rejected: ' + e));")
        check(json.loads(reply)["ok"] is False, f"the late reply reaches the page ({reply})")
        check(alive(work), "the program is still running after the late replies")
        # A snapshot job right after the quiet spell, as the user's pack after
        # a long install.
        check(run_async(driver, SNAPSHOT_CLICK_AND_CLOSE, "snapshot-pack"), "a pack after the quiet spell")
        time.sleep(1.0)
        check(alive(work), "the program is still running after the pack")

        # The window closes while calls are still running.
        driver.execute(BURST_SCRIPT, out, BURST)
        driver.execute("window.__send({cmd: 'preview_bundle', args: {id: 'late-3'}}); return 1;")
        run_async(driver, SNAPSHOT_CLICK_AND_CLOSE, "snapshot-pack")
        driver.session_request("DELETE", "")
        driver.session = None
        status = exit_status(work)
        check(status == 0, f"the program ends with status 0 when its window closes ({status})")
        print("bridge stress e2e: ok")
    finally:
        end_journey(work, display, driver_process, driver, site=site)


if __name__ == "__main__":
    main()
