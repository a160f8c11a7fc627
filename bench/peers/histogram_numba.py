#!/usr/bin/env python3
"""The channel statistics of one channel, written with numba: the strongest Python peer
of `tiprex-cli stats`, timed by bench_stats as a whole process on the same recording.

Same computation as the core (and as histogram.py, its numpy sibling): revolutions
between consecutive tacho marks, the offset of each mark of the channel from its opening
tacho mark (ForwardDiff, or the Ticks itself in the tacho-relative form), folded once at
t >= T, position t / T * L (0 for T = 0), at most 1001 marks of the channel per
revolution, 131072 bins over [0, L), values outside counted as overruns, the sums about
the middle. Compiled code walks the marks once, as they lie in the file (6 bytes each:
channel byte, marker byte, 32-bit little-endian ticks), with no whole-array temporaries:
what a careful Python user would write. The file is read with numpy.fromfile.

The compiled function is cached (cache=True; NUMBA_CACHE_DIR chooses where), so a run
after the first pays the import and the cache load, not the compilation.

Usage: histogram_numba.py FILE --offset PASSPORT_BYTES --tacho CODE --channel CODE --scale L
Prints one JSON object: the times of the read and of the computation, and the result
with a checksum of the bin counts for comparison.
"""
import argparse
import json
import sys
import time

import numpy as np
import numba

NS = 131072
MAX_PER_REV = 1001
WRAP = 1 << 32
HALF = 1 << 31


@numba.njit(cache=True, nogil=True)
def forward_diff(later, earlier):
    d = later - earlier
    if d < -HALF:
        d += WRAP
    return 0 if d < 0 else d


@numba.njit(cache=True, nogil=True)
def ticks_at(raw, b):
    return (np.int64(raw[b + 2]) | (np.int64(raw[b + 3]) << 8) | (np.int64(raw[b + 4]) << 16)
            | (np.int64(raw[b + 5]) << 24))


@numba.njit(cache=True, nogil=True)
def is_relative(raw, n, tacho):
    # Relative to the tacho when no tacho mark is followed by a later-dated mark.
    for i in range(n - 1):
        if (raw[6 * i] & 0x3F) == tacho and ticks_at(raw, 6 * i) < ticks_at(raw, 6 * i + 6):
            return False
    return True


@numba.njit(cache=True, nogil=True)
def statistics(raw, n, tacho, channel, scale, counts):
    """Returns (count, overruns, sum of d, sum of d*d, revolutions, failed revolution or 0)."""
    relative = is_relative(raw, n, tacho)
    buf = np.empty(MAX_PER_REV, np.int64)
    held = 0
    opened = False
    open_t = np.int64(0)
    revolutions = 0
    count = 0
    overruns = 0
    sx = 0.0
    sxx = 0.0
    median = scale / 2
    for i in range(n):
        b = 6 * i
        c = raw[b] & 0x3F
        if c == tacho:
            t = ticks_at(raw, b)
            if opened:
                period = forward_diff(t, open_t)
                for j in range(held):
                    v = buf[j] if relative else forward_diff(buf[j], open_t)
                    if v >= period:
                        v -= period
                    s = 0.0 if period == 0 else v / period * scale
                    f = s / scale
                    if f >= 1 or f < 0:
                        overruns += 1
                    else:
                        counts[int(f * NS)] += 1
                    d = s - median
                    sx += d
                    sxx += d * d
                count += held
                revolutions += 1
            opened = True
            open_t = t
            held = 0
        elif c == channel and opened:
            if held == MAX_PER_REV:
                # Too many, if a later tacho mark closes this revolution.
                for k in range(i + 1, n):
                    if (raw[6 * k] & 0x3F) == tacho:
                        return count, overruns, sx, sxx, revolutions, revolutions + 1
                held = 0
                opened = False
                continue
            buf[held] = ticks_at(raw, b)
            held += 1
    return count, overruns, sx, sxx, revolutions, 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--offset", type=int, required=True)
    ap.add_argument("--tacho", type=int, required=True)
    ap.add_argument("--channel", type=int, required=True)
    ap.add_argument("--scale", type=float, required=True)
    a = ap.parse_args()

    start = time.perf_counter()
    raw = np.fromfile(a.file, dtype=np.uint8, offset=a.offset)
    read_ms = (time.perf_counter() - start) * 1000
    n = len(raw) // 6
    L = float(np.float32(a.scale))
    start = time.perf_counter()
    counts = np.zeros(NS, np.int64)
    count, overruns, sx, sxx, revolutions, failed = statistics(raw, n, a.tacho, a.channel, L, counts)
    ms = (time.perf_counter() - start) * 1000
    if failed:
        raise SystemExit("more than %d marks in revolution %d" % (MAX_PER_REV, failed))
    checksum = int((counts.astype(np.uint64) * np.arange(1, NS + 1, dtype=np.uint64)).sum(dtype=np.uint64))
    mean = sx / count + L / 2 if count else 0.0
    json.dump({"read_ms": read_ms, "ms": ms, "count": int(count), "overruns": int(overruns),
               "revolutions": int(revolutions), "nonzero_bins": int((counts != 0).sum()),
               "max_bin_count": int(counts.max()), "checksum": checksum, "mean": mean,
               "numba": numba.__version__, "numpy": np.__version__}, sys.stdout)
    print()


if __name__ == "__main__":
    main()
