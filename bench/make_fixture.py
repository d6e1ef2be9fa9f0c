#!/usr/bin/env python3
"""Writes the demo agent's data with as many containers as asked: the demo
fixture, whose node gets copies of its container ct102 (new EID, name,
addresses and VEID each) until it holds COUNT containers.

    make_fixture.py COUNT OUT.xml [DEMO.xml]
"""
import copy
import sys
import uuid
import xml.etree.ElementTree as ET


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    count = int(argv[1])
    out = argv[2]
    demo = argv[3] if len(argv) > 3 else "tests/fixtures/agent/demo.xml"
    tree = ET.parse(demo)
    root = tree.getroot()
    node = root.find("node")
    if node is None:
        sys.stderr.write("%s: no node\n" % demo)
        return 1
    containers = node.findall("node")
    model = next((c for c in containers if c.get("name") == "ct102"), None)
    if model is None:
        sys.stderr.write("%s: no container ct102 to copy\n" % demo)
        return 1
    namespace = uuid.UUID("6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f")
    for n in range(len(containers), count):
        number = 1000 + n
        copied = copy.deepcopy(model)
        copied.set("eid", str(uuid.uuid5(namespace, str(number))))
        copied.set("name", "ct%d" % number)
        copied.set("addresses", "198.18.%d.%d" % (number // 250 % 250, number % 250 + 1))
        if copied.get("veid") is not None:
            copied.set("veid", str(number))
        copied.set("status", "6" if n % 3 else "7")
        node.append(copied)
    tree.write(out, encoding="UTF-8", xml_declaration=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
