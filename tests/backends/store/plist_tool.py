#!/usr/bin/env python3
"""A reader and writer of property lists that shares no code with ours.

  plist_tool.py write xml|binary PATH EXPR   writes the dictionary EXPR (Python)
  plist_tool.py dump PATH                    prints the file's format, then one
                                             line per key: key, tab, every value
                                             with its kind, exactly
"""
import datetime
import plistlib
import sys

NAMES = {"datetime": datetime, "UID": plistlib.UID, "nest": None}


def nest(value, levels):
    """value inside levels containers, dictionaries and arrays by turns."""
    for i in range(levels):
        value = [value] if i % 2 else {"k": value}
    return value


NAMES["nest"] = nest


def canon(v):
    if isinstance(v, bool):
        return "bool:%s" % v
    if isinstance(v, int):
        return "int:%d" % v
    if isinstance(v, float):
        return "real:%s" % v.hex()
    if isinstance(v, str):
        return "string:%r" % v
    if isinstance(v, bytes):
        return "data:" + v.hex()
    if isinstance(v, datetime.datetime):
        return "date:" + v.isoformat()
    if isinstance(v, plistlib.UID):
        return "uid:%d" % v.data
    if isinstance(v, list):
        return "[" + ",".join(canon(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ",".join("%r=%s" % (k, canon(v[k])) for k in sorted(v)) + "}"
    raise TypeError(type(v))


def main(argv):
    if argv[1] == "write":
        fmt = plistlib.FMT_BINARY if argv[2] == "binary" else plistlib.FMT_XML
        value = eval(argv[4], NAMES)  # the test's own table
        with open(argv[3], "wb") as f:
            plistlib.dump(value, f, fmt=fmt, sort_keys=False)
        return 0
    if argv[1] == "dump":
        with open(argv[2], "rb") as f:
            data = f.read()
        root = plistlib.loads(data)
        print("format:" + ("binary" if data.startswith(b"bplist00") else "xml"))
        for key in sorted(root):
            print("%s\t%s" % (key, canon(root[key])))
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
