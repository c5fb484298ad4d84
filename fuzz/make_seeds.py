#!/usr/bin/env python3
"""Writes the seed corpus: inputs that reach deep into each target quickly."""
import os
import random
import struct

here = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(here, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def api_engine_session(rng, bars, scans_every):
    """Family 0 (pattern engines): init, settings, bursts of a zigzag walk, scans, retrievals."""
    b = bytearray()
    b += bytes([0, 0])                       # initEngine -> handle 0
    b += bytes([0, 3, 0])                    # setNonBooleanParams, handle 0: legs 3..99 bars,
    b += bytes([3, 1, 3, 99, 2, 10, 104])    # patterns 10..100 bars: quick scans, many patterns
    sent, leg, up = 0, 0, True
    while sent < bars:
        n = min(32, bars - sent)
        b += bytes([0, 4, 0, n - 1])         # burst of n bars on handle 0
        for _ in range(n):
            if leg <= 0:
                leg, up = rng.randint(3, 14), not up
            leg -= 1
            step = 128 + (rng.randint(20, 90) if up else -rng.randint(20, 90))
            b += bytes([rng.randint(0, 3), step, rng.randint(0, 80), 0])
        sent += n
        if sent % scans_every == 0:
            b += bytes([0, 11, 0, 0, 12, 0, 0, 15, 0])          # scans and counts
            for sel in (0, 1, 2):                               # each list, pattern 0 and 1
                for idx in (0, 1):
                    b += bytes([0, 16, 0, sel, idx, 7] + list(range(0, 57, 7))[:8])
            b += bytes([0, 13, 0, 0, 14, 0, 0, 20, 0, 40, 70, 90])
    b += bytes([0, 1, 0])                    # closeEngine
    return bytes(b)


def api_osc_session(rng, family):
    b = bytearray([family, 0, 14])           # init with period 14
    for _ in range(6):
        b += bytes([family, 2, 0, 31])
        for _ in range(32):
            b += bytes([rng.randint(0, 199), rng.randint(60, 196), rng.randint(0, 60)])
        b += bytes([family, 5, 0, family, 4, 0, 210, 15, 0])  # getters; an update with NaN
    b += bytes([family, 1, 0])
    return bytes(b)


def elf_library(names, extra_dynsym=False):
    """A minimal 64-bit little-endian ELF shared object: a .dynstr, a .dynsym with one defined
    global function per name, and a .shstrtab; no code (the reader looks at nothing else)."""
    dynstr = b"\0" + b"".join(n.encode() + b"\0" for n in names)
    syms = bytes(24)                                        # the null symbol
    off = 1
    for n in names:
        # st_name, st_info (GLOBAL << 4 | FUNC), st_other, st_shndx (any defined section), ...
        syms += struct.pack("<IBBHQQ", off, (1 << 4) | 2, 0, 1, 0x1000 + off, 16)
        off += len(n) + 1
    shstr = b"\0.dynstr\0.dynsym\0.shstrtab\0"
    body = bytearray(64)
    sections = []
    for data in (dynstr, syms, shstr):
        sections.append((len(body), len(data)))
        body += data
    while len(body) % 8:
        body += b"\0"
    shoff = len(body)
    shdrs = [bytes(64)]
    # name, type, flags, addr, offset, size, link, info, addralign, entsize
    shdrs.append(struct.pack("<IIQQQQIIQQ", 1, 3, 2, 0, sections[0][0], sections[0][1], 0, 0, 1, 0))
    shdrs.append(struct.pack("<IIQQQQIIQQ", 9, 11, 2, 0, sections[1][0], sections[1][1], 1, 1, 8, 24))
    shdrs.append(struct.pack("<IIQQQQIIQQ", 17, 3, 0, 0, sections[2][0], sections[2][1], 0, 0, 1, 0))
    if extra_dynsym:
        shdrs.append(shdrs[2])
    body += b"".join(shdrs)
    ident = b"\x7fELF" + bytes([2, 1, 1]) + bytes(9)
    header = ident + struct.pack("<HHIQQQIHHHHHH", 3, 62, 1, 0, 0, shoff, 0, 64, 0, 0, 64,
                                 len(shdrs), 3)
    body[0:64] = header
    return bytes(body)


def main():
    rng = random.Random(10)
    put("api", "engine_zigzag", api_engine_session(rng, 576, 64))
    put("api", "engine_short", api_engine_session(rng, 96, 32))
    for fam in (1, 2, 3):
        put("api", "osc_%d" % fam, api_osc_session(rng, fam))
    put("api", "mixed", api_engine_session(rng, 200, 100)[:-3] + api_osc_session(rng, 1)
        + api_osc_session(rng, 2) + bytes([0, 1, 0]))
    put("api", "bad_handles", bytes([0, 1, 201, 0, 9, 202, 1, 7, 203, 2, 5, 204, 3, 1, 205,
                                     0, 16, 206, 0, 0, 3, 57, 255, 0, 21, 207, 200, 201, 202]))

    csv = {
        "daily": "Date,Open,High,Low,Close,Volume\n2013-01-02,79.12,79.29,77.38,78.43,140129500\n"
                 "2013-01-03,78.27,78.52,77.29,77.44,88241300\n",
        "intraday": "Date,Open,High,Low,Close\n2020-03-01 10:00:00,1.10012,1.10100,1.09900,1.10050\n"
                    "2020-03-01 11:00,1.10050,1.1020,1.1001,1.1015\n",
        "crlf_bom": "\ufeffdate,open,high,low,close\r\n2001-01-01T09:30:00.5,1,2,0.5,1.5\r\n\r\n",
        "bad_number": "Date,Open,High,Low,Close\n2001-01-01,1,2,x,1\n",
        "out_of_order": "Date,Open,High,Low,Close\n2001-01-02,1,2,1,1\n2001-01-01,1,2,1,1\n",
        "bad_header": "Time,Open,High,Low,Close\n",
        "empty": "",
        "exp_numbers": "Date,Open,High,Low,Close,Volume\n1999-12-31,1e2,1.5E2,9e1,1.2e2,0\n",
        "binance": "1577923200000,1,2,0.5,1.5,7,1577923259999,10,3,4,5,0\n"
                   "1577923260000,1.5,2,1,1.25,3,1577923319999,4,1,2,2,0\n",
        "mt4": "2020.01.02,00:00,1.1212,1.1220,1.1201,1.1215,1234\n2020.01.02,00:01,1.1215,1.1222,1.12,1.1219,9\n",
        "yfinance": "Price,Close,High,Low,Open,Volume\nTicker,X,X,X,X,X\nDate,,,,,\n"
                    "2020-01-02,1.5,2,0.5,1,7\n2020-01-03,1.25,2,1,1.5,3\n",
        "null_rows": "Date,Open,High,Low,Close\n2020-01-02,1,2,0.5,1.5\n2020-01-03,null,NaN,,null\n"
                     "2020-01-06,1,2,0.5,1.5\n",
        "decimal_commas": "Date;Open;High;Low;Close\n03.02.2020;1,5;2;0,5;1\n29.02.2020;1;2,25;0,5;1,5\n",
        "month_first": "Date\tOpen\tHigh\tLow\tClose\n2/3/20\t1\t2\t0.5\t1.5\n2/29/20\t1\t2\t0.5\t1.5\n",
        "half_written": "Date,Open,High,Low,Close\n2020-01-02,1,2,0.5,1.5\n2020-01-03,1,2",
    }
    for name, text in csv.items():
        put("csv", name, text.encode("utf-8"))

    studies = ["scsf_QELSetup", "scsf_KRISetup", "qelsdk_InterfaceVersion", "scdll_DLLName"]
    put("elf", "plugin", elf_library(studies))
    put("elf", "two_tables", elf_library(studies[:2], extra_dynsym=True))
    put("elf", "empty_table", elf_library([]))
    put("elf", "truncated", elf_library(studies)[:150])

    # series, count (2 bytes), start (4 bytes), scan every, flip, settings
    for series in range(5):
        for every in (1, 25):
            seed = bytes([series, 0x90, 0x01, rng.randrange(256), rng.randrange(256), 0, 0,
                          every - 1, 0, 200, 2, 24, 3, 2, 10, 200])
            put("json", "series%d_every%d" % (series, every), seed)
        # the same with some bars nudged (a byte of 224 or more nudges its bar)
        nudges = bytes(rng.choice([0, 0, 0, 0, 0, 0, 0, 240]) for _ in range(400))
        put("json", "series%d_nudged" % series,
            bytes([series, 0x90, 0x01, 7, 0, 0, 0, 19, 0, 200, 2, 24, 3, 2, 10, 200]) + nudges)


if __name__ == "__main__":
    main()
