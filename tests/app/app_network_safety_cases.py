"""The app network tier's cases for who may change what from another
machine: every change refused on every path (IPP, the web page's forms),
jobs changed by their owner only; read back on the server's side to show
nothing changed.

Each case takes the network tier's (net, client, app, printer), the app
listening on the server namespace's address with the printer m1.
"""

import json
import os

import network  # noqa: E402
from checks import check  # noqa: E402
from network import SERVER_ADDRESS  # noqa: E402

HEADER = """    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
"""

CREATE_PRINTER = """{
    OPERATION Create-Printer
""" + HEADER + """    ATTR uri system-uri $uri
    ATTR name requesting-user-name root
    GROUP printer-attributes-tag
    ATTR name printer-name intrusa
    ATTR keyword smi55357-driver morvane
    ATTR uri smi55357-device-uri kestrup:/dev/ttyUSB1
    STATUS successful-ok
}
"""

PRINTER_OPERATION = """{
    OPERATION %s
""" + HEADER + """    ATTR uri printer-uri $uri
    ATTR name requesting-user-name root
    STATUS successful-ok
}
"""

CREATE_JOB = """{
    OPERATION Create-Job
""" + HEADER + """    ATTR uri printer-uri $uri
    ATTR name requesting-user-name %s
    STATUS successful-ok
    EXPECT job-id
    DISPLAY job-id
}
"""

JOB_OPERATION = """{
    OPERATION %s
""" + HEADER + """    ATTR uri printer-uri $uri
    ATTR integer job-id %d
    ATTR name requesting-user-name %s
    STATUS successful-ok
}
"""

# Requests to the web page from the client's machine, plain and over TLS;
# prints one JSON object: path -> status, and the printer page's token.
WEB = r"""
import http.client, json, re, ssl, sys
host, port = sys.argv[1], int(sys.argv[2])
def ask(tls, method, path, body=None):
    if tls:
        c = http.client.HTTPSConnection(host, port, timeout=10, context=ssl._create_unverified_context())
    else:
        c = http.client.HTTPConnection(host, port, timeout=10)
    h = {"Content-Type": "application/x-www-form-urlencoded"} if body is not None else {}
    try:
        c.request(method, path, body=body, headers=h)
        r = c.getresponse()
        return r.status, r.read().decode("utf-8", "replace")
    except Exception as e:
        return str(e), ""
    finally:
        c.close()
out = {}
status, page = ask(False, "GET", "/m1")
m = re.search(r'name="session" value="([^"]+)"', page)
token = m.group(1) if m else ""
out["token"] = bool(token)
for tls in (False, True):
    for method, path, body in (
            ("GET", "/m1/printing", None),
            ("POST", "/m1/printing", f"session={token}&morvane-columns=32"),
            ("GET", "/addprinter", None),
            ("POST", "/addprinter", f"session={token}&printer_name=intrusa&driver_name=morvane"
                                    "&device_uri=kestrup%3A%2Fdev%2FttyUSB1"),
            ("POST", "/m1/delete", f"session={token}"),
            ("POST", "/m1/jobs", f"session={token}&action=cancel-all-jobs"),
            ("POST", "/m1", f"session={token}&action=pause-printer"),
            ("POST", "/m1", f"session={token}&action=hold-new-jobs")):
        out[f"{'https' if tls else 'http'} {method} {path}"] = ask(tls, method, path, body)[0]
# A form after an IPP request on one kept-alive connection: the form is
# judged as a form, not as the printing request before it.
def attr(tag, name, value):
    return bytes([tag]) + len(name).to_bytes(2, "big") + name + len(value).to_bytes(2, "big") + value
ipp = (b"\x02\x00\x00\x0b\x00\x00\x00\x01\x01" + attr(0x47, b"attributes-charset", b"utf-8")
       + attr(0x48, b"attributes-natural-language", b"en")
       + attr(0x45, b"printer-uri", f"ipp://{host}:{port}/ipp/print/m1".encode()) + b"\x03")
c = http.client.HTTPSConnection(host, port, timeout=10, context=ssl._create_unverified_context())
c.request("POST", "/ipp/print/m1", body=ipp, headers={"Content-Type": "application/ipp"})
r = c.getresponse()
r.read()
c.request("POST", "/m1/printing", body=f"session={token}&morvane-columns=32",
          headers={"Content-Type": "application/x-www-form-urlencoded"})
r2 = c.getresponse()
r2.read()
out["https POST /m1/printing after IPP"] = r2.status if r.status == 200 else f"IPP answered {r.status}"
c.close()
print(json.dumps(out))
"""


