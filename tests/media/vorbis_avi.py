#!/usr/bin/env python3
"""Writes an AVI whose sound is Vorbis the way such AVIs carry it, which
ffmpeg does not write: vorbis_avi.py PICTURE.avi SOUND.ogg OUT.avi

The picture's chunks come from an AVI without sound, the sound from an Ogg
Vorbis file. The sound's stream format has the tag 0xFFFE with a 22-byte
extension (valid bits, channel mask and a GUID that is not one of the
standard sub-formats), then the sizes of the three Vorbis header packets
(32-bit little endian each) and the packets themselves; each sound chunk is
one Ogg page of the data packets. Chunks are interleaved by time and listed
in an idx1."""
import struct
import sys


def chunks(data, begin, end):
    """(id, payload offset, size, list type or None) of [begin, end)."""
    at = begin
    while at + 8 <= end:
        cid, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if cid in (b"RIFF", b"LIST"):
            yield cid, at + 12, size - 4, data[at + 8:at + 12]
        else:
            yield cid, at + 8, size, None
        at += 8 + (size + 1) // 2 * 2


def read_avi(path):
    data = open(path, "rb").read()
    (_, riff, rsize, _), = [c for c in chunks(data, 0, len(data)) if c[0] == b"RIFF"][:1]
    avih, strh, strf, movi, flags = None, None, None, [], []
    for cid, at, size, kind in chunks(data, riff, riff + rsize):
        if kind == b"hdrl":
            for hid, hat, hsize, hkind in chunks(data, at, at + size):
                if hid == b"avih":
                    avih = bytearray(data[hat:hat + hsize])
                elif hkind == b"strl" and strh is None:
                    for sid, sat, ssize, _ in chunks(data, hat, hat + hsize):
                        if sid == b"strh":
                            strh = data[sat:sat + ssize]
                        elif sid == b"strf":
                            strf = data[sat:sat + ssize]
        elif kind == b"movi":
            for mid, mat, msize, mkind in chunks(data, at, at + size):
                if mkind is None and mid[2:] in (b"dc", b"db"):
                    movi.append(data[mat:mat + msize])
        elif cid == b"idx1":
            for i in range(0, size - 15, 16):
                iid, iflags = struct.unpack_from("<4sI", data, at + i)
                if iid[2:] in (b"dc", b"db"):
                    flags.append(iflags & 0x10)
    if avih is None or strh is None or strf is None or not movi:
        sys.exit("vorbis_avi.py: %s is not an AVI with one video stream" % path)
    flags += [0] * (len(movi) - len(flags))
    return avih, strh, strf, movi, flags


def read_ogg(path):
    """The three header packets and the pages after them (whole pages, as
    they stand in the file) with their granule positions."""
    data = open(path, "rb").read()
    at, headers, packet, pages = 0, [], b"", []
    while at + 27 <= len(data):
        if data[at:at + 4] != b"OggS":
            sys.exit("vorbis_avi.py: %s: no Ogg page at %d" % (path, at))
        granule = struct.unpack_from("<q", data, at + 6)[0]
        nseg = data[at + 26]
        lacing = data[at + 27:at + 27 + nseg]
        body = at + 27 + nseg
        end = body + sum(lacing)
        if len(headers) < 3:
            pos = body
            for lace in lacing:
                packet += data[pos:pos + lace]
                pos += lace
                if lace < 255:
                    headers.append(packet)
                    packet = b""
            if len(headers) == 3 and packet:
                sys.exit("vorbis_avi.py: the data begins on a header page")
        else:
            pages.append((data[at:end], granule))
        at = end
    if len(headers) < 3 or not pages:
        sys.exit("vorbis_avi.py: %s is not Ogg Vorbis" % path)
    return headers, pages


def main():
    picture, sound, out = sys.argv[1:4]
    avih, vstrh, vstrf, frames, keys = read_avi(picture)
    headers, pages = read_ogg(sound)
    ident = headers[0]
    channels = ident[11]
    rate = struct.unpack_from("<I", ident, 12)[0]
    scale, vrate = struct.unpack_from("<II", vstrh, 20)

    ext = struct.pack("<HI", 0, 3 if channels == 2 else 4)
    ext += bytes(range(0x40, 0x50))  # a GUID of its own
    ext += struct.pack("<III", *[len(h) for h in headers]) + b"".join(headers)
    # The byte rate the sound has on average, by which the AVI's index
    # places its chunks in time.
    seconds = max(g for _, g in pages) / rate
    byte_rate = max(1, round(sum(len(p) for p, _ in pages) / seconds))
    strf = struct.pack("<HHIIHHH", 0xFFFE, channels, rate, byte_rate, 1, 0, len(ext)) + ext
    # The sound's header: one byte at a time, at the stream's byte rate.
    astrh = struct.pack("<4s4sIHHIIIIIIIIhhhh", b"auds", b"\0\0\0\0", 0, 0, 0, 0, 1, byte_rate, 0,
                        sum(len(p) for p, _ in pages), 0, 0xFFFFFFFF, 1, 0, 0, 0, 0)

    # Interleaved by time: a page goes in before the first picture that
    # comes after the sound it ends.
    movi, index = [], []
    def add(cid, payload, flags):
        index.append((cid, flags, 4 + sum(8 + (len(p) + 1) // 2 * 2 for _, p in movi), len(payload)))
        movi.append((cid, payload))
    page = 0
    for i, frame in enumerate(frames):
        t = i * scale / vrate
        while page < len(pages) and (pages[page][1] / rate <= t + 0.2 or page == 0):
            add(b"01wb", pages[page][0], 0x10)
            page += 1
        add(b"00dc", frame, keys[i] if i else 0x10)
    while page < len(pages):
        add(b"01wb", pages[page][0], 0x10)
        page += 1

    def chunk(cid, payload):
        return cid + struct.pack("<I", len(payload)) + payload + (b"\0" if len(payload) % 2 else b"")

    def lst(kind, payload):
        return b"LIST" + struct.pack("<I", len(payload) + 4) + kind + payload

    struct.pack_into("<I", avih, 24, 2)  # streams
    hdrl = chunk(b"avih", bytes(avih)) + lst(b"strl", chunk(b"strh", vstrh) + chunk(b"strf", vstrf))
    hdrl += lst(b"strl", chunk(b"strh", astrh) + chunk(b"strf", strf))
    body = b"".join(chunk(c, p) for c, p in movi)
    idx1 = b"".join(struct.pack("<4sIII", *e) for e in index)
    riff = b"AVI " + lst(b"hdrl", hdrl) + lst(b"movi", body) + chunk(b"idx1", idx1)
    with open(out, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(riff)) + riff)


main()
