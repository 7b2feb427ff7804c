#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets under corpus/<target>/, from small fixtures made
here (and the seed volume of make_seed_volume.sh). Files are named by their SHA-1, as libFuzzer
names what it finds, so findings added later sit beside the seeds. Run again after a decoder's
input changes shape: it adds seeds and removes nothing."""

import hashlib
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def utf16(text):
    return text.encode("utf-16-le")


# ---- $MFT records, from the seed volume ----

def seed_records():
    with tempfile.TemporaryDirectory() as tmp:
        image = os.path.join(tmp, "seed.img")
        subprocess.run([os.path.join(HERE, "make_seed_volume.sh"), image], check=True)
        data = open(image, "rb").read()
    cluster = struct.unpack_from("<H", data, 0x0B)[0] * data[0x0D]
    mft = struct.unpack_from("<Q", data, 0x30)[0] * cluster
    size = 1024
    records = {}
    for n in range(256):
        r = data[mft + n * size: mft + (n + 1) * size]
        if r[:4] == b"FILE" and struct.unpack_from("<H", r, 22)[0] & 1:
            records[n] = r
    return records


def mft_corpora():
    records = seed_records()
    for r in records.values():
        put("mft_record", r)
    tree = [5] + [n for n in records if n >= 24]  # the root and every user record
    for options in (0x03, 0x01, 0x07):
        put("mft_scan", bytes([options]) + b"".join(bytes([n]) + records[n] for n in tree))
    put("mft_scan", bytes([0x03]) + b"".join(bytes([n]) + records[n] for n in sorted(records)))
    # Extension records alone, before their base: the order a scan may meet them in.
    ext = [n for n in tree if struct.unpack_from("<Q", records[n], 32)[0] != 0]
    put("mft_scan", bytes([0x03]) + b"".join(bytes([n]) + records[n] for n in ext + [5]))
    put("image", b"")
    for n in tree:
        put("image", bytes([n]) + records[n])
    put("image", b"".join(bytes([n]) + records[n] for n in tree))
    # Damaged shapes the NTFS library refuses and the record-by-record reading takes on: the
    # $MFT's runs past the end (its $MFTMirr copy to match), and a torn record 0.
    broken = runs_past_the_end(records[0])
    torn = bytearray(records[0])
    torn[510:512] = b"XX"
    for zero in (broken, bytes(torn)):
        put("mft_record", zero)
        put("image", bytes([0]) + zero)
        put("image", bytes([0]) + zero + b"".join(bytes([n]) + records[n] for n in tree))


def runs_past_the_end(record0):
    """Record 0 with the first run of its unnamed $DATA moved far past the end of the volume."""
    r = bytearray(record0)
    at = struct.unpack_from("<H", r, 20)[0]
    while at + 16 <= len(r):
        kind, length = struct.unpack_from("<II", r, at)
        if kind == 0xFFFFFFFF or length == 0:
            break
        if kind == 0x80 and r[at + 8] == 1 and r[at + 9] == 0:
            runs = at + struct.unpack_from("<H", r, at + 32)[0]
            length_bytes = r[runs] & 0x0F
            # The first run with a four-byte cluster number, positive and huge, then the end.
            if runs + 1 + length_bytes + 5 <= at + length:
                r[runs] = 0x40 | length_bytes
                r[runs + 1 + length_bytes: runs + 1 + length_bytes + 5] = b"\x00\x00\x00\x3f\x00"
            break
        at += length
    return bytes(r)


# ---- backup records ----

def record(stream_id, name, data, size=None, name_size=None):
    name_bytes = utf16(name) if name else b""
    header = struct.pack("<IIqI", stream_id, 0, len(data) if size is None else size,
                         len(name_bytes) if name_size is None else name_size)
    return header + name_bytes + data


def named(name, data, **header):
    return record(4, ":" + name + ":$DATA", data, **header)


def backup_corpus():
    cases = [
        record(1, "", b"m" * 300) + named("Zone.Identifier", b"[ZoneTransfer]\r\nZoneId=3\r\n") + named("payload", b"p" * 90),
        named("a", b"") + named("b.exe", b"MZ" + b"\0" * 40),
        record(7, ":odd:$DATA", b"xx") + named("after", b"data"),
        named("short", b"data", size=1 << 40),
        named("name", b"data", name_size=3),
        b"".join(named("s%d" % i, b"d") for i in range(25)),
        named("favicon", b"\x89PNG\r\n\x1a\n"),
    ]
    for c in cases:
        for options in (0x00, 0x03, 0x04):
            put("backup_records", bytes([options]) + c)


# ---- PE images with a version resource ----

def block(key, value, kind, value_length, children=()):
    b = bytearray(6) + utf16(key) + b"\0\0"
    b += bytes(-len(b) % 4)
    b += value
    for c in children:
        b += bytes(-len(b) % 4)
        b += c
    struct.pack_into("<HHH", b, 0, len(b), value_length, kind)
    return bytes(b)


def version_resource(strings, table_key="040904b0", translation=(0x0409, 0x04B0)):
    fixed = struct.pack("<I", 0xFEEF04BD) + bytes(48)
    texts = [block(k, utf16(v) + b"\0\0", 1, len(v) + 1) for k, v in strings]
    children = [block("StringFileInfo", b"", 1, 0, [block(table_key, b"", 1, 0, texts)])]
    if translation:
        pair = struct.pack("<HH", *translation)
        children.append(block("VarFileInfo", b"", 1, 0, [block("Translation", pair, 0, 4)]))
    return block("VS_VERSION_INFO", fixed, 0, 52, children)


def pe_image(resource, pe32_plus=False, characteristics=0x0102):
    rsrc_rva, rsrc_file = 0x1000, 0x200
    rsrc = bytearray(0x58)
    struct.pack_into("<H", rsrc, 0x0E, 1)
    struct.pack_into("<II", rsrc, 0x10, 16, 0x80000000 | 0x18)
    struct.pack_into("<H", rsrc, 0x18 + 0x0E, 1)
    struct.pack_into("<II", rsrc, 0x28, 1, 0x80000000 | 0x30)
    struct.pack_into("<H", rsrc, 0x30 + 0x0E, 1)
    struct.pack_into("<II", rsrc, 0x40, 0x0409, 0x48)
    struct.pack_into("<II", rsrc, 0x48, rsrc_rva + 0x58, len(resource))
    rsrc += resource
    image = bytearray(rsrc_file)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x40)
    image[0x40:0x44] = b"PE\0\0"
    coff, optional = 0x44, 0x44 + 20
    optional_size = 240 if pe32_plus else 224
    struct.pack_into("<HH", image, coff, 0x8664 if pe32_plus else 0x14C, 1)
    struct.pack_into("<HH", image, coff + 16, optional_size, characteristics)
    struct.pack_into("<H", image, optional, 0x20B if pe32_plus else 0x10B)
    directories = optional + (112 if pe32_plus else 96)
    struct.pack_into("<I", image, optional + (108 if pe32_plus else 92), 16)
    struct.pack_into("<II", image, directories + 16, rsrc_rva, len(rsrc))
    section = optional + optional_size
    image[section:section + 5] = b".rsrc"
    struct.pack_into("<IIII", image, section + 8, len(rsrc), rsrc_rva, (len(rsrc) + 0x1FF) & ~0x1FF, rsrc_file)
    image += rsrc
    image += bytes(-len(image) % 0x200)
    return bytes(image)


def pe_corpora():
    strings = [("CompanyName", "Evil Corp"), ("OriginalFilename", "payload.exe"), ("FileVersion", "1.0")]
    images = [
        pe_image(version_resource(strings)),
        pe_image(version_resource(strings), pe32_plus=True),
        pe_image(version_resource(strings, table_key="040704b0", translation=(0x0407, 0x04B0))),
        pe_image(version_resource(strings, translation=None)),
        pe_image(version_resource([]), characteristics=0x2102),
    ]
    for image in images:
        put("pe_version", image)
        put("content_type", bytes([7]) + b"a.exe" + b"\0" + image[:1024])
        put("content_type", bytes([64 + 9]) + b"setup.dll" + image[:1024])


# ---- stream heads ----

def content_corpus():
    heads = [
        b"\x89PNG\r\n\x1a\n" + bytes(40), b"GIF89a" + bytes(20), b"\xff\xd8\xff\xe0\0\x10JFIF", b"BM" + bytes(60),
        b"%PDF-1.4\n%hidden\n", b"PK\x03\x04payload", b"Rar!\x1a\x07\0", b"7z\xbc\xaf\x27\x1c",
        b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(64), b"ID3\x03\0", b"RIFF\0\0\0\0WAVEfmt ", b"RIFF\0\0\0\0AVI LIST",
        b"\0\0\0\x18ftypmp42", b"SQLite format 3\0", b"\xca\xfe\xba\xbe", b"MZ downloaded installer",
        b"[ZoneTransfer]\r\nZoneId=3\r\n", b"powershell -enc SQBFAFgA\r\n", b"",
    ]
    names = [b"", b"note.txt", b"run.bat", b"x.", b"Zone.Identifier", b"archive.ZIP", b"doc.docx"]
    for i, head in enumerate(heads):
        name = names[i % len(names)]
        put("content_type", bytes([len(name) + 64 * (i % 3)]) + name + head)


# ---- text inputs ----

def text_corpora():
    inis = [
        b"[Settings]\r\nKey=value\r\n",
        b"\xef\xbb\xbf[General]\nThreads = 8\n[Settings]\nKey='quoted'\n",
        b"Morvandil_Scan_Settings\0ScanSubfolders\0[Morvandil_Scan_Settings]\r\nScanSubfolders=1\r\nIgnoreKnownStreams=0\r\n",
        b"General\0Threads\0[general]\nthreads=-2147483649\n[General]\nThreads=99999999999\n",
        b"[Settings\nKey\n=\n[]\n[Settings]]\nKey=\"a\"\x1a\n",
    ]
    for i in inis:
        put("ini_reader", i)
    answers = [
        b"<products><product><name>Tessivar</name><version>1.6</version></product></products>",
        b"<name>Tessivar</name><version>1.5</version>",
        b"Tessivar<version>0123456789abcdef</version>",
        b"<version>2.0</version>Tessivar",
        b"Tessivar<version>",
    ]
    for a in answers:
        put("update_answer", a)
    mountinfo = [
        b"22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        b"40 22 0:35 / /mnt/my\\040disk rw,nosuid shared:20 - fuseblk /dev/sdb1 rw,user_id=0\n"
        b"41 22 0:5 / /proc rw - proc proc rw\n",
        b"36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n",
        b"1 2 3:4 / /a\\\\b\\011c - ntfs3 /dev/x rw\n2 1 0:1 / /short\n",
    ]
    for m in mountinfo:
        put("mountinfo", m)
    zones = [
        b"[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.org/downloads\r\n"
        b"HostUrl=https://cdn.example.org/setup.exe\r\n",
        b"\xef\xbb\xbf[ZoneTransfer]\nZoneId=4\nAppDefinedZoneId=1\nLastWriterPackageFamilyName=x_y\nExtra=\xe2\x80\xae\n",
        "[ZoneTransfer]\r\nZoneId=1\r\n".encode("utf-16-le").join([b"\xff\xfe", b""]),
        "[ZoneTransfer]\r\nZoneId=2\r\n".encode("utf-16-be").join([b"\xfe\xff", b""]),
        b"[zonetransfer]\nzoneid = -9223372036854775808\nZoneId=3\nHostUrl=\x1b[31m\n",
        b"[Other]\nZoneId=3\n",
    ]
    for z in zones:
        put("zone_identifier", z)


# ---- resource forks and property sets ----

def layout_corpus():
    data = struct.pack(">I", 4) + b"icon"
    name = b"\x04name"
    map_fixed = 28 + 2 + 8 + 12  # header copy, handle, file, attributes, list offsets; one type; one reference
    mapping = bytearray(map_fixed)
    struct.pack_into(">HH", mapping, 24, 28, map_fixed)
    struct.pack_into(">H4sHH", mapping, 28, 0, b"icns", 0, 10)
    struct.pack_into(">hH", mapping, 38, 128, 0)
    header = bytearray(256)
    struct.pack_into(">IIII", header, 0, 256, 256 + len(data), len(data), map_fixed + len(name))
    put("stream_layouts", bytes(header) + data + bytes(mapping) + name)
    empty = bytearray(256 + 30)
    struct.pack_into(">IIII", empty, 0, 256, 256, 0, 30)
    struct.pack_into(">HHH", empty, 256 + 24, 28, 30, 0xFFFF)
    put("stream_layouts", bytes(empty))
    stream = bytearray(48)
    stream[0:2] = b"\xfe\xff"
    struct.pack_into("<I", stream, 24, 1)
    struct.pack_into("<I", stream, 44, 48)
    put("stream_layouts", bytes(stream) + struct.pack("<IIII", 24, 1, 2, 16) + struct.pack("<HHHH", 2, 0, 7, 0))


# ---- change journal records ($UsnJrnl:$J), from the documented layouts ----

def usn_record(version, usn, name="a.txt", reason=0x20, extents=((0, 4096),)):
    file, parent, time = (3 << 48) | 64, (5 << 48) | 5, 133000000001234567
    if version == 4:
        body = struct.pack("<IHHQQQQqIIIHH", 0, 4, 0, file, 0, parent, 0, usn, reason, 0, 0, len(extents), 16)
        body += b"".join(struct.pack("<qq", o, n) for o, n in extents)
    else:
        text = utf16(name)
        ids = struct.pack("<QQ", file, parent) if version == 2 else struct.pack("<QQQQ", file, 0, parent, 0)
        fixed = 60 if version == 2 else 76
        body = struct.pack("<IHH", 0, version, 0) + ids + struct.pack("<qQIIIIHH", usn, time, reason, 0, 0, 0x20,
                                                                      len(text), fixed) + text
    body += b"\0" * (-len(body) % 8)
    return struct.pack("<I", len(body)) + body[4:]


def journal_corpus():
    for version in (2, 3, 4):
        put("usn_journal", usn_record(version, 0))
    # A record cut by the end of its page, then one at the start of the next page.
    first = usn_record(2, 0, "first")
    cut = usn_record(2, 0, "cut by the page")
    page = first + b"\0" * (4096 - len(first) - len(cut) + 8) + cut[:-8]
    put("usn_journal", page + usn_record(3, 4096, "next", 0x40))
    pages = b""
    for i in range(12):
        r = usn_record(2 + i % 3, len(pages), "q" * 150)
        if len(pages) % 4096 + len(r) > 4096:
            pages += b"\0" * (-len(pages) % 4096)
        pages += r
    put("usn_journal", pages)


# ---- evidence: disks whose tables don't tell everything ----

def ntfs_boot(total_sectors, sector=512, serial=0x1234):
    boot = bytearray(512)
    boot[3:11] = b"NTFS    "
    struct.pack_into("<HB", boot, 11, sector, 1)
    struct.pack_into("<QQ", boot, 40, total_sectors, 4)
    struct.pack_into("<Q", boot, 72, serial)
    boot[510:512] = b"\x55\xaa"
    return bytes(boot)


def mbr(slots, protective=False):
    record = bytearray(512)
    if protective:
        slots = [(0xEE, 1, 0xFFFFFFFF)] + slots
    for i, (kind, first, count) in enumerate(slots):
        struct.pack_into("<4xB3xII", record, 446 + 16 * i, kind, first, count)
    record[510:512] = b"\x55\xaa"
    return record


def gpt_copy(disk, lba, alternate, entries_lba, partitions, sectors):
    import zlib
    entries = bytearray(4 * 128)
    for i, (first, last) in enumerate(partitions):
        guid = bytes.fromhex("a2a0d0ebe5b9334487c068b6b72699c7")  # basic data
        entries[i * 128:i * 128 + 16] = guid
        entries[i * 128 + 16:i * 128 + 32] = bytes([i + 1]) * 16
        struct.pack_into("<QQ", entries, i * 128 + 32, first, last)
    header = bytearray(92)
    header[0:8] = b"EFI PART"
    struct.pack_into("<IIIIQQQQ", header, 8, 0x10000, 92, 0, 0, lba, alternate, 34, sectors - 34)
    struct.pack_into("<QII", header, 72, entries_lba, 4, 128)
    struct.pack_into("<I", header, 88, zlib.crc32(bytes(entries)))
    struct.pack_into("<I", header, 16, zlib.crc32(bytes(header)))
    disk[lba * 512:lba * 512 + 92] = header
    disk[entries_lba * 512:entries_lba * 512 + len(entries)] = entries


def evidence_layout_corpus():
    sectors = 128  # 64 KiB
    # A partition, a volume in the space after it, and one told only by its backup boot sector.
    disk = bytearray(sectors * 512)
    disk[0:512] = mbr([(0x07, 2, 16)])
    disk[2 * 512:3 * 512] = ntfs_boot(15)
    disk[40 * 512:41 * 512] = ntfs_boot(20)
    disk[127 * 512:128 * 512] = ntfs_boot(37, serial=0x99)
    put("evidence", bytes(disk))
    # GPT copies that disagree, and a hybrid MBR slot no GPT lists.
    for backup_lists_more, hybrid in ((True, False), (False, True)):
        disk = bytearray(sectors * 512)
        disk[0:512] = mbr([(0x07, 60, 20)] if hybrid else [], protective=True)
        gpt_copy(disk, 1, sectors - 1, 2, [(34, 49)], sectors)
        gpt_copy(disk, sectors - 1, 1, sectors - 2, [(34, 49)] + ([(60, 79)] if backup_lists_more else []), sectors)
        disk[34 * 512:35 * 512] = ntfs_boot(15)
        disk[60 * 512:61 * 512] = ntfs_boot(19)
        put("evidence", bytes(disk))
    # 4096-byte sectors under an MBR.
    disk = bytearray(16 * 4096)
    disk[0:512] = mbr([(0x07, 2, 4), (0x07, 8, 4)])
    disk[2 * 4096:2 * 4096 + 512] = ntfs_boot(3, sector=4096)
    disk[8 * 4096:8 * 4096 + 512] = ntfs_boot(3, sector=4096)
    put("evidence", bytes(disk))


if __name__ == "__main__":
    mft_corpora()
    backup_corpus()
    pe_corpora()
    content_corpus()
    text_corpora()
    layout_corpus()
    journal_corpus()
    evidence_layout_corpus()
    sys.exit(0)
