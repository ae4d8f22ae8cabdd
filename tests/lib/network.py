"""Two network namespaces joined by a veth pair, and ipptool run in them."""

import os
import subprocess
import sys

from checks import fail

SERVER_ADDRESS = "10.231.17.1"


CLIENT_ADDRESS = "10.231.17.2"


PREFIX = 30


def run(cmd, **kwargs):
    kwargs.setdefault("text", True)
    return subprocess.run(cmd, capture_output=True, timeout=60, **kwargs)


class Network:
    """Two network namespaces and the veth pair between them, made inside
    them: no interface or address ever appears in the machine's own."""

    def __init__(self):
        tag = os.getpid()
        self.server = f"kestrup-srv-{tag}"
        self.client = f"kestrup-cli-{tag}"
        self.made = []

    def ip(self, *args):
        r = run(["ip", *args])
        if r.returncode != 0:
            fail(f"ip {' '.join(args)} exited {r.returncode}: {r.stderr.strip()}")

    def up(self):
        for ns in (self.server, self.client):
            self.ip("netns", "add", ns)
            self.made.append(ns)
            self.ip("-n", ns, "link", "set", "lo", "up")
        self.ip("-n", self.server, "link", "add", "kestrup0", "type", "veth", "peer", "name", "kestrup1",
                "netns", self.client)
        for ns, dev, address in ((self.server, "kestrup0", SERVER_ADDRESS),
                                 (self.client, "kestrup1", CLIENT_ADDRESS)):
            self.ip("-n", ns, "addr", "add", f"{address}/{PREFIX}", "dev", dev)
            self.ip("-n", ns, "link", "set", dev, "up")

    def down(self):
        # Deleting a namespace deletes the veth end in it, and its peer.
        for ns in reversed(self.made):
            r = run(["ip", "netns", "delete", ns])
            if r.returncode != 0:
                print(f"could not delete network namespace {ns}: {r.stderr.strip()}", file=sys.stderr)
        self.made = []


def ipptool(net_ns, *args):
    return run(["ip", "netns", "exec", net_ns, "ipptool", *args])
