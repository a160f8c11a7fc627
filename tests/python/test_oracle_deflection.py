"""Independent check of the tip deflections and their filters in `tiprex-cli blades`.

A plain, slow reference written from the chain's definitions (numpy/scipy), fed with
tiprex's own per-revolution table (revolution, rpm, blade, channel, aoa_rad) so that the
arrival angles and the blade allocation upstream do not blur the comparison. Each step is
compared on its own input as tiprex wrote it: the zero and deflection on aoa_rad, the trend
on x_um, the filters and the noise floor on x_detrended_um.

Tolerances follow from the table: its angle and deflection columns are float32, so a
value read back carries up to half a float32 step of its magnitude. A least-squares fit or
a filter moves that input error by its gain (a few units for the fits and the
forward-backward filter with its odd extension, at most 1 for the Gaussian), and tiprex's
own output is rounded to float32 once more: every comparison allows `ULPS` float32 steps
of the largest deflection of that blade and probe. The deflection itself, from a float32
angle, allows the angle's half step times the radius."""

import json
import math

import numpy as np
import pytest
import scipy.ndimage
import scipy.signal

from bldsynth import TICK_HZ, merge_in_time, write_bld
from conftest import data, run_cli

ULPS = 4
COLUMNS = ["revolution", "rpm", "blade", "channel", "aoa_rad", "x_um", "x_detrended_um", "x_filtered_um", "x_gauss_um"]


# ---------------------------------------------------------------------------------------
# The reference


def read_table(path):
    """The per-revolution table as columns; an empty cell is NaN. The angle and deflection
    columns are float32 values written in text: read back exactly as those float32 values."""
    with open(path) as f:
        head = f.readline().strip().split(",")
        assert head == COLUMNS
        rows = [line.rstrip("\n").split(",") for line in f]
    cols = {}
    for j, name in enumerate(head):
        a = np.array([float(r[j]) if r[j] not in ("", "nan", "NaN") else math.nan for r in rows])
        if name == "aoa_rad" or name.startswith("x_"):
            a = a.astype(np.float32).astype(np.float64)
        cols[name] = a
    return cols


def series(cols, blade, channel, name):
    """One blade and probe's column indexed by revolution, NaN where the blade is absent."""
    sel = (cols["blade"] == blade) & (cols["channel"] == channel)
    out = np.full(int(cols["revolution"].max()) + 1, np.nan)
    out[cols["revolution"][sel].astype(int)] = cols[name][sel]
    return out


def runs(values):
    """[start, stop) of every run of consecutive present (finite) values."""
    present = np.concatenate([[False], np.isfinite(values), [False]]).astype(int)
    edges = np.flatnonzero(np.diff(present))
    return list(zip(edges[::2], edges[1::2]))


def zero_angle(theta, how):
    """The zero of a blade at a probe: mean or median of its arrival angles over the run."""
    v = theta[np.isfinite(theta)]
    return float(np.mean(v)) if how == "mean" else float(np.median(v))


def deflection_um(theta, theta_ref, radius_mm):
    """x = R (theta_ref - theta) in micrometres: positive when the blade arrives early."""
    return radius_mm * 1000.0 * (theta_ref - theta)


def detrend_poly(x, rpm, order):
    """x minus its least-squares polynomial of `order` in shaft speed, fitted over the
    present values only. The fitted values (not the coefficients) are what must agree, so
    the fit is made in the basis best conditioned for these speeds: orthonormal on them
    (Vandermonde with Arnoldi: each vector the previous one times the speed, orthogonalised
    twice against those before). A Legendre basis on the whole speed range loses digits
    when a few slow revolutions leave the others crowded at one end. An order the speeds
    cannot carry (fewer distinct speeds) ends the basis: the fit is then unique anyway."""
    ok = np.isfinite(x)
    out = np.full_like(x, np.nan)
    w = rpm[ok]
    s = (w - w.mean()) / (np.ptp(w) or 1.0)
    q = [np.full(w.size, 1 / math.sqrt(w.size))]
    for _ in range(order):
        v = s * q[-1]
        before = np.linalg.norm(v)
        for _ in range(2):
            v = v - np.column_stack(q) @ (np.column_stack(q).T @ v)
        if not np.linalg.norm(v) > 1e-10 * before:
            break
        q.append(v / np.linalg.norm(v))
    Q = np.column_stack(q)
    out[ok] = x[ok] - Q @ (Q.T @ x[ok])
    return out


