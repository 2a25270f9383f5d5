#!/usr/bin/env python3
"""vbri_mp3.py IN OUT: the MP3 file IN (a Xing or Info frame first, as
LAME writes it) with that frame replaced by a VBRI frame, as Fraunhofer's
encoders write one: 32 bytes after the frame header "VBRI", version 1, a
delay, a quality, the byte count of the stream (the VBRI frame included),
the frame count (without it), the number of table entries, their scale,
their size in bytes and the frames each covers; then the table, whose
entries are the byte lengths of successive runs of frames from the VBRI
frame on. ffmpeg writes no VBRI frame of its own.

The runs are as short as the longest frame of the file's kind leaves room
for (a frame of 320 or 160 kbit/s holds the table); an ID3v2 tag before the
frames is kept."""
import struct
import sys

BITRATES = {1: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
            2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]}
RATES = {1: [44100, 48000, 32000], 2: [22050, 24000, 16000], 25: [11025, 12000, 8000]}


def header(b):
    """(length, version, rate) of a Layer III header, or None."""
    if len(b) < 4 or b[0] != 0xFF or b[1] & 0xE0 != 0xE0 or (b[1] >> 1) & 3 != 1:
        return None
    version = {3: 1, 2: 2, 0: 25}.get((b[1] >> 3) & 3)
    ri, bi = (b[2] >> 2) & 3, b[2] >> 4
    if version is None or ri == 3 or bi in (0, 15):
        return None
    rate = RATES[version][ri]
    kbps = BITRATES[1 if version == 1 else 2][bi]
    length = 144000 * kbps // rate if version == 1 else 72000 * kbps // rate
    return length + ((b[2] >> 1) & 1), version, rate


def main(src, dst):
    data = open(src, 'rb').read()
    start = 0
    if data[:3] == b'ID3':
        start = 10 + (data[6] << 21 | data[7] << 14 | data[8] << 7 | data[9])
    tag = header(data[start:start + 4])
    if not tag:
        sys.exit('vbri_mp3.py: no frame at the start')
    pos = start + tag[0]
    frames = []
    while pos + 4 <= len(data):
        h = header(data[pos:pos + 4])
        if not h:
            break
        frames.append(min(h[0], len(data) - pos))
        pos += h[0]
    audio_end = min(pos, len(data))
    first = data[start + tag[0]:start + tag[0] + 4]
    _, version, rate = header(first)

    # The largest frame of this kind, without padding or a checksum.
    big = bytearray(first)
    big[1] |= 1
    big[2] = (14 << 4) | (big[2] & 0x0C)
    vbri_len = header(bytes(big))[0]
    per_entry = 1
    while 36 + 26 + 2 * -(-(len(frames) + 1) // per_entry) > vbri_len:
        per_entry *= 2
    runs = [vbri_len] + frames  # the VBRI frame is the first of the stream's frames
    table = [sum(runs[i:i + per_entry]) for i in range(0, len(runs), per_entry)]
    if max(table) > 0xFFFF:
        sys.exit('vbri_mp3.py: a run too long for the table')
    stream_bytes = vbri_len + sum(frames)
    vbri = (b'VBRI' + struct.pack('>HHHIIHHHH', 1, 1105, 75, stream_bytes, len(frames), len(table), 1, 2, per_entry)
            + b''.join(struct.pack('>H', e) for e in table))
    frame = bytes(big) + bytes(32) + vbri
    frame += bytes(vbri_len - len(frame))
    open(dst, 'wb').write(data[:start] + frame + data[start + tag[0]:audio_end])


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
