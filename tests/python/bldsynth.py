"""Small recordings written from Python for the checks of the vibration chain.

A plain recording without passport is nothing but 6-byte marks: channel code (user channel
− 1), a marker byte (0) and the 32-bit tick count, little-endian. Without a passport the
tick rate is the recorder's default, 40 MHz. Ticks are written modulo 2^32, so a time base
longer than 107 s wraps the counter as the recorder does."""

import numpy as np

TICK_HZ = 40_000_000
MARK = np.dtype([("ch", "u1"), ("marker", "u1"), ("ticks", "<u4")])
assert MARK.itemsize == 6


def write_bld(path, channels, ticks):
    """Writes marks in the order given: `channels` user channel numbers (1..34), `ticks`
    absolute tick counts (integers, any size; stored modulo 2^32)."""
    channels = np.asarray(channels, dtype=np.int64)
    ticks = np.asarray(ticks, dtype=np.int64)
    if channels.shape != ticks.shape:
        raise ValueError("channels and ticks differ in length")
    if channels.size and (channels.min() < 1 or channels.max() > 34):
        raise ValueError("user channels are 1..34")
    marks = np.zeros(channels.size, dtype=MARK)
    marks["ch"] = channels - 1
    marks["ticks"] = np.mod(ticks, 1 << 32).astype(np.uint32)
    marks.tofile(path)
    return path


def merge_in_time(streams):
    """(channels, ticks) of several (user channel, array of absolute ticks) streams in time
    order (ties: the order the streams are given)."""
    chans = np.concatenate([np.full(len(t), ch, dtype=np.int64) for ch, t in streams])
    ticks = np.concatenate([np.asarray(t, dtype=np.int64) for _, t in streams])
    order = np.argsort(ticks, kind="stable")
    return chans[order], ticks[order]


def write_bld_with_analog(path, channels, ticks, analog_at, code=40, seed=0):
    """As write_bld, with an analog mark of input `code` (40..43) inserted before each mark
    whose index is in `analog_at`. An analog mark holds two 12-bit samples and no time
    stamp: byte 0 the input code, bytes 1-2 a sample, byte 3 the code again, bytes 4-5 a
    sample. The samples are random, so the bytes in the tick position read as wild counts."""
    if not 40 <= code <= 43:
        raise ValueError("analog inputs are codes 40..43")
    write_bld(path, channels, ticks)
    timed = np.fromfile(path, dtype=MARK)
    rng = np.random.default_rng(seed)
    analog_at = np.sort(np.asarray(analog_at, dtype=np.int64))
    analog = np.zeros(analog_at.size, dtype=MARK)
    samples = rng.integers(0, 4096, size=(analog_at.size, 2))
    analog["ch"] = code
    analog["marker"] = samples[:, 0] & 0xFF
    analog["ticks"] = (samples[:, 0] >> 8) | (code << 8) | (samples[:, 1] << 16)
    np.insert(timed, analog_at, analog).tofile(path)
    return path
