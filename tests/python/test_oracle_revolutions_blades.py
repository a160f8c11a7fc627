"""An independent, deliberately plain reference for the first half of the blade vibration
chain of `tiprex-cli blades`: one time base, revolutions and tacho repair, arrival angles,
blade allocation per probe and alignment across probes. Written from the definitions of the
chain, not from the C++; slow numpy/scipy loops that are easy to read against them.

Each recording below is built with a known truth (a rotor turning at constant angular
acceleration, blades at fixed angles, a small vibration) and the faults the chain must
survive; the reference and tiprex must agree on every JSON figure of those steps and on
every `aoa_rad` cell (and gap) of the per-revolution table.

Tolerances: the table stores angles as 32-bit floats, and tiprex keeps each angle between
its passes as a 32-bit fraction of the turn (1.5e-9 rad) and then as a float32 deviation
from its slot's nominal angle (at most π: half a step 1.2e-7 rad). An angle agrees when it
lies within one float32 step of the reference at its value (4.8e-7 rad just below 2π) plus
those two. The JSON carries doubles: nominal angles and gates agree to 1e-8 degrees, speeds
to 1e-9 relative. The slot's standard deviation and margin are summed by tiprex over the
float32 deviations, so they agree to 1e-6 relative, and the stack plot's ratio, whose
costs carry those deviations' scatter, to 1e-4."""

import csv

import numpy as np
import pytest
from scipy.interpolate import CubicSpline

from bldsynth import TICK_HZ, merge_in_time, write_bld, write_bld_with_analog
from conftest import cli_json, data, run_cli

TWO32 = 1 << 32
TWO_PI = 2 * np.pi
MARK = np.dtype([("ch", "u1"), ("marker", "u1"), ("ticks", "<u4")])
FLOAT32_DEVIATION = float(np.spacing(np.float32(np.pi))) / 2
TURN_FRACTION = TWO_PI / 2 ** 32


# ---------------------------------------------------------------------------------------
# The reference.

def read_marks(path, passport_length):
    """Channel codes and raw 32-bit tick words of every mark, in file order."""
    m = np.fromfile(path, dtype=MARK, offset=passport_length)
    return (m["ch"] & 0x3F).astype(np.int64), m["ticks"].astype(np.int64)


def wrap_pi(a):
    """An angle read in [-π, π)."""
    return (a + np.pi) % TWO_PI - np.pi