def detrend_segments(x, breakpoints):
    """x minus an independent least-squares line in the revolution number on each stretch:
    a breakpoint is the first revolution of the stretch after it."""
    n = len(x)
    edges = [0] + [b for b in sorted(breakpoints) if 0 < b < n] + [n]
    out = np.full_like(x, np.nan)
    for a, b in zip(edges[:-1], edges[1:]):
        idx = a + np.flatnonzero(np.isfinite(x[a:b]))
        if idx.size == 0:
            continue
        t = idx - idx.mean()
        V = np.column_stack([np.ones_like(t, dtype=float), t])
        coef, *_ = np.linalg.lstsq(V, x[idx], rcond=None)
        out[idx] = x[idx] - V @ coef
    return out


def butter_runs(x, order, wn):
    """Zero-phase Butterworth low-pass on each run of present values, as scipy's filtfilt
    runs it by default: odd extension of 3 max(len a, len b) = 3 (order + 1) samples at each
    end, each pass started in the steady state scaled by its first sample; a run not longer
    than the extension stays as it is. The filter is run as second-order sections
    (sosfiltfilt with that extension): the same filter, but the transfer-function
    coefficients of high orders at low cut-offs no longer carry it (order 10 at 0.01 has a
    pole outside the unit circle once they are rounded)."""
    sos = scipy.signal.butter(order, wn, output="sos")
    padlen = 3 * (order + 1)
    out = x.copy()
    for s, e in runs(x):
        if e - s > padlen:
            out[s:e] = scipy.signal.sosfiltfilt(sos, x[s:e], padtype="odd", padlen=padlen)
    return out


def gauss_runs(x, sigma):
    """Gaussian smoothing of each run of present values, kernel cut at 4 sigma and the run
    mirrored at its ends about the half-sample point (d c b a | a b c d: scipy's 'reflect',
    repeated as often as a short run needs)."""
    out = x.copy()
    for s, e in runs(x):
        out[s:e] = scipy.ndimage.gaussian_filter1d(x[s:e], sigma, mode="reflect", truncate=4.0)
    return out


def noise_floor(x):
    """1.4826 MAD of the first differences / sqrt 2 (the standard deviation of white noise,
    robustly); a difference spans two consecutive revolutions, so a gap ends it."""
    d = np.concatenate([np.diff(x[s:e]) for s, e in runs(x)])
    return 1.4826 * np.median(np.abs(d - np.median(d))) / math.sqrt(2)


def float32_step(v):
    return float(np.spacing(np.float32(max(abs(v), 1e-3))))


# ---------------------------------------------------------------------------------------
# A recording with known deflections and many gaps


def gappy_recording(path):
    """Three blades (tacho 1, probes 2, 3, 4, R = 400 mm) on a run-up at constant
    acceleration; the deflections are known; probe marks are left out so that the runs of
    present values have every length that matters to the filters: 1 and 2, just under,
    at and just over the Butterworth extensions (6, 9, 15), short and long against a
    Gaussian of sigma 40 (kernel 160 each side). One blade passes probe 2 right at the
    tacho instant, now just before it, now just after. Returns (radius_mm, truth): truth
    [(nominal angle at the probe in rad, channel)] = deflection in um per revolution of
    the passage's nominal angle, NaN where the mark is left out."""
    radius_mm, blades, revs = 400.0, 3, 900
    probe_rad = {2: 0.3, 3: 0.8, 4: 1.4}
    blade_rad = [-0.3 - 1e-4, 2.05, 4.25]  # the first at the tacho at probe 2
    w0, w1 = 3000 / 60 * 2 * np.pi, 4200 / 60 * 2 * np.pi  # rad/s
    alpha = (w1**2 - w0**2) / (2 * 2 * np.pi * revs)       # constant acceleration
    time_of = lambda phi: (-w0 + np.sqrt(w0**2 + 2 * alpha * phi)) / alpha  # shaft angle -> s

    lengths = [1, 2, 1, 6, 7, 9, 10, 15, 16, 3, 100, 2, 159, 300]
    pattern = np.zeros(revs, dtype=bool)
    pos = 3
    for k, n in enumerate(lengths):
        pattern[pos:pos + n] = True
        pos += n + 1 + k % 3
    pattern[pos:] = True
    rng = np.random.default_rng(16)
    n = np.arange(revs)
    ticks = lambda phi: np.round(time_of(phi) * TICK_HZ).astype(np.int64) + 100_000
    streams = [(1, ticks(2 * np.pi * np.arange(revs + 1)))]
    truth = {}
    for ch, a_p in probe_rad.items():
        t_all = []
        for b in range(blades):
            x = (300 * np.sin(2 * np.pi * n / 37 + b + a_p) + 80 * np.sin(2 * np.pi * n / 5.3)
                 + 120 * ((n / revs) ** 2) + rng.normal(0, 15, revs))
            keep = np.roll(pattern, 97 * b + 31 * ch)
            if (b, ch) == (2, 4):
                keep[600:700] = False  # stretches of none and of one mark (segments 600,650,651,700)
                keep[650] = True
            x = np.where(keep, x, np.nan)
            # The row of a passage is the revolution its nominal angle falls in.
            nominal = a_p + blade_rad[b]
            rows = np.full(revs, np.nan)
            r = n + int(np.floor(nominal / (2 * np.pi)))
            inside = (r >= 0) & (r < revs)
            rows[r[inside]] = x[inside]
            truth[(nominal % (2 * np.pi), ch)] = rows
            phi = 2 * np.pi * n[keep] + nominal - x[keep] / (radius_mm * 1000)
            t_all.append(ticks(phi))
        streams.append((ch, np.sort(np.concatenate(t_all))))
    write_bld(path, *merge_in_time(streams))
    return radius_mm, truth


