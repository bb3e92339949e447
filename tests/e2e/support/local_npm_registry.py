"""A real npm registry (verdaccio) on 127.0.0.1 for one journey, with its own
storage and npm cache; stopped by its process group when the journey ends.

verdaccio lives in tests/support/npm_registry, installed by scripts/setup.
"""
import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request

REGISTRY_PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support", "npm_registry")


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_files(folder, files):
    """Writes `files` (name -> text or JSON value) into `folder`."""
    for name, content in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content if isinstance(content, str) else json.dumps(content))


class LocalNpmRegistry:
    def __init__(self, root):
        verdaccio = os.path.join(REGISTRY_PACKAGE, "node_modules", "verdaccio", "bin", "verdaccio")
        if not os.path.exists(verdaccio):
            raise AssertionError(f"verdaccio is not installed in {REGISTRY_PACKAGE}; run scripts/setup")
        self.root = root
        os.makedirs(os.path.join(root, "storage"), exist_ok=True)
        open(os.path.join(root, "user.npmrc"), "w").close()
        self.port = _free_port()
        config = os.path.join(root, "verdaccio.yaml")
        with open(config, "w") as f:
            f.write("storage: ./storage\nuplinks: {}\npackages:\n  '**':\n    access: $all\n"
                    "    publish: $anonymous\nweb:\n  enable: false\n"
                    f"listen: 127.0.0.1:{self.port}\nlog: {{ type: stdout, format: pretty, level: warn }}\n")
        self.log = os.path.join(root, "verdaccio.log")
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(["node", verdaccio, "--config", config], cwd=root, env=self.npm_env(),
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                            start_new_session=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                with urllib.request.urlopen(self.url + "/-/ping", timeout=2) as reply:
                    if reply.status == 200:
                        return
            except (urllib.error.URLError, ConnectionError):
                pass
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        self.stop()
        with open(self.log) as f:
            raise AssertionError("verdaccio did not start:\n" + f.read())

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def npm_env(self):
        """This environment with npm on the registry's own cache and an empty
        user configuration, so nothing of the machine's npm set-up takes part."""
        env = {k: v for k, v in os.environ.items() if not k.lower().startswith("npm_config_")}
        env.update(npm_config_cache=os.path.join(self.root, "npm-cache"),
                   npm_config_userconfig=os.path.join(self.root, "user.npmrc"),
                   npm_config_update_notifier="false", npm_config_fund="false", npm_config_audit="false")
        return env

    def publish(self, folder, files):
        """Writes `files` into `folder` and publishes it here."""
        write_files(folder, files)
        done = subprocess.run(["npm", "publish", "--registry", self.url, f"--//127.0.0.1:{self.port}/:_authToken=test"],
                              cwd=folder, env=self.npm_env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        if done.returncode != 0:
            raise AssertionError("npm publish failed:\n" + done.stdout)

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