def time_base(codes, ticks):
    """One time base: only timed marks (code < 40) take part; each file-order step is
    (t[i] − t[i−1]) mod 2^32 read in (−2^31, 2^31]. A negative step is a backward step. The counter wrapped
    as many times as the whole turns from the first time to the latest one reached (a mark
    dated back across the top and the next one forward again: one wrap)."""
    timed = codes < 40
    c, t = codes[timed], ticks[timed]
    step = np.diff(t) % TWO32
    step[step > (1 << 31)] -= TWO32
    absolute = t[0] + np.concatenate([[0], np.cumsum(step)])
    wraps = int(absolute.max() // TWO32 - t[0] // TWO32)
    return c, absolute, wraps, int(np.sum(step < 0))


def channel_times(codes, absolute, user_channel):
    """A channel's absolute times, sorted (a backward step never reorders the revolution)."""
    return np.sort(absolute[codes == user_channel - 1])


def running_median(p, half=5):
    """Median of 11 periods centred on each. In the first and last five the median of the
    nearest whole window (the first or last eleven periods): a window padded with the end's
    value would be mostly the faulty period itself. Fewer than eleven periods: padded with
    the nearest value."""
    idx = np.clip(np.arange(len(p))[:, None] + np.arange(-half, half + 1)[None, :], 0, len(p) - 1)
    med = np.median(p[idx], axis=1)
    if len(p) >= 2 * half + 1:
        med[:half] = med[half]
        med[-half:] = med[-half - 1]
    return med


def whole_medians(period, med):
    """m when the period is m ≥ 2 medians within a quarter (a missing pulse's), else 0."""
    r = period / med
    m = np.round(r)
    return m if r > 1.5 and m >= 2 and abs(r - m) < 0.25 else 0


def drop_double_pulses(T):
    """A period below 0.7 median whose sum with a neighbour lies in (0.75, 1.3) medians is a
    double pulse: drop the mark that makes the merged period closest to one median (the next
    neighbour on a tie); the whole pass repeats, on the new periods, up to 5 times. The
    previous neighbour is the period as the pass left it (from the mark before a dropped
    one). The next neighbour's merge reaches on over the periods after it while each brings
    the sum nearer one median (at most eight): further stray pulses of the same revolution.
    Beside a period of m ≥ 2 medians (a lost pulse), a merge of about m medians counts too,
    judged per period (|sum/m − median|)."""
    dropped = 0
    for _ in range(5):
        P = np.diff(T)
        med = running_median(P)
        drop = np.zeros(len(T), bool)

        def score(s, beside, mi):
            if 0.75 * mi < s < 1.3 * mi:
                return abs(s - mi)
            m = whole_medians(s, mi)
            return abs(s / m - mi) if m and whole_medians(beside, mi) else None

        i = 0
        while i < len(P):
            if P[i] < 0.7 * med[i]:
                best = None
                if i + 1 < len(P):  # merged with the next period: mark i+1 goes
                    s = P[i] + P[i + 1]
                    for j in range(i + 2, min(len(P), i + 10)):
                        if not abs(s + P[j] - med[i]) < abs(s - med[i]):
                            break
                        s += P[j]
                    d = score(s, P[i + 1], med[i])
                    if d is not None:
                        best = (d, i + 1)
                if i > 0:  # merged with the previous: mark i goes
                    before = T[i] - T[i - 2] if i >= 2 and drop[i - 1] else P[i - 1]
                    d = score(before + P[i], before, med[i])
                    if d is not None and (best is None or d < best[0]):
                        best = (d, i)
                if best is not None:
                    drop[best[1]] = True
                    dropped += 1
                    i += 2
                    continue
            i += 1
        if not drop.any():
            break
        T = T[~drop]
    return T, dropped


def revolutions(T, repair):
    """Revolution instants after repair, synthetic flags and the tacho counts. A period of m
    medians (m ≥ 2, |r − m| < 0.25, r > 1.5) gets m − 1 equally spaced instants, its m
    revolutions synthetic; any other period outside [0.7, 1.5] medians is irregular."""
    T = T.astype(np.float64)
    dropped = 0
    if repair:
        T, dropped = drop_double_pulses(T)
    P = np.diff(T)
    med = running_median(P)
    r = P / med
    out, synthetic, irregular, inserted = [T[0]], [], 0, 0
    for i in range(len(P)):
        m = int(whole_medians(P[i], med[i]))
        if repair and m:
            out += [T[i] + P[i] * k / m for k in range(1, m)]
            synthetic += [True] * m
            inserted += m - 1
        else:
            irregular += not 0.7 <= r[i] <= 1.5
            synthetic.append(False)
        out.append(T[i + 1])
    return np.array(out), np.array(synthetic), dict(
        double_removed=dropped, missing_inserted=inserted, irregular_periods=irregular,
        synthetic_revolutions=int(np.sum(synthetic)))


def arrival_angles(T, t, model):
    """Revolution n (T[n] ≤ t < T[n+1]) and arrival angle of each mark; `linear`: the
    fraction of the revolution's ticks; `accel`: the not-a-knot interpolating cubic spline
    through (T[k], 2πk) minus 2πn. Marks outside the first/last revolution are left out."""
    n = np.searchsorted(T, t, side="right") - 1
    inside = (n >= 0) & (n < len(T) - 1)
    n, t = n[inside], t[inside]
    if model == "linear":
        theta = TWO_PI * (t - T[n]) / (T[n + 1] - T[n])
    else:
        spline = CubicSpline(T - T[0], TWO_PI * np.arange(len(T)), bc_type="not-a-knot")
        theta = spline(t - T[0]) - TWO_PI * n
    return n, theta, int(np.sum(~inside))


def circular_mean(a):
    return np.angle(np.sum(np.exp(1j * a))) % TWO_PI


def nearest_slot(theta, c):
    """The circularly nearest nominal angle (windows edged by the midpoints)."""
    return np.argmin(np.abs(wrap_pi(theta[:, None] - c[None, :])), axis=1)


def allocate(n, theta, B, nrev):
    """Blade allocation of one probe: B-fold circular mean, three rounds of nearest slot and
    circular mean, then each mark unwrapped around its slot into blade revolution
    m = n + round((θ − θ_u)/2π); of two marks in one cell the one nearest the slot's median
    deviation stays; a missing passage is a gap. Returns nominal angles, the nrev × B table
    of θ_u, the slot figures and the marks whose row lies beyond the revolutions."""
    delta = (np.angle(np.sum(np.exp(1j * B * theta))) / B) % (TWO_PI / B)
    c = np.sort((delta + TWO_PI * np.arange(B) / B) % TWO_PI)
    for _ in range(3):
        s = nearest_slot(theta, c)
        for k in range(B):
            if np.any(s == k):
                c[k] = circular_mean(theta[s == k])
        c = np.sort(c)
    s = nearest_slot(theta, c)
    dev = wrap_pi(theta - c[s])
    m = n + np.round((theta - (c[s] + dev)) / TWO_PI).astype(np.int64)
    beyond = (m < 0) | (m >= nrev)
    table = np.full((nrev, B), np.nan)
    slots = []
    for k in range(B):
        sel = np.flatnonzero((s == k) & ~beyond)
        median = np.median(dev[sel]) if len(sel) else 0.0
        doubles = 0
        for row in np.unique(m[sel]):
            cell = sel[m[sel] == row]
            doubles += len(cell) - 1
            table[row, k] = c[k] + dev[cell[np.argmin(np.abs(dev[cell] - median))]]
        if B == 1:
            left, right = c[k] - np.pi, c[k] + np.pi
        else:
            left = c[k] - ((c[k] - c[k - 1]) % TWO_PI) / 2
            right = c[k] + ((c[(k + 1) % B] - c[k]) % TWO_PI) / 2
        kept = table[:, k][~np.isnan(table[:, k])] - c[k]
        std = np.std(kept, ddof=1) if len(kept) > 1 else np.nan
        centre = c[k] + (kept.mean() if len(kept) else 0.0)
        slots.append(dict(nominal_deg=np.degrees(c[k]), gate_deg=np.degrees([left, right]),
                          present=len(kept), missing=nrev - len(kept), doubles=doubles,
                          std_deg=np.degrees(std),
                          margin_in_std=min(centre - left, right - centre) / std))
    return c, table, slots, int(np.sum(beyond))


def align(c_ref, ref_slots, c_p, p_slots, angle_deg):
    """Slot of probe p that is blade 1, its measured angle from the reference's blade 1, and
    for the stack plot the best shift's cost over the second best's. Given an angle: the
    slot nearest c_ref[0] + angle. Without: the cyclic shift k minimising
    Σ_s (gap_p[s+k] − gap_ref[s])² of the gaps between consecutive nominal angles. Both
    costs carry what the nominal angles' own scatter costs (2σ²/present of every slot of
    both probes), so that an evenly pitched rotor reads about 1, not rounding noise."""
    B = len(c_p)
    ratio = None
    if angle_deg is not None:
        first = int(np.argmin(np.abs(wrap_pi(c_p - (c_ref[0] + np.radians(angle_deg))))))
    else:
        gap_ref = np.diff(np.append(c_ref, c_ref[0] + TWO_PI))
        gap_p = np.diff(np.append(c_p, c_p[0] + TWO_PI))
        cost = np.array([np.sum((np.roll(gap_p, -k) - gap_ref) ** 2) for k in range(B)])
        first = int(np.argmin(cost))
        if B > 1:
            noise = sum(2 * np.radians(s["std_deg"]) ** 2 / s["present"]
                        for s in ref_slots + p_slots if s["present"] > 1)
            ratio = (cost[first] + noise) / (np.min(np.delete(cost, first)) + noise)
    return first, np.degrees((c_p[first] - c_ref[0]) % TWO_PI), ratio


def reference(path, tacho, probes, blades, aoa="accel", repair=True, angles=None, passport_length=0):
    """The first five steps of the chain on one recording: the JSON figures they report and
    the revolution × blade × probe table of arrival angles (NaN for a gap)."""
    codes, ticks = read_marks(path, passport_length)
    codes, absolute, wraps, backward = time_base(codes, ticks)
    T, _, tacho_counts = revolutions(channel_times(codes, absolute, tacho), repair)
    nrev = len(T) - 1
    if blades is None:  # the reference probe's marks per revolution
        blades = max(1, int(np.round(np.sum(codes == probes[0] - 1) / nrev)))
    rpm = 60.0 * TICK_HZ / np.diff(T)
    out = dict(revolutions=nrev, counter_wraps=wraps, backward_steps=backward,
               rpm_min=rpm.min(), rpm_max=rpm.max(), aoa_model=aoa,
               tacho=dict(channel=tacho, marks=int(np.sum(codes == tacho - 1)), **tacho_counts),
               probes=[], rpm=rpm)
    table = np.full((nrev, blades, len(probes)), np.nan)
    grids = []
    for p, ch in enumerate(probes):
        t = channel_times(codes, absolute, ch)
        n, theta, outside = arrival_angles(T, t, aoa)
        c, grid, slots, beyond = allocate(n, theta, blades, nrev)
        if p == 0:
            first, measured, ratio, alignment = 0, 0.0, None, "reference"
        else:
            first, measured, ratio = align(grids[0][0], grids[0][1], c, slots, None if angles is None else angles[p])
            alignment = "stack_plot" if angles is None else "probe_angles"
        grids.append((c, slots))
        for b in range(blades):
            table[:, b, p] = grid[:, (b + first) % blades]
        out["probes"].append(dict(channel=ch, marks=len(t), outside_revolutions=outside + beyond,
                                  blade_offset=(blades - first) % blades, alignment=alignment,
                                  measured_angle_deg=measured, second_best_ratio=ratio, slots=slots))
    return out, table


# ---------------------------------------------------------------------------------------
# Comparison with tiprex.

def tiprex(path, tacho, probes, blades, tmp_path, aoa="accel", repair=True, angles=None, gates=None):
    """tiprex-cli blades: its JSON and its table of aoa_rad (NaN for an empty cell)."""
    args = ["blades", path, "--tacho", tacho, "--probes", ",".join(map(str, probes)), "--aoa", aoa,
            "--per-rev", tmp_path / "per_rev.csv"]
    args += ["--gates", gates] if gates else [] if blades is None else ["--blades", blades]
    if not repair:
        args.append("--no-tacho-repair")
    if angles is not None:
        args += ["--probe-angles", ",".join(map(str, angles))]
    js = cli_json(*args)
    blades = len(js["probes"][0]["slots"])
    table = np.full((js["revolutions"], blades, len(probes)), np.nan)
    seen = np.zeros(table.shape, bool)
    rpm = np.full(js["revolutions"], np.nan)
    with open(tmp_path / "per_rev.csv", newline="") as f:
        for row in csv.DictReader(f):
            cell = int(row["revolution"]), int(row["blade"]) - 1, probes.index(int(row["channel"]))
            assert not seen[cell], "a second row for {}".format(cell)
            seen[cell] = True
            if row["aoa_rad"] not in ("", "nan"):
                table[cell] = float(row["aoa_rad"])
            assert np.isnan(rpm[cell[0]]) or rpm[cell[0]] == float(row["rpm"])
            rpm[cell[0]] = float(row["rpm"])
    assert seen.all(), "the table has no row for {} cells".format(int(np.sum(~seen)))
    js["rpm"] = rpm  # of every revolution, from the table
    return js, table


def assert_same_angles(got, want, what):
    """Equal gaps, and every angle within one float32 step of the reference."""
    gap_got, gap_want = np.isnan(got), np.isnan(want)
    bad = np.argwhere(gap_got != gap_want)
    assert not bad.size, "{}: gap in one table only at (rev, blade, probe) {}".format(what, bad[:5].tolist())
    ok = ~gap_want
    tol = np.spacing(np.abs(want[ok]).astype(np.float32)).astype(np.float64) + FLOAT32_DEVIATION + TURN_FRACTION
    diff = np.abs(got[ok] - want[ok])
    worst = np.argmax(diff / tol) if diff.size else 0
    assert np.all(diff <= tol), "{}: aoa differs by {:.3g} rad (allowed {:.3g}) at {}".format(
        what, diff[worst], tol[worst], np.argwhere(ok)[worst].tolist())


def assert_same_figures(js, ref, what):
    """Every JSON figure of the first five steps equal to the reference's."""
    for key in ("revolutions", "counter_wraps", "backward_steps", "aoa_model", "tacho"):
        assert js[key] == ref[key], "{}: {} is {}, the reference says {}".format(what, key, js[key], ref[key])
    for key in ("rpm_min", "rpm_max", "rpm"):
        assert js[key] == pytest.approx(ref[key], rel=1e-9), (what, key)
    assert len(js["probes"]) == len(ref["probes"])
    for jp, rp in zip(js["probes"], ref["probes"]):
        where = "{} probe {}".format(what, rp["channel"])
        for key in ("channel", "marks", "outside_revolutions", "blade_offset", "alignment"):
            assert jp[key] == rp[key], "{}: {} is {}, the reference says {}".format(where, key, jp[key], rp[key])
        assert jp["measured_angle_deg"] == pytest.approx(rp["measured_angle_deg"], abs=1e-8), where
        if rp["second_best_ratio"] is None:
            assert jp["second_best_ratio"] is None, where
        else:
            assert jp["second_best_ratio"] == pytest.approx(rp["second_best_ratio"], rel=1e-4), where
        assert len(jp["slots"]) == len(rp["slots"]), where
        for s, (js_, rs) in enumerate(zip(jp["slots"], rp["slots"])):
            here = "{} slot {}".format(where, s)
            for key in ("present", "missing", "doubles"):
                assert js_[key] == rs[key], "{}: {} is {}, the reference says {}".format(here, key, js_[key], rs[key])
            assert js_["nominal_deg"] == pytest.approx(rs["nominal_deg"], abs=1e-8), here
            assert js_["gate_deg"] == pytest.approx(list(rs["gate_deg"]), abs=1e-8), here
            for key in ("std_deg", "margin_in_std"):
                if np.isnan(rs[key]):  # fewer than two marks: no spread (null)
                    assert js_[key] is None, (here, key)
                else:
                    assert js_[key] == pytest.approx(rs[key], rel=1e-6), (here, key)


# ---------------------------------------------------------------------------------------
# Recordings with a known truth.

def rotor(nrev, rpm0, rpm1, blade_deg, probe_deg, vib_deg=0.2, t0=1_000_000, seed=1, noise_deg=0.02):
    """A rotor at constant angular acceleration: shaft angle φ(t) = f0·t + a·t²/2 turns;
    the tacho fires at φ = k, blade s passes probe p at φ = k + (β_s + α_p + v)/360 with a
    slow vibration v. Returns the tacho ticks, per probe the nrev × B passage ticks, and per
    probe the true arrival angles of those passages in their own revolution (radians)."""
    rng = np.random.default_rng(seed)
    f0, f1 = rpm0 / 60.0, rpm1 / 60.0
    a = (f1 ** 2 - f0 ** 2) / (2.0 * nrev)

    def seconds_at(phi):
        return phi / f0 if a == 0 else (np.sqrt(f0 ** 2 + 2 * a * phi) - f0) / a

    k = np.arange(nrev + 1)
    tacho = t0 + np.round(seconds_at(k) * TICK_HZ).astype(np.int64)
    B = len(blade_deg)
    vib = vib_deg * np.sin(TWO_PI * k[:-1, None] / 37.0 + np.arange(B)[None, :]) + noise_deg * rng.standard_normal((nrev, B))
    passages, truth = [], []
    for alpha in probe_deg:
        turns = (np.asarray(blade_deg)[None, :] + alpha + vib) / 360.0
        passages.append(t0 + np.round(seconds_at(k[:-1, None] + turns) * TICK_HZ).astype(np.int64))
        truth.append(TWO_PI * turns)
    return tacho, passages, truth


def streams(tacho, passages, first_probe=2):
    return [(1, tacho)] + [(first_probe + p, np.sort(t[~np.isnan(t.astype(float))].ravel()))
                           for p, t in enumerate(passages)]


def build(name, folder):
    """Recording `name` written into folder: (path, tacho, probes, blades, probe angles)."""
    path = str(folder / (name + ".bld"))
    rng = np.random.default_rng(11)
    pitch = (10, 80, 150, 220, 290)
    if name == "ramp":
        # Constant acceleration from 1200 to 3600 rpm: `accel` exact to tick rounding.
        tacho, passages, _ = rotor(300, 1200, 3600, pitch, (0, 25, 60))
        write_bld(path, *merge_in_time(streams(tacho, passages)))
        return path, 3, 5, (0, 25, 60)
    if name == "straddle":
        # One blade sits 0.15° before the tacho instant and vibrates ±0.4° across it; the
        # last revolution's passage of it lies beyond the last tacho mark.
        tacho, passages, _ = rotor(240, 3000, 3300, (70, 160, 250, 359.85), (0, 30), vib_deg=0.4)
        write_bld(path, *merge_in_time(streams(tacho, passages)))
        return path, 2, 4, (0, 30)
    if name == "pitch":
        # Irregular pitch seen by probes 100° and 200° on: blade 1 is not their first slot.
        tacho, passages, _ = rotor(200, 2000, 2400, (5, 47, 101, 160, 200, 262, 311), (0, 100, 200))
        write_bld(path, *merge_in_time(streams(tacho, passages)))
        return path, 3, 7, (0, 100, 200)
    if name == "probe_faults":
        # Missing passages, doubles close to the true passage, stray marks anywhere in the
        # revolution, and marks before the first and after the last tacho mark.
        tacho, passages, _ = rotor(300, 1500, 2500, pitch, (0, 40))
        s = [(1, tacho[3:-2])]
        for p, t in enumerate(passages):
            t = t.ravel()
            keep = rng.random(t.size) > 0.05
            doubles = t[rng.random(t.size) < 0.03] + rng.integers(200, 2000, size=1)[0]
            strays = rng.integers(tacho[0], tacho[-1], size=12)
            s.append((2 + p, np.sort(np.concatenate([t[keep], doubles, strays]))))
        write_bld(path, *merge_in_time(s))
        return path, 2, 5, (0, 40)
    if name == "window_edge":
        # Two blades at 60° and 200° at constant speed: the window edge between them lies at
        # 130°. Pairs of stray marks 0.005° either side of it (each pulls its slot's mean as
        # much as the other, so the edge stays) must go to different slots.
        tacho, passages, _ = rotor(300, 3000, 3000, (60, 200), (0,), vib_deg=0, noise_deg=0.002)
        turns = np.array([k + (130 + d) / 360 for k in (50, 120, 200) for d in (-0.005, 0.005)])
        strays = 1_000_000 + np.round(turns / 50.0 * TICK_HZ).astype(np.int64)
        write_bld(path, *merge_in_time([(1, tacho), (2, np.sort(np.concatenate([passages[0].ravel(), strays])))]))
        return path, 1, 2, (0,)
    if name == "tacho_faults":
        # Double pulses (one a pair in a row), missing pulses (single and two in a row), a
        # displaced pulse that makes irregular periods.
        tacho, passages, _ = rotor(400, 3000, 3150, pitch, (0, 50))
        T = tacho.astype(np.float64)
        P = np.diff(T)
        extra = [T[40] + 0.3 * P[40], T[120] + 0.55 * P[120], T[200] + 0.2 * P[200], T[201] + 0.4 * P[201]]
        T[300] += 0.55 * P[300]
        T = np.delete(T, [80, 160, 161, 250])
        T = np.sort(np.concatenate([T, extra])).round().astype(np.int64)
        write_bld(path, *merge_in_time(streams(T, passages)))
        return path, 2, 5, (0, 50)
    if name == "tacho_bounces":
        # Bouncing tacho pulses: two and three extra pulses in one revolution, bounces in
        # the first and last revolutions (the medians' nearest-value edges), a lost pulse
        # beside a bounce, lost pulses near both ends, and a pulse split in two 0.9
        # revolution from its neighbours: both merges come as close to one median, and the
        # next neighbour's is taken.
        tacho, passages, _ = rotor(300, 2400, 2600, pitch, (0, 35))
        T = tacho.astype(np.float64)
        P = np.diff(T)
        d = np.round(0.9 * P[249])
        extra = [T[0] + 0.25 * P[0], T[-2] + 0.8 * P[-1], T[50] + 0.2 * P[50], T[50] + 0.5 * P[50],
                 T[100] + 0.1 * P[100], T[100] + 0.15 * P[100], T[100] + 0.9 * P[100],
                 T[180] + 0.3 * P[180], T[249] + d, T[251] - d]
        T = np.sort(np.concatenate([np.delete(T, [2, 182, 250, 297]), extra])).round().astype(np.int64)
        write_bld(path, *merge_in_time(streams(T, passages)))
        return path, 2, 5, (0, 35)
    if name == "wraps":
        # Starting 0.05 s before the counter wraps and running 120 s: two wraps.
        tacho, passages, _ = rotor(1600, 780, 820, (30, 140, 250), (0, 90), t0=TWO32 - 2_000_000)
        write_bld(path, *merge_in_time(streams(tacho, passages)))
        return path, 2, 3, (0, 90)
    raise KeyError(name)


CASES = [
    # (recording, options)
    ("ramp", dict(aoa="accel")),
    ("ramp", dict(aoa="linear")),
    ("ramp", dict(angles=True)),
    ("straddle", dict()),
    ("straddle", dict(aoa="linear", angles=True)),
    ("pitch", dict()),
    ("pitch", dict(angles=True)),
    ("probe_faults", dict()),
    ("probe_faults", dict(blades=None)),  # as many blades as marks per revolution
    ("probe_faults", dict(blades=7)),  # two slots more than blades: slots with strays only
    ("pitch", dict(blades=6)),  # one slot fewer: two blades share one
    ("window_edge", dict()),
    ("tacho_faults", dict()),
    ("tacho_faults", dict(repair=False, aoa="linear")),
    ("tacho_faults", dict(aoa="linear")),
    # Unrepaired double pulses make the shaft spline swing: S(t) − 2πn leaves [0, 2π) for
    # some marks (by tens of degrees here); each is unwrapped around its slot like any other.
    ("tacho_faults", dict(repair=False)),
    ("tacho_bounces", dict()),
    ("wraps", dict()),
    ("rig", dict()),
    ("rig", dict(aoa="linear")),
    ("simulated", dict()),
    ("simulated", dict(repair=False, aoa="linear")),
    ("simulated_faults", dict()),
]


@pytest.fixture(scope="module")
def recordings(tmp_path_factory, simulated):
    """name -> (path, probes, blades, probe angles, passport length)."""
    folder = tmp_path_factory.mktemp("oracle")
    names = {(c.values if hasattr(c, "values") else c)[0] for c in CASES}
    made = {name: build(name, folder) + (0,) for name in names - {"rig", "simulated", "simulated_faults"}}
    # The rig: blade 1 seen by three probes about 10° apart, one counter wrap. The simulated
    # rotors: 12 unevenly spaced blades, three sensors, extra and double tacho pulses and
    # dating inversions; 9 blades, missing and spurious blade marks, jittered tacho pulses,
    # analog inputs and a counter that wraps.
    faults = str(folder / "faults.bld")
    run_cli("simulate", "-o", faults, "--seed", 6, "--blades", 9, "--sensors", 3, "--revolutions", 300,
            "--spurious", 0.02, "--missing", 0.02, "--jitter-tacho", 0.02, "--analog", 2000,
            "--start-ticks", 4290000000)
    for name, path, probes, blades in (("rig", data("ch6_3probes.bld"), 3, 1),
                                       ("simulated", simulated["sim.bld"], 3, 12),
                                       ("simulated_faults", faults, 3, 9)):
        made[name] = (path, probes, blades, None, cli_json("info", "--json", path)["passport"]["length"])
    return made


def case_id(case):
    name, options = case.values if hasattr(case, "values") else case
    return "{}-{}".format(name, "-".join("{}={}".format(k, v) for k, v in options.items()) or "default")


@pytest.mark.parametrize("name,options", CASES, ids=[case_id(c) for c in CASES])
def test_synthetic_recordings_agree_with_the_reference(recordings, tmp_path, name, options):
    path, probes_n, blades, angles, passport_length = recordings[name]
    probes = list(range(2, 2 + probes_n))
    opts = dict(aoa=options.get("aoa", "accel"), repair=options.get("repair", True),
                angles=angles if options.get("angles") else None)
    blades = options.get("blades", blades)
    js, table = tiprex(path, 1, probes, blades, tmp_path, **opts)
    ref, ref_table = reference(path, 1, probes, blades, passport_length=passport_length, **opts)
    assert_same_figures(js, ref, name)
    assert_same_angles(table, ref_table, name)


# ---------------------------------------------------------------------------------------
# Against the truth of the rotor itself.

@pytest.mark.parametrize("name,rpm0,rpm1,blade_deg,probe_deg,vib_deg", [
    # Constant acceleration 1200 → 3600 rpm: `linear` is off by ½·ΔΩ·T·f(1−f), up to 0.01 rad.
    ("ramp", 1200, 3600, (10, 80, 150, 220, 290), (0, 25, 60), 0.2),
    # A blade 0.15° before the tacho instant vibrating ±0.4° across it: every passage in
    # the row of its own revolution, its angle continuous across 2π.
    ("straddle", 3000, 3300, (70, 160, 250, 359.85), (0, 30), 0.4),
])
def test_arrival_angles_recover_the_truth(tmp_path, name, rpm0, rpm1, blade_deg, probe_deg, vib_deg):
    nrev = 240
    tacho, passages, truth = rotor(nrev, rpm0, rpm1, blade_deg, probe_deg, vib_deg=vib_deg)
    path = str(tmp_path / (name + ".bld"))
    write_bld(path, *merge_in_time(streams(tacho, passages)))
    probes = list(range(2, 2 + len(probe_deg)))
    B = len(blade_deg)
    order = np.argsort(np.asarray(blade_deg) % 360)  # blade 1 = the first nominal angle of probe 2
    # A passage more than a turn after its tacho mark (blade angle + probe angle ≥ 360°)
    # is the next revolution's: its row moves on by the whole turns of its nominal angle.
    want = np.full((nrev, B, len(probe_deg)), np.nan)
    at = np.full(want.shape, np.nan)  # the passage's ticks
    for p, alpha in enumerate(probe_deg):
        for b, s in enumerate(order):
            turns = int((blade_deg[s] + alpha) // 360)
            want[turns:, b, p] = truth[p][:nrev - turns, s] - TWO_PI * turns
            at[turns:, b, p] = passages[p][:nrev - turns, s]
    # Tick rounding of the blade's and the tacho's instants, at the top speed.
    rounding = TWO_PI * (rpm1 / 60.0) * 1.5 / TICK_HZ
    _, accel = tiprex(path, 1, probes, B, tmp_path, aoa="accel")
    assert np.array_equal(np.isnan(accel), np.isnan(want))
    assert np.nanmax(np.abs(accel - want)) < rounding
    # Linear: the fraction of the revolution's time; the angle of constant acceleration α
    # runs ahead of it by ½·α·T²·f(1−f).
    _, linear = tiprex(path, 1, probes, B, tmp_path, aoa="linear")
    f0, f1 = rpm0 / 60.0, rpm1 / 60.0
    alpha = TWO_PI * (f1 ** 2 - f0 ** 2) / (2.0 * nrev)
    period = (np.diff(tacho) / TICK_HZ)[:, None, None]
    frac = (at - tacho[:-1, None, None]) / np.diff(tacho)[:, None, None]  # of the revolution's time
    ramp_term = 0.5 * alpha * period ** 2 * frac * (1 - frac)
    assert np.array_equal(np.isnan(linear), np.isnan(want))
    assert np.nanmax(np.abs(linear - (want + ramp_term))) < rounding
    if name == "ramp":
        assert np.nanmax(ramp_term) > 100 * rounding  # the term is there to see


def test_repaired_tacho_keeps_the_revolution_numbers(recordings, tmp_path):
    """After dropping double pulses and filling missing ones, every revolution keeps its true
    number: away from the faults (where the inserted instants only approximate the shaft)
    each blade's angle in row k is its true angle of revolution k, to tick rounding."""
    path, probes_n, B, _, _ = recordings["tacho_faults"]
    _, _, truth = rotor(400, 3000, 3150, (10, 80, 150, 220, 290), (0, 50))  # as build() made it
    js, table = tiprex(path, 1, [2, 3], B, tmp_path)
    assert js["revolutions"] == 400
    want = np.stack(truth, axis=2)
    faults = np.array([40, 80, 120, 160, 161, 200, 201, 250, 300])
    # The spline carries a fault to its neighbours, shrinking by 2 − √3 a revolution.
    far = np.min(np.abs(np.arange(400)[:, None] - faults[None, :]), axis=1) > 12
    assert np.nanmax(np.abs(table[far] - want[far])) < TWO_PI * (3150 / 60.0) * 1.5 / TICK_HZ
    assert not np.isnan(table[far]).any()


# ---------------------------------------------------------------------------------------
# What the time base must not see.

def variant(kind, channels, ticks, path):
    """The same marks with a time-base event: analog marks among them, a probe mark and a
    tacho mark written late (backward steps), the counter started 0.5 s before it wraps,
    or that and a backward step across the wrap. Returns the (counter_wraps,
    backward_steps) the variant must report (None: left to the reference)."""
    if kind == "analog":
        write_bld_with_analog(path, channels, ticks, np.arange(5, len(ticks), 37), code=41, seed=3)
        return 0, 0
    if kind == "backward":
        order = np.arange(len(ticks))
        for first_of in (2, 1):  # the 300th probe-2 mark, then the 100th tacho mark, three later
            i = np.flatnonzero(channels[order] == first_of)[300 if first_of == 2 else 100]
            order = np.concatenate([order[:i], order[i + 1:i + 4], order[i:i + 1], order[i + 4:]])
        write_bld(path, channels[order], ticks[order])
        return 0, 2
    if kind == "wrap":
        write_bld(path, channels, ticks - ticks[0] + TWO32 - TICK_HZ // 2)
        return 1, 0
    if kind == "wrap_back":
        # The last mark before the wrap written after the first one past it: the stream
        # crosses the wrap forward, back and forward again, and the counter wrapped once.
        ticks = ticks - ticks[0] + TWO32 - TICK_HZ // 2
        i = np.flatnonzero(ticks >= TWO32)[0]
        order = np.arange(len(ticks))
        order[[i - 1, i]] = order[[i, i - 1]]
        write_bld(path, channels[order], ticks[order])
        return 1, 1
    raise KeyError(kind)


@pytest.mark.parametrize("kind", ["analog", "backward", "wrap", "wrap_back"])
def test_time_base_events_change_no_angle(tmp_path, kind):
    tacho, passages, _ = rotor(200, 1500, 1800, (10, 95, 200, 300), (0, 70))
    channels, ticks = merge_in_time(streams(tacho, passages))
    clean = str(tmp_path / "clean.bld")
    write_bld(clean, channels, ticks)
    other = str(tmp_path / (kind + ".bld"))
    wraps, backward = variant(kind, channels, ticks, other)
    js0, table0 = tiprex(clean, 1, [2, 3], 4, tmp_path)
    js, table = tiprex(other, 1, [2, 3], 4, tmp_path)
    assert js["backward_steps"] == backward
    assert wraps is None or js["counter_wraps"] == wraps
    ref, ref_table = reference(other, 1, [2, 3], 4)
    assert_same_figures(js, ref, kind)
    assert_same_angles(table, ref_table, kind)
    assert_same_angles(table, table0, kind + " against the clean recording")
    for key in ("revolutions", "rpm_min", "rpm_max", "tacho"):
        assert js[key] == js0[key], key
    for jp, jp0 in zip(js["probes"], js0["probes"]):
        assert [(s["present"], s["doubles"]) for s in jp["slots"]] == [(s["present"], s["doubles"]) for s in jp0["slots"]]


# ---------------------------------------------------------------------------------------
# A gate list that draws the windows the allocation finds by itself.

@pytest.mark.parametrize("name,repair", [("straddle", True), ("pitch", True), ("tacho_faults", False)])
def test_gates_around_the_blades_allocate_as_the_windows_do(recordings, tmp_path, name, repair):
    """Gates of ±20° around every slot's nominal angle (split in two at the tacho where they
    cross it), numbered in reverse: the table is the automatic one with the blades
    renumbered, every slot counts the same marks, and each gate is reported as drawn. With
    the tacho faults left unmended the swinging shaft spline throws marks tens of degrees
    off, some off their turn: there the gates are the windows themselves (edges at the
    midpoints), and a mark off its turn is gated on the turn it reaches."""
    path, probes_n, B, _, _ = recordings[name]
    probes = list(range(2, 2 + probes_n))
    ref, ref_table = reference(path, 1, probes, B, repair=repair)
    number = B - np.arange(B)  # blade b (from 0) of the automatic allocation is gate blade B − b
    gates, drawn = [], {}
    for p, rp in zip(probes, ref["probes"]):
        first = (B - rp["blade_offset"]) % B
        for b in range(B):
            slot = rp["slots"][(b + first) % B]
            c = slot["nominal_deg"] / 360.0
            lo, hi = (c - 20 / 360.0, c + 20 / 360.0) if repair else np.asarray(slot["gate_deg"]) / 360.0
            pieces = [(lo, hi)] if 0 <= lo and hi <= 1 else [(lo % 1, 1.0), (0.0, hi % 1)]
            gates += ["{}:1:1:{:.9f}:{:.9f}:{}:0:0".format(p, l, r, number[b]) for l, r in pieces]
            drawn[p, number[b]] = (lo, hi)
    gts = str(tmp_path / "around.gts")
    run_cli("gates", "write", gts, *gates)
    js, table = tiprex(path, 1, probes, B, tmp_path, repair=repair, gates=gts)
    renumbered = np.full_like(ref_table, np.nan)
    for b in range(B):
        renumbered[:, number[b] - 1, :] = ref_table[:, b, :]
    # A mark on the tacho's own tick has phase 0: on the bound of the gate piece that starts
    # there, so in no gate (gate bounds are strict), while the windows keep it.
    on_tacho = np.abs(renumbered - TWO_PI * np.round(renumbered / TWO_PI)) < 1e-12
    renumbered[on_tacho] = np.nan
    assert_same_angles(table, renumbered, name + " with gates")
    for p, (jp, rp) in enumerate(zip(js["probes"], ref["probes"])):
        assert jp["outside_revolutions"] == rp["outside_revolutions"]
        lost = np.sum(on_tacho[:, :, p])
        assert sum(s["present"] for s in jp["slots"]) == sum(s["present"] for s in rp["slots"]) - lost
        assert sorted(s["doubles"] for s in jp["slots"]) == sorted(s["doubles"] for s in rp["slots"])
        # Each gate as drawn (float32 bounds in the file): its slot's edges in degrees.
        edges = sorted((l % 360, r - l) for l, r in (s["gate_deg"] for s in jp["slots"]))
        want = sorted(((360 * lo) % 360, 360 * (hi - lo)) for lo, hi in (drawn[jp["channel"], k + 1] for k in range(B)))
        assert np.allclose(edges, want, atol=1e-4), (edges, want)
