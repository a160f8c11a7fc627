#!/usr/bin/env python3
"""The channel statistics of one channel, written with numpy: the peer that
bench_histogram measures the core against, on the same recording file.

Same computation as the core: revolutions between consecutive tacho marks, the offset
of each mark of the channel from its opening tacho mark (ForwardDiff, or the Ticks
itself in the tacho-relative form), folded once at t >= T, position t / T * L (0 for
T = 0), at most 1001 marks of the channel per revolution, 131072 bins over [0, L),
values outside counted as overruns, the sums about the middle bound.

Usage: histogram.py FILE --offset PASSPORT_BYTES --tacho CODE --channel CODE --scale L
Prints one JSON object: the time of the computation (the file read excluded) and the
result, with a checksum of the bin counts for comparison.
"""
import argparse
import json
import sys
import time

import numpy as np

NS = 131072
WRAP = 1 << 32
HALF = 1 << 31


def forward_diff(later, earlier):
    d = later - earlier
    d = np.where(d < -HALF, d + WRAP, d)
    return np.where(d < 0, 0, d)


def statistics(marks, tacho, channel, scale):
    code = marks["ch"] & 0x3F
    ticks = marks["t"].astype(np.int64)
    n = len(marks)
    tidx = np.flatnonzero(code == tacho)
    if len(tidx) < 2:
        raise SystemExit("fewer than two tacho marks")
    before_last = tidx[tidx <= n - 2]
    relative = not np.any(marks["t"][before_last] < marks["t"][before_last + 1])
    tt = ticks[tidx]
    periods = forward_diff(tt[1:], tt[:-1])

    midx = np.flatnonzero(code == channel)
    rev = np.searchsorted(tidx, midx, side="right") - 1
    inside = (rev >= 0) & (rev < len(tidx) - 1)
    midx, rev = midx[inside], rev[inside]
    per = np.bincount(rev, minlength=len(tidx) - 1)
    if len(per) and per.max() > 1001:
        raise SystemExit("more than 1001 marks in revolution %d" % (np.argmax(per > 1001) + 1))

    mt = ticks[midx]
    t = mt if relative else forward_diff(mt, tt[rev])
    T = periods[rev]
    t = np.where(t >= T, t - T, t)
    pos = np.zeros(len(t))
    nz = T != 0
    L = float(np.float32(scale))
    pos[nz] = t[nz] / T[nz] * L
    f = pos / L
    valid = (f < 1) & (f >= 0)
    counts = np.bincount((f[valid] * NS).astype(np.int64), minlength=NS)
    median = L / 2
    d = pos - median
    return counts, len(pos), int((~valid).sum()), float(d.sum()), float((d * d).sum()), median


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--offset", type=int, required=True)
    ap.add_argument("--tacho", type=int, required=True)
    ap.add_argument("--channel", type=int, required=True)
    ap.add_argument("--scale", type=float, required=True)
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()

    dtype = np.dtype([("ch", "u1"), ("mk", "u1"), ("t", "<u4")])
    raw = np.fromfile(a.file, dtype=np.uint8, offset=a.offset)
    marks = raw[: len(raw) // 6 * 6].view(dtype)

    times, cpu = [], []
    for _ in range(a.repeat):
        start, start_cpu = time.perf_counter(), time.process_time()
        counts, count, overruns, sx, sxx, median = statistics(marks, a.tacho, a.channel, a.scale)
        times.append((time.perf_counter() - start) * 1000)
        cpu.append((time.process_time() - start_cpu) * 1000)
    checksum = int((counts.astype(np.uint64) * np.arange(1, NS + 1, dtype=np.uint64)).sum(dtype=np.uint64))
    mean = sx / count + median if count else 0.0
    json.dump({"ms": min(times), "ms_all": times, "cpu_ms": min(cpu), "count": count, "overruns": overruns,
               "nonzero_bins": int((counts != 0).sum()), "max_bin_count": int(counts.max()),
               "checksum": checksum, "mean": mean, "numpy": np.__version__}, sys.stdout)
    print()


if __name__ == "__main__":
    main()