# ---------------------------------------------------------------------------------------
# The comparison


def slow_start_recording(path):
    """One blade at probes 2 and 3 (R = 400 mm): three revolutions run up from 300 to
    2800 rpm, then 1500 from 2800 to 3000 rpm: the speeds of all but three revolutions
    crowd the top tenth of the range (a trend in speed to remove, a vibration to keep)."""
    rpm = np.concatenate([np.linspace(300, 2800, 3, endpoint=False), np.linspace(2800, 3000, 1500)])
    periods = np.round(60 / rpm * TICK_HZ).astype(np.int64)
    tacho = np.concatenate([[0], np.cumsum(periods)]) + 5000
    n = np.arange(rpm.size)
    rng = np.random.default_rng(7)
    streams = [(1, tacho)]
    for ch, angle in ((2, 0.4), (3, 1.1)):
        x = 200 * np.sin(n / 7) + 0.3 * (rpm - 2000) + rng.normal(0, 10, rpm.size)
        streams.append((ch, tacho[:-1] + np.round((angle - x / 400e3) / (2 * np.pi) * periods).astype(np.int64)))
    write_bld(path, *merge_in_time(streams))
    return 400.0


@pytest.fixture(scope="module")
def recordings(simulated, tmp_path_factory):
    """name -> (path, options naming tacho, probes and blades, radius in mm, breakpoints)."""
    folder = tmp_path_factory.mktemp("oracle")
    gappy, slow = str(folder / "gappy.bld"), str(folder / "slow.bld")
    radius, _ = gappy_recording(gappy)
    return {
        "slow start": (slow, ["--tacho", 1, "--probes", 2, 3, "--blades", 1], slow_start_recording(slow), "500,1000"),
        "rig": (data("ch6_3probes.bld"), ["--tacho", 1, "--probes", 2, 3, 4, "--blades", 1], 164.0, "700,1500"),
        "sim": (simulated["sim.bld"], ["--tacho", 1, "--probes", 2, 3, 4], 400.0, "100,250"),
        "gappy": (gappy, ["--tacho", 1, "--probes", 2, 3, 4, "--blades", 3], radius, "600,650,651,700"),
    }


# zero, detrend, polynomial order, Butterworth, Gaussian sigma (0: none)
OPTIONS = [
    ("mean", "none", None, "2:0.3", 1.5),
    ("median", "poly", 1, "1:0.3", 40),
    ("mean", "poly", 3, "4:0.12", 0),
    ("median", "poly", 11, "2:0.3", 40),
    ("mean", "segments", None, "4:0.12", 1.5),
    ("median", "segments", None, "1:0.3", 32),
    ("mean", "poly", 3, "10:0.01", 0),
]


def blades_table(path, base, radius, per_rev, extra):
    result = json.loads(run_cli("blades", path, *base, "--radius", radius, "--per-rev", per_rev, *extra).stdout)
    return result, read_table(per_rev)


