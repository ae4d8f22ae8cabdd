#!/usr/bin/env python3
"""How each CTest label (each test tier) of a run ended, for run-all's
closing line.

  tier_results.py BUILD JUNIT LABEL...

Prints one line per label, in the order given, then any other label the
tree has: "LABEL passed", "LABEL failed" (one of its tests failed, or did
not start) or "LABEL skipped" (every test of it skipped itself, or none of it
ran: a tier whose dependencies were not built). JUNIT is the file
`ctest --output-junit` wrote; the labels come from `ctest --show-only`.
"""

import json
import subprocess
import sys
import xml.etree.ElementTree as ET


def main():
    build, junit, *order = sys.argv[1:]
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], capture_output=True, text=True,
                           check=True).stdout
    labels = {}
    for test in json.loads(shown)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        labels[test["name"]] = props.get("LABELS", ["(no label)"])
    ends = {}
    for case in ET.parse(junit).getroot().iter("testcase"):
        if case.find("skipped") is not None or case.get("status") == "disabled":
            ends[case.get("name")] = "skipped"
        elif case.get("status") == "run":
            ends[case.get("name")] = "passed"
        else:
            ends[case.get("name")] = "failed"
    by_label = {}
    for name, names in labels.items():
        for label in names:
            by_label.setdefault(label, [])
            if name in ends:
                by_label[label].append(ends[name])
    for label in order + sorted(set(by_label) - set(order)):
        got = by_label.get(label, [])
        if "failed" in got:
            print(label, "failed")
        elif "passed" in got:
            print(label, "passed")
        else:
            print(label, "skipped")


if __name__ == "__main__":
    main()
