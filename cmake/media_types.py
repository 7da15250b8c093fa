#!/usr/bin/env python3
"""Writes the C++ table of media types by file extension from a mime.types file.

Usage: media_types.py <mime.types> <output.inc>
Each row is {"<extension in lower case>", "<media type>"}, sorted by extension; an
extension listed by several lines keeps the first line's type.
"""

import os
import sys


def main():
    source, output = sys.argv[1], sys.argv[2]
    table = {}
    with open(source, encoding="utf-8") as lines:
        for line in lines:
            words = line.split("#", 1)[0].split()
            for extension in words[1:]:
                table.setdefault(extension.lower(), words[0])
    rows = "".join(f'    {{"{ext}", "{kind}"}},\n' for ext, kind in sorted(table.items()))
    os.makedirs(os.path.dirname(output), exist_ok=True)
    with open(output, "w", encoding="utf-8") as out:
        out.write(f"// Generated from {source}; do not edit.\n{rows}")


if __name__ == "__main__":
    main()