@pytest.mark.parametrize("name", ["rig", "sim", "gappy", "slow start"])
@pytest.mark.parametrize("zero,detrend,order,butter,sigma", OPTIONS)
def test_deflection_chain_matches_reference(recordings, tmp_path, name, zero, detrend, order, butter, sigma):
    path, base, radius, breakpoints = recordings[name]
    extra = ["--zero", zero, "--detrend", detrend, "--butter", butter, "--gauss", sigma]
    if order is not None:
        extra += ["--poly-order", order]
    if detrend == "segments":
        extra += ["--breakpoints", breakpoints]
    result, cols = blades_table(path, base, radius, tmp_path / "t.csv", extra)
    channels = [p["channel"] for p in result["probes"]]
    b_order, b_wn = butter.split(":")
    compared = 0
    for blade in result["blades"]:
        for p, ch in enumerate(channels):
            col = lambda name: series(cols, blade["blade"], ch, name)
            theta, x, xd, xf, xg, rpm = (col("aoa_rad"), col("x_um"), col("x_detrended_um"),
                                         col("x_filtered_um"), col("x_gauss_um"), col("rpm"))
            where = "blade {} channel {}".format(blade["blade"], ch)
            present = np.isfinite(theta)
            # Gaps stay gaps through every step; an absent filter leaves its column empty.
            for c in (x, xd, xf) + ((xg,) if sigma else ()):
                assert np.array_equal(np.isfinite(c), present), where
            if not sigma:
                assert not np.isfinite(xg).any(), where
            if not present.any():
                continue
            compared += 1

            # Zero: the mean or median angle over the run, and the deflections centred on it.
            theta_step = float(np.spacing(np.float32(np.nanmax(np.abs(theta)))))
            assert blade["zero_rad"][p] == pytest.approx(zero_angle(theta, zero), abs=theta_step), where
            centre = np.mean(x[present]) if zero == "mean" else np.median(x[present])
            x_step = float32_step(np.nanmax(np.abs(x)))
            assert abs(centre) <= x_step, where
            expect = deflection_um(theta, blade["zero_rad"][p], radius)
            assert np.nanmax(np.abs(x - expect)) <= radius * 1000 * theta_step / 2 + x_step, where

            # Trend removed from x_um as written.
            if detrend == "none":
                expect = x
            elif detrend == "poly":
                expect = detrend_poly(x, rpm, order)
            else:
                expect = detrend_segments(x, [int(v) for v in breakpoints.split(",")])
            assert np.nanmax(np.abs(xd - expect)) <= ULPS * x_step, where

            # Filters and noise floor from x_detrended_um as written.
            d_step = float32_step(np.nanmax(np.abs(xd)))
            expect = butter_runs(xd, int(b_order), float(b_wn))
            assert np.nanmax(np.abs(xf - expect)) <= ULPS * d_step, where
            if sigma:
                expect = gauss_runs(xd, sigma)
                assert np.nanmax(np.abs(xg - expect)) <= ULPS * d_step, where
            floor = noise_floor(xd) if len(runs(xd)) < present.sum() else math.nan
            got = blade["noise_floor_um"][p]
            if math.isnan(floor):
                assert got is None, where
            else:
                assert got == pytest.approx(floor, abs=ULPS * d_step), where
    assert compared >= len(channels)


def test_deflections_recover_the_known_ones(recordings, tmp_path):
    """Sign, units, zero and rows end to end on the recording with known deflections: x
    equals the truth minus its mean (or median) within the tick rounding of the marks, a
    blade at the tacho instant included (its angle unwrapped, not cut at the tacho)."""
    path, base, radius, _ = recordings["gappy"]
    truth = gappy_recording(tmp_path / "again.bld")[1]
    # One tick at the top speed (4200 rpm), as a tip displacement: each arrival and each
    # tacho instant is rounded to half of that.
    tick_um = 4200 / 60 * 2 * np.pi / TICK_HZ * radius * 1000
    for zero in ("mean", "median"):
        result, cols = blades_table(path, base, radius, tmp_path / "t.csv", ["--zero", zero])
        slots = {p["channel"]: p for p in result["probes"]}
        assert len(truth) == 3 * len(slots)
        for (nominal, ch), x in truth.items():
            probe = slots[ch]
            # the blade whose slot at this probe sits at the nominal angle
            gap = [abs((math.radians(s["nominal_deg"]) - nominal + math.pi) % (2 * math.pi) - math.pi)
                   for s in probe["slots"]]
            slot = int(np.argmin(gap))
            assert gap[slot] < 0.01
            blade = (slot + probe["blade_offset"]) % len(probe["slots"]) + 1
            got = series(cols, blade, ch, "x_um")[:len(x)]
            assert np.array_equal(np.isfinite(got), np.isfinite(x)), (blade, ch)
            centre = np.nanmean(x) if zero == "mean" else np.nanmedian(x)
            assert np.nanmax(np.abs(got - (x - centre))) < 2 * tick_um, (zero, blade, ch)


def test_peak_to_peak_at_resonance_peaks(simulated, tmp_path):
    """The peak-to-peak the resonance search reports at its peak: the spread of the filtered
    deflections across the probes of the blade in that revolution, or with one probe the
    absolute filtered deflection (the module does not hand out the whole series)."""
    checked = 0
    for probes in ([2, 3, 4], [3]):
        result, cols = blades_table(simulated["sim.bld"], ["--tacho", 1, "--probes", *probes, "--resonances"],
                                    400, tmp_path / "t.csv", [])
        for blade in result["blades"]:
            for res in blade["resonances"]:
                f = np.array([series(cols, blade["blade"], ch, "x_filtered_um")[res["rev_peak"]] for ch in probes])
                if not np.isfinite(f).all():
                    continue
                expect = f.max() - f.min() if len(probes) > 1 else abs(f[0])
                assert res["pkpk_um"] == pytest.approx(expect, abs=ULPS * float32_step(expect))
                checked += 1
    assert checked >= 12