def ipptool(net, uri, test, root, name):
    path = os.path.join(root, name)
    with open(path, "w") as f:
        f.write(test)
    return network.ipptool(net.client, "-tv", uri, path)


def refused(r):
    return r.returncode != 0


def case_remote_changes_refused(net, client, app, printer):
    """From another machine every change is refused, by IPP (add, delete,
    pause a printer) and on the web page (defaults, add, delete, cancel
    all), plainly and over TLS; on the server nothing changed."""
    root = client.root
    system_uri = app.uri_on(SERVER_ADDRESS, None).replace("/ipp/print", "/ipp/system")
    r = ipptool(net, system_uri, CREATE_PRINTER, root, "create.test")
    check(refused(r), f"Create-Printer from elsewhere is refused: {r.stdout[-800:]}")
    for operation in ("Pause-Printer", "Delete-Printer", "Hold-New-Jobs", "Cancel-Jobs"):
        r = ipptool(net, app.uri_on(SERVER_ADDRESS, "m1"), PRINTER_OPERATION % operation, root,
                    "op.test")
        check(refused(r), f"{operation} from elsewhere is refused: {r.stdout[-800:]}")
    script = os.path.join(root, "web.py")
    with open(script, "w") as f:
        f.write(WEB)
    r = network.run(["ip", "netns", "exec", net.client, "python3", script, SERVER_ADDRESS, str(app.port)])
    check(r.returncode == 0, f"the web requests ran: {r.stdout}{r.stderr}")
    statuses = json.loads(r.stdout)
    check(statuses.pop("token"), f"the printer's page holds a form token: {statuses}")
    for request, status in statuses.items():
        # Plain HTTP is sent on to TLS (301, 426) before anything is looked
        # at; over TLS the request itself is refused.
        allowed = (400, 401, 403) if request.startswith("https") else (301, 400, 401, 403, 426)
        check(status in allowed, f"{request} from elsewhere is refused, got {status}")
    listed = app.cli("printers").stdout.split()
    check(listed == ["m1"], f"no printer added or deleted: {listed}")
    values = app.printer_in_ns("m1", "morvane-columns-default", "printer-state", "printer-state-reasons")
    check(values.get("morvane-columns-default") == "80", f"the defaults did not change: {values}")
    check(values.get("printer-state") == "idle" and "hold-new-jobs" not in values.get("printer-state-reasons", ""),
          f"the printer is neither paused nor holding jobs: {values}")


def case_jobs_changed_by_their_owner(net, client, app, printer):
    """From another machine a job is cancelled, held and released by its
    owner only: another requesting-user-name is refused."""
    root = client.root
    uri = app.uri_on(SERVER_ADDRESS, "m1")
    r = ipptool(net, uri, CREATE_JOB % "alice", root, "create-job.test")
    check(r.returncode == 0, f"alice's job is created: {r.stdout[-800:]}")
    job = int(next(line.split("=")[-1].strip() for line in r.stdout.splitlines() if "job-id" in line))
    for operation in ("Cancel-Job", "Hold-Job", "Release-Job"):
        r = ipptool(net, uri, JOB_OPERATION % (operation, job, "mallory"), root, "job-op.test")
        check(refused(r), f"{operation} of alice's job by mallory is refused: {r.stdout[-800:]}")
    r = ipptool(net, uri, JOB_OPERATION % ("Cancel-Job", job, "alice"), root, "job-op.test")
    check(r.returncode == 0, f"alice cancels her own job: {r.stdout[-800:]}")


CASES = [case_remote_changes_refused, case_jobs_changed_by_their_owner]
