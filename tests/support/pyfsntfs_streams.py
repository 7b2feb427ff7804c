#!/usr/bin/python3
"""The named streams of an NTFS image as pyfsntfs (libfsntfs) reads them, as JSON on stdout:
{"opened": true, "streams": [{"record", "name", "size", "sample"}], "failed": [{"record", "error"}]}.
The file system's own files (the first records and what lies in $Extend) are left out, as are
unallocated records. A record pyfsntfs can't read is listed in "failed" rather than guessed at."""

import json
import sys

import pyfsntfs

SAMPLE = 4096
EXTEND = 11


def main():
    volume = pyfsntfs.volume()
    try:
        volume.open(sys.argv[1])
    except Exception as error:  # pyfsntfs raises IOError and others
        print(json.dumps({"opened": False, "error": str(error)}))
        return
    streams, failed = [], []
    parents = {}
    entries = []
    for record in range(volume.number_of_file_entries):
        try:
            entry = volume.get_file_entry(record)
            if not entry.is_allocated() or entry.base_record_file_reference not in (0, None):
                continue
            try:
                parent = entry.parent_file_reference
            except Exception:  # a record without a name: no parent to follow
                parent = None
            parents[record] = (parent & 0xFFFFFFFFFFFF) if parent is not None else None
            entries.append((record, entry))
        except Exception as error:
            failed.append({"record": record, "error": str(error)})

    def in_extend(record):
        seen = set()
        while record is not None and record not in seen:
            if record == EXTEND:
                return True
            seen.add(record)
            record = parents.get(record)
        return False

    for record, entry in entries:
        if (record < 16 and record != 5) or in_extend(parents.get(record)):
            continue
        try:
            for ads in entry.alternate_data_streams:
                sample = ads.read(min(SAMPLE, ads.size)) if ads.size else b""
                name = ads.name.encode("utf-8", "surrogatepass").decode("utf-8", "backslashreplace")
                streams.append({"record": record, "name": name, "size": ads.size, "sample": sample.hex()})
        except Exception as error:
            failed.append({"record": record, "error": str(error)})
    print(json.dumps({"opened": True, "streams": streams, "failed": failed}))


if __name__ == "__main__":
    main()
