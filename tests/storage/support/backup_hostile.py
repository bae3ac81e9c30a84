# Builds a hostile variant of a genuine backup archive: hostile.py MODE SOURCE TARGET.
# Entries are copied (names, modes, data) and then changed the way MODE says; central
# directory fields are patched in place where zipfile cannot write the lie itself.
import json
import struct
import sys
import zipfile

mode, source, target = sys.argv[1], sys.argv[2], sys.argv[3]

with zipfile.ZipFile(source) as z:
    entries = [(i, b"" if i.is_dir() else z.read(i)) for i in z.infolist()]


def info(name, attr=0o100644, system=3):
    i = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
    i.compress_type = zipfile.ZIP_DEFLATED
    i.create_system = system
    i.external_attr = attr << 16
    return i


def manifest():
    for i, data in entries:
        if i.filename == "manifest.json":
            return json.loads(data)


def set_manifest(m):
    for k, (i, data) in enumerate(entries):
        if i.filename == "manifest.json":
            entries[k] = (i, json.dumps(m, indent=2).encode())


def first_file():
    for k, (i, data) in enumerate(entries):
        if i.filename.startswith("files/") and not i.is_dir() and len(data) > 10:
            return k


def insert_before_manifest(i, data=b""):
    entries.insert(len(entries) - 1, (i, data))


if mode == "dotdot":
    insert_before_manifest(info("files/../evil.txt"), b"evil")
elif mode == "absolute":
    insert_before_manifest(info("/tmp/qv-evil.txt"), b"evil")
elif mode == "drive":
    insert_before_manifest(info("C:/evil.txt"), b"evil")
elif mode == "nul":
    insert_before_manifest(info("files/a@b.txt"), b"evil")
elif mode == "top_level":
    insert_before_manifest(info("other.txt"), b"other")
elif mode == "backslash_duplicate":
    insert_before_manifest(info("files/dup/x.txt"), b"one")
    insert_before_manifest(info("files\\dup\\x.txt"), b"two")
elif mode == "symlink":
    insert_before_manifest(info("files/link", attr=0o120777), b"/etc/passwd")
elif mode == "many_entries":
    for n in range(100001 - len(entries)):
        insert_before_manifest(info("files/n%d" % n), b"")
elif mode == "manifest_mismatch":
    insert_before_manifest(info("files/not-listed.txt"), b"extra")
elif mode == "changed_byte":
    k = first_file()
    i, data = entries[k]
    entries[k] = (i, bytes([data[0] ^ 1]) + data[1:])
elif mode == "schema_22":
    m = manifest(); m["schemaVersion"] = 22; set_manifest(m)
elif mode == "schema_text":
    m = manifest(); m["schemaVersion"] = "21"; set_manifest(m)
elif mode == "format_2":
    m = manifest(); m["formatVersion"] = 2; set_manifest(m)
elif mode == "manifest_dotdot":
    m = manifest(); m["files"][0]["path"] = "../" + m["files"][0]["path"]; set_manifest(m)
elif mode == "database_digest":
    m = manifest(); m["databaseSha256"] = "0" * 64; set_manifest(m)
elif mode == "no_database":
    entries = [e for e in entries if e[0].filename != "database/app.db"]
elif mode == "folder_sizes":
    for n in range(9):
        insert_before_manifest(info("files/big%d/" % n, attr=0o040755))
elif mode == "corrupt_database":
    # A database that opens but fails its integrity check, under a matching digest.
    import hashlib, os, shutil, sqlite3, tempfile
    scratch = tempfile.mkdtemp()
    path = os.path.join(scratch, "c.db")
    con = sqlite3.connect(path)
    con.executescript("CREATE TABLE t(a TEXT); CREATE INDEX ti ON t(a);")
    con.executemany("INSERT INTO t VALUES(?)", [("row-%08d-%s" % (n, "x" * 20),) for n in range(2000)])
    con.commit()
    con.close()
    db = bytearray(open(path, "rb").read())
    shutil.rmtree(scratch, ignore_errors=True)
    at = len(db) - 4096 + 2000
    db[at:at + 40] = b"Z" * 40
    for k, (i, data) in enumerate(entries):
        if i.filename == "database/app.db":
            entries[k] = (i, bytes(db))
    m = manifest(); m["databaseSha256"] = hashlib.sha256(bytes(db)).hexdigest(); set_manifest(m)
elif mode not in ("entry_size", "database_size", "lying_size", "bad_crc", "copy"):
    sys.exit("unknown mode " + mode)

with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
    for i, data in entries:
        copy = info(i.filename, i.external_attr >> 16, i.create_system)
        z.writestr(copy, data)

raw = bytearray(open(target, "rb").read())


def central_records():
    end = raw.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack("<HII", raw[end + 10:end + 20])
    if count == 0xFFFF:
        loc = raw.rfind(b"PK\x06\x07")
        (rec,) = struct.unpack("<Q", raw[loc + 8:loc + 16])
        count, size, offset = struct.unpack("<QQQ", raw[rec + 32:rec + 56])
    at = offset
    for _ in range(count):
        n, x, c = struct.unpack("<HHH", raw[at + 28:at + 34])
        yield at, bytes(raw[at + 46:at + 46 + n]).decode()
        at += 46 + n + x + c


def patch(name_test, field, value):
    for at, name in central_records():
        if name_test(name):
            struct.pack_into("<I", raw, at + field, value)


CRC, USIZE = 16, 24
if mode == "entry_size":
    k = first_file()
    patch(lambda n: n == entries[k][0].filename, USIZE, (1 << 30) + 1)
elif mode == "database_size":
    patch(lambda n: n == "database/app.db", USIZE, (1 << 29) + 1)
elif mode == "folder_sizes":
    patch(lambda n: n.startswith("files/big"), USIZE, 1 << 30)
elif mode == "lying_size":
    k = first_file()
    patch(lambda n: n == entries[k][0].filename, USIZE, 3)
elif mode == "bad_crc":
    k = first_file()
    patch(lambda n: n == entries[k][0].filename, CRC, 0x12345678)
elif mode == "nul":
    raw = bytearray(raw.replace(b"files/a@b.txt", b"files/a\x00b.txt"))

open(target, "wb").write(raw)
