"""A journey inside namespaces of its own: its own network (loopback only,
so fixed ports such as the product's web server's belong to it alone), its
own process table (the product-process checks see only its processes) and
its own X display.

Call enter_test_namespaces() first thing in main(): the first call re-runs
the script under `unshare`; inside, it brings loopback up and forks, the
parent staying as the namespace's init that reaps every orphan and ends
with the journey's status.
"""
import fcntl
import os
import socket
import struct
import subprocess
import sys

_MARKER = "ZYQ_TEST_NAMESPACES"
_SIOCGIFFLAGS = 0x8913
_SIOCSIFFLAGS = 0x8914
_IFF_UP = 0x1


def _bring_loopback_up():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, _SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, _SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | _IFF_UP))


def enter_test_namespaces():
    if os.environ.get(_MARKER) is None:
        os.environ[_MARKER] = "1"
        sys.stdout.flush()
        os.execvp("unshare", ["unshare", "--user", "--map-root-user", "--pid", "--fork", "--kill-child",
                              "--mount-proc", "--net", "--", sys.executable, os.path.abspath(sys.argv[0]),
                              *sys.argv[1:]])
    if os.getpid() != 1:
        raise SystemExit(f"test namespaces: expected to be pid 1, am {os.getpid()}")
    _bring_loopback_up()
    work = os.fork()
    if work == 0:
        return
    while True:
        try:
            done, status = os.waitpid(-1, 0)
        except ChildProcessError:
            os._exit(1)
        if done == work:
            sys.stdout.flush()
            os._exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))


class Display:
    """An Xvfb display of the journey's own; DISPLAY names it for every
    process started afterwards."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp",
                                         "-screen", "0", "1280x1024x24"], pass_fds=(write,),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as announced:
            number = announced.readline().strip()
        if not number:
            self.process.kill()
            raise AssertionError("Xvfb did not start")
        os.environ["DISPLAY"] = ":" + number

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
