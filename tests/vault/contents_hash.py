# The contents hash written out plainly, for comparison: reads a JSON list of
# cases on stdin and prints one hash a line.
#   case: {"secure": JSON text of the secure part (read one byte a character,
#          as the vault engine holds it) or null, "trashed": bool,
#          "securityLevel", "folderUuid", "location", "title", "typeName"}
import json
import sys
import zlib


def script_text(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return str(value)


def walk(crc, value):
    if isinstance(value, list):
        for element in value:
            if isinstance(element, (dict, list)):
                crc = walk(crc, element)
            elif element is not None:
                crc = zlib.crc32(script_text(element).encode("utf-8"), crc)
        return crc
    for name in sorted(value, key=str.lower):
        crc = zlib.crc32(name.encode("latin-1"), crc)
        member = value[name]
        if isinstance(member, (dict, list)):
            crc = walk(crc, member)
        elif member is not None:
            crc = zlib.crc32(script_text(member).encode("utf-8"), crc)
    return crc


for case in json.load(sys.stdin):
    top = {"secureContents": json.loads(case["secure"].encode("utf-8").decode("latin-1"))
           if case["secure"] is not None else {}}
    for name in ("typeName", "title", "location", "securityLevel"):
        if case[name]:
            top[name] = case[name]
    if case["trashed"]:
        top["trashed"] = "Y"
    elif case["folderUuid"]:
        top["folderUuid"] = case["folderUuid"]
    print("%x" % walk(0, top))
