"""Independent check of the resonance search and fit of `tiprex-cli blades --resonances`.

A deliberately plain, slow reference written from the definitions of the chain's last step
takes tiprex's own per-revolution table (`--per-rev`) as its input and recomputes:
  - the peak search on the per-revolution peak-to-peak of the filtered deflections,
  - the engine order (circumferential Fourier fit, or the SDOF residual with two probes),
  - the single-degree-of-freedom fit by plain nonlinear least squares (scipy),
  - the run-up/run-down pairs and the Campbell list,
and compares them with tiprex's JSON. Sweeps written here with a known blade (f_n, ζ, δ_st)
and a run-up from tiprex's simulator also check the fit against the truth.

Tolerances: the table stores deflections and angles in single precision, and tiprex's fit
reads the same single-precision values, so the inputs of both sides are the same numbers;
what remains is double-precision rounding and the iterations of two different optimisers.
Peak positions and windows must be equal; the peak-to-peak to 1e-6 relative (the float
spread of two floats); prominence in σ to 1e-3 relative (σ of the excess is small and the
excess is a difference of close numbers); the EO ratio to 1e-5 relative; f_n, ζ to a hundredth
of their standard errors and the residual to 1e-6 relative when both sides reach the same
minimum; standard errors to 1 %."""

import csv
import json
import os

import numpy as np
import pytest
from scipy.optimize import least_squares

from bldsynth import TICK_HZ, merge_in_time, write_bld
from conftest import cli_json, data, run_cli

TWO_PI = 2 * np.pi
ZETA_MIN, ZETA_MAX = 1e-4, 0.3
CFF_TIE = 0.9  # circumferential residuals within 1/0.9 of the best are tied


# --- the per-revolution table -----------------------------------------------------------

def load_table(path):
    """The --per-rev CSV as {blade: {revs, rpm, omega, aoa[P,N], x[P,N], xf[P,N]}}; probes in
    the order of the command, an empty cell a NaN."""
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    num = lambda s: float(s) if s not in ("", "nan", "NaN") else np.nan
    revs = np.array(sorted({int(r["revolution"]) for r in rows}))
    chans = list(dict.fromkeys(int(r["channel"]) for r in rows))
    rpm = np.full(revs.size, np.nan)
    blades = {}
    for r in rows:
        i = np.searchsorted(revs, int(r["revolution"]))
        rpm[i] = num(r["rpm"])
        if int(r["blade"]) not in blades:  # (not setdefault: that would build the arrays for every row)
            blades[int(r["blade"])] = {k: np.full((len(chans), revs.size), np.nan) for k in ("aoa", "x", "xf")}
        b = blades[int(r["blade"])]
        p = chans.index(int(r["channel"]))
        b["aoa"][p, i], b["x"][p, i], b["xf"][p, i] = num(r["aoa_rad"]), num(r["x_um"]), num(r["x_filtered_um"])
    for b in blades.values():
        b.update(revs=revs, rpm=rpm, omega=rpm * TWO_PI / 60)
    return blades


# --- the peak search --------------------------------------------------------------------

def peak_to_peak(xf):
    """Per revolution: the spread (max − min) of the filtered deflections across the probes,
    where every probe that has any value for the blade has one (and at least two do; else a
    gap); one probe: its absolute filtered deflection."""
    if xf.shape[0] == 1:
        return np.abs(xf[0])
    seen = int(np.sum(np.isfinite(xf).any(axis=1)))
    out = np.full(xf.shape[1], np.nan)
    for n in range(xf.shape[1]):
        v = xf[:, n][np.isfinite(xf[:, n])]
        if v.size >= max(seen, 2):
            out[n] = v.max() - v.min()
    return out


def bridge(s):
    """Gaps replaced by the straight line between their present neighbours (the nearest value
    before the first and after the last)."""
    i = np.arange(s.size)
    ok = np.isfinite(s)
    return np.interp(i, i[ok], s[ok])


def running_median(s, width=121):
    """Centred running median of `width` values; beyond the ends the nearest value repeats."""
    h = width // 2
    padded = np.concatenate([np.full(h, s[0]), s, np.full(h, s[-1])])
    return np.array([np.median(padded[i:i + width]) for i in range(s.size)])


def local_peaks(e, height, distance):
    """Local maxima at least `height` high (a plateau counts once, at its middle; beyond the
    ends nothing is higher), then highest first: one closer than `distance` to a kept one goes."""
    cand, i, n = [], 0, e.size
    while i < n:
        j = i
        while j + 1 < n and e[j + 1] == e[i]:
            j += 1
        if (i == 0 or e[i - 1] < e[i]) and (j == n - 1 or e[j + 1] < e[i]) and e[i] >= height:
            cand.append((i + j) // 2)
        i = j + 1
    kept = []
    for c in sorted(cand, key=lambda c: -e[c]):
        if all(abs(c - k) >= distance for k in kept):
            kept.append(c)
    return sorted(kept)


def half_height_width(e, p):
    """Full width of the excess at half its peak value, crossings interpolated linearly."""
    half, n = e[p] / 2, e.size
    l = p
    while l > 0 and e[l - 1] > half:
        l -= 1
    r = p
    while r < n - 1 and e[r + 1] > half:
        r += 1
    left = l - 1 + (half - e[l - 1]) / (e[l] - e[l - 1]) if l > 0 else 0.0
    right = r + (e[r] - half) / (e[r] - e[r + 1]) if r < n - 1 else n - 1.0
    return right - left


def find_peaks_plain(b, width=121):
    """The resonance windows of one blade: peaks of the bridged peak-to-peak above its running
    median (`width` revolutions, 121 unless --median-revs says) by at least 6 robust σ (1.4826 × MAD of the excess over the
    revolutions that have a value and are not their own window's median), 25 revolutions
    apart; window = peak ± round(2.5 × max(FWHM, 4) + 10), clipped; direction from the speed
    trend over ±3 revolutions; a peak within 15 revolutions of either end is an edge peak."""
    raw = peak_to_peak(b["xf"])
    s = bridge(raw)
    e = s - running_median(s, width)
    # A value that is its own window's median has an excess of exactly 0, which measures no
    # noise: where the series runs monotone through the window (a smooth sweep) that is most
    # of the run, and counting those zeros would pull the MAD far below the noise.
    ep = e[np.isfinite(raw) & (e != 0)]
    sigma = 1.4826 * np.median(np.abs(ep - np.median(ep))) if ep.size else 0.0
    # A noiseless series: only what stands above the rounding of the values counts (tiprex's
    # floor, 1e-9 of the largest value).
    sigma = max(sigma, 1e-9 * np.max(np.abs(s)))
    n = s.size
    out = []
    for p in local_peaks(e, 6 * sigma, 25):
        half = int(np.floor(2.5 * max(half_height_width(e, p), 4) + 10 + 0.5))
        lo, hi = max(0, p - half), min(n - 1, p + half)
        k = np.arange(max(0, p - 3), min(n - 1, p + 3) + 1)
        slope = np.polyfit(k, b["omega"][k], 1)[0]
        out.append(dict(rev_peak=int(b["revs"][p]), rev_start=int(b["revs"][lo]), rev_end=int(b["revs"][hi]),
                        rpm=b["rpm"][p], pkpk_um=raw[p] if np.isfinite(raw[p]) else s[p],
                        prominence_sigma=e[p] / sigma, direction="up" if slope >= 0 else "down",
                        edge=bool(p <= 15 or n - 1 - p <= 15)))
    return out


def cut_window(r, ref):
    """The window of peak r cut halfway to the nearest stronger peaks on either side whose
    windows overlap it."""
    lo, hi = r["rev_start"], r["rev_end"]
    for o in ref:
        if o is r or not o["prominence_sigma"] > r["prominence_sigma"]:
            continue
        if not (o["rev_start"] <= r["rev_end"] and r["rev_start"] <= o["rev_end"]):
            continue
        if o["rev_peak"] < r["rev_peak"]:
            lo = max(lo, (o["rev_peak"] + r["rev_peak"]) // 2 + 1)
        else:
            hi = min(hi, (o["rev_peak"] + r["rev_peak"] + 1) // 2 - 1)
    return lo, hi


# --- engine order and the SDOF fit over one window ---------------------------------------

def window(b, r):
    """Zeroed deflections (not detrended, not filtered), angles and speeds of a window."""
    i = (b["revs"] >= r["rev_start"]) & (b["revs"] <= r["rev_end"])
    return b["x"][:, i], b["aoa"][:, i], b["omega"][i]


def thetas(report_blade):
    """θ_p of the order and the fit: the blade's reference angle at each probe over the whole
    run (the report's zero_rad)."""
    return np.asarray(report_blade["zero_rad"], dtype=float)


def probe_angles(aoa):
    """Median arrival angle of each probe in the window (on the branch of its first angle, so a
    probe just around the tacho instant is not torn between 0 and 2π)."""
    out = []
    for a in aoa:
        a = a[np.isfinite(a)]
        out.append(np.median(a[0] + np.remainder(a - a[0] + np.pi, TWO_PI) - np.pi))
    return np.array(out)


def cff_residual(x, th, eo):
    """Circumferential Fourier fit over the window: x[p, n] = a_p + A_n sin(EO θ_p) + B_n cos(EO θ_p)
    by least squares over every present value of the revolutions with three or more probes;
    returns the residual sum of squares. The per-revolution A_n, B_n are eliminated first
    (each revolution's values and offset columns projected off the plane of its probes'
    sine and cosine), then the offsets a_p are one small least-squares problem."""
    P, N = x.shape
    rows, rhs = [], []
    for n in range(N):
        k = np.flatnonzero(np.isfinite(x[:, n]))
        if k.size < 3:
            continue
        basis = np.linalg.svd(np.column_stack([np.sin(eo * th[k]), np.cos(eo * th[k])]), full_matrices=False)
        q = basis[0][:, basis[1] > 1e-9 * np.sqrt(k.size)]  # a line when sine and cosine are parallel
        m = np.eye(k.size) - q @ q.T
        offsets = np.zeros((k.size, P))
        offsets[np.arange(k.size), k] = 1
        rows.append(m @ offsets)
        rhs.append(m @ x[k, n])
    a, y = np.vstack(rows), np.concatenate(rhs)
    sol = np.linalg.lstsq(a, y, rcond=None)[0]
    return float(np.sum((a @ sol - y) ** 2))


def sdof_model(par, om, th, eo):
    """x[p, n] = Re{Q·H(EO·Ω_n)·e^{i·EO·θ_p}} + a_p + b_p(Ω_n − Ω_c), H(ω) = 1/(1 − r² + 2iζr),
    r = ω/ω_n, Ω_c the median speed of the window; par = [ω_n, ln ζ, Re Q, Im Q, a.., b..]."""
    P = th.size
    wn, zeta, q = par[0], np.exp(par[1]), par[2] + 1j * par[3]
    r = eo * om / wn
    h = 1 / (1 - r ** 2 + 2j * zeta * r)
    a, bb = par[4:4 + P], par[4 + P:4 + 2 * P]
    return (np.real(q * h[None, :] * np.exp(1j * eo * th)[:, None]) + a[:, None]
            + bb[:, None] * (om - np.median(om))[None, :])


def linear_part(x, th, om, eo, wn, zeta):
    """For fixed ω_n, ζ every other parameter enters linearly: [Re Q, Im Q, a.., b..] and the
    residual sum of squares."""
    P = th.size
    ok = np.isfinite(x)
    r = eo * om / wn
    h = 1 / (1 - r ** 2 + 2j * zeta * r)
    e = np.exp(1j * eo * th)[:, None]
    cols = [np.real(h * e), np.real(1j * h * e)]
    for p in range(P):
        c = np.zeros_like(x); c[p] = 1; cols.append(c)
    for p in range(P):
        c = np.zeros_like(x); c[p] = om - np.median(om); cols.append(c)
    A = np.column_stack([c[ok] for c in cols])
    sol = np.linalg.lstsq(A, x[ok], rcond=None)[0]
    return sol, float(np.sum((A @ sol - x[ok]) ** 2))


def sdof_fit(x, th, om, eo, start=None, grid=(200, 40)):
    """Least squares on all parameters (scipy's trust-region, ω_n within the window's EO·Ω
    range and ζ within [1e-4, 0.3]), from a dense grid over (ω_n, ln ζ) or from a given
    (ω_n, ζ); standard errors from the linearised covariance s²(JᵀJ)⁻¹ at the optimum."""
    ok = np.isfinite(x)
    lo, hi = eo * om.min(), eo * om.max()
    if start is None:
        start = grid_minimum(x, th, om, eo, *grid)
    wn, zeta = start
    sol, _ = linear_part(x, th, om, eo, wn, zeta)
    p0 = np.concatenate([[np.clip(wn, lo, hi), np.log(np.clip(zeta, ZETA_MIN, ZETA_MAX))], sol])
    lb = np.full(p0.size, -np.inf); ub = np.full(p0.size, np.inf)
    lb[:2], ub[:2] = (lo, np.log(ZETA_MIN)), (hi, np.log(ZETA_MAX))
    fit = least_squares(lambda p: (sdof_model(p, om, th, eo) - x)[ok], p0, bounds=(lb, ub),
                        x_scale="jac", xtol=1e-15, ftol=1e-15, gtol=1e-15, max_nfev=3000)
    rss = float(np.sum(fit.fun ** 2))
    cov = np.linalg.pinv(fit.jac.T @ fit.jac) * rss / (fit.fun.size - p0.size)
    wn, zeta = fit.x[0], np.exp(fit.x[1])
    dst = float(np.hypot(fit.x[2], fit.x[3]))
    grad = fit.x[2:4] / dst
    return dict(omega_n=wn, omega_n_se=np.sqrt(cov[0, 0]), zeta=zeta, zeta_se=zeta * np.sqrt(cov[1, 1]),
                delta_st_um=dst, delta_st_se=float(np.sqrt(grad @ cov[2:4, 2:4] @ grad)), rss=rss)


def resolved(fit, om, eo):
    """The fit lies inside what its window saw: ζ off both bounds of its search and the
    half-power band ω_n(1 ± ζ) within the window's EO·Ω range. (A bound reached by scipy's
    trust region may be kept a hair inside it: a millionth counts as on it.)"""
    wn, zeta = fit["omega_n"], fit["zeta"]
    return (ZETA_MIN * (1 + 1e-6) < zeta < ZETA_MAX * (1 - 1e-6) and wn * (1 - zeta) > eo * om.min()
            and wn * (1 + zeta) < eo * om.max())


SDOF_FIELDS = ("fn_hz", "fn_se_hz", "zeta", "zeta_se", "delta_st_um", "amplitude_um", "resonance_rpm")


def grid_minimum(x, th, om, eo, n_omega, n_zeta):
    """(ω_n, ζ) of the least residual over a grid (ω_n evenly over the window's EO·Ω range,
    ζ log-spaced over [1e-4, 0.3]); at every point the best linear part: each probe's offset
    and slope projected out, then the 2×2 normal equations of Re Q, Im Q (the residual
    linear_part gives, for all grid points at once)."""
    W, Z = np.meshgrid(np.linspace(eo * om.min(), eo * om.max(), n_omega), np.geomspace(ZETA_MIN, ZETA_MAX, n_zeta),
                       indexing="ij")
    W, Z = W.ravel(), Z.ravel()
    r = eo * om[None, :] / W[:, None]
    h = 1 / (1 - r ** 2 + 2j * Z[:, None] * r)  # grid point × revolution
    g = np.zeros((W.size, 2, 2)); rhs = np.zeros((W.size, 2)); yy = 0.0
    for p in range(th.size):
        k = np.isfinite(x[p])
        basis = np.linalg.qr(np.column_stack([np.ones(k.sum()), om[k] - np.median(om)]))[0]
        y = x[p, k] - basis @ (basis.T @ x[p, k])
        z = h[:, k] * np.exp(1j * eo * th[p])
        u, v = np.real(z), np.real(1j * z)
        u, v = u - (u @ basis) @ basis.T, v - (v @ basis) @ basis.T
        g[:, 0, 0] += np.sum(u * u, 1); g[:, 0, 1] += np.sum(u * v, 1); g[:, 1, 1] += np.sum(v * v, 1)
        rhs[:, 0] += u @ y; rhs[:, 1] += v @ y
        yy += y @ y
    g[:, 1, 0] = g[:, 0, 1]
    q = np.linalg.solve(g, rhs[:, :, None])[:, :, 0]
    i = int(np.argmin(yy - np.sum(q * rhs, 1)))
    return W[i], Z[i]


def rss_at(x, th, om, eo, wn, zeta):
    return linear_part(x, th, om, eo, wn, zeta)[1]


# --- pairs and the Campbell list ---------------------------------------------------------

def pairs_plain(report):
    """Run-up and run-down fitted crossings of one blade and EO within 6 % in speed (relative
    to their mean), nearest first, each crossing in one pair at most."""
    cands = []
    for b in report["blades"]:
        rs = [r for r in b["resonances"] if not r["edge"]]
        for u in rs:
            for d in rs:
                if u["direction"] == "up" and d["direction"] == "down" and u["eo"] == d["eo"]:
                    rel = abs(u["rpm"] - d["rpm"]) / (0.5 * (u["rpm"] + d["rpm"]))
                    if rel <= 0.06:
                        cands.append((rel, b["blade"], id(u), id(d), u, d))
    used, out = set(), []
    for rel, blade, iu, idd, u, d in sorted(cands, key=lambda c: c[0]):
        if iu in used or idd in used:
            continue
        used |= {iu, idd}
        out.append(dict(blade=blade, eo=u["eo"], rpm_up=u["rpm"], rpm_down=d["rpm"],
                        fn_up_hz=u["fn_hz"], fn_down_hz=d["fn_hz"]))
    return sorted(out, key=lambda p: (p["blade"], p["eo"] or 0, p["rpm_up"]))


# --- synthetic sweeps ---------------------------------------------------------------------

def write_sweep(path, blades, probes_deg, rpm=(1400.0, 1600.0), rpm_per_rev=0.6, radius_mm=164.0,
                noise_um=0.5, seed=1, drop=0.0):
    """Up then down at a constant angular acceleration, tacho on channel 1, probes on 2, 3, ...
    at `probes_deg`; every blade (dict fn, zeta, dst, eo, at_deg) answers with the steady SDOF
    response at the speed of its revolution (the shaft speed of the revolution, as the fit
    reads it), plus white noise. A blade ahead by x arrives earlier by x / R of shaft angle.
    `drop`: the share of probe marks left out at random (missing passages)."""
    rng = np.random.default_rng(seed)
    w0, w1 = (v * TWO_PI / 60 for v in rpm)
    nrev = int(round((rpm[1] - rpm[0]) / rpm_per_rev))
    acc = (w1 ** 2 - w0 ** 2) / (2 * TWO_PI * nrev)
    t_top, psi_top = (w1 - w0) / acc, TWO_PI * nrev

    def time_of(psi):  # shaft angle → time, exactly, on both ramps
        psi = np.asarray(psi, float)
        up = psi <= psi_top
        t = np.where(up, (-w0 + np.sqrt(w0 ** 2 + 2 * acc * np.where(up, psi, 0))) / acc, 0.0)
        q = np.where(up, 0, psi - psi_top)
        return np.where(up, t, t_top + (w1 - np.sqrt(w1 ** 2 - 2 * acc * q)) / acc)

    tacho = time_of(TWO_PI * np.arange(2 * nrev + 1))
    omega_rev = TWO_PI / np.diff(tacho)
    streams = [(1, np.round(tacho * TICK_HZ).astype(np.int64) + 1000)]
    for ip, probe in enumerate(probes_deg):
        marks = []
        for bl in blades:
            # A blade passing the probe at the tacho instant belongs to the revolution that
            # ends there (its slot lies just below 360°), and answers at that one's speed.
            th = np.deg2rad((probe - bl["at_deg"]) % 360.0 or 360.0)
            r = bl["eo"] * omega_rev / (TWO_PI * bl["fn"])
            h = 1 / (1 - r ** 2 + 2j * bl["zeta"] * r)
            q = bl["dst"] * np.exp(1j * bl.get("phase", 0.7))
            x = np.real(q * h * np.exp(1j * bl["eo"] * th)) + noise_um * rng.standard_normal(omega_rev.size)
            psi = TWO_PI * np.arange(omega_rev.size) + th - x * 1e-3 / radius_mm
            keep = rng.random(psi.size) >= drop
            marks.append(np.round(time_of(psi[keep]) * TICK_HZ).astype(np.int64) + 1000)
        streams.append((2 + ip, np.sort(np.concatenate(marks))))
    write_bld(path, *merge_in_time(streams))
    return path


ONE = [dict(fn=100.0, zeta=0.004, dst=1.5, eo=4, at_deg=30.0)]
TWO = [dict(fn=100.0, zeta=0.004, dst=1.5, eo=4, at_deg=30.0),
       dict(fn=131.0, zeta=0.006, dst=2.0, eo=5, at_deg=210.0, phase=-1.1)]
# A blade passing the first probe at the tacho instant: its angles there scatter about 0 and 2π.
AT_TACHO = [dict(fn=100.0, zeta=0.004, dst=1.5, eo=4, at_deg=0.0)]
PROBES = (0.0, 17.0, 41.0, 68.0)
# What the simulator is told (its blades are mistuned by a little: f_n within 2 %, unknown per blade).
RUN_UP = [dict(fn=600.0, fn_rel=0.02, zeta=0.008, dst=50.0, eo=6, at_deg=None, directions=("up",))]


@pytest.fixture(scope="module")
def sweeps(tmp_path_factory):
    """The recordings with a known truth, written once: name -> path."""
    folder = tmp_path_factory.mktemp("sweeps")
    made = {"one": write_sweep(str(folder / "one.bld"), ONE, PROBES),
            "two": write_sweep(str(folder / "two.bld"), TWO, PROBES, seed=2),
            "gaps": write_sweep(str(folder / "gaps.bld"), AT_TACHO, PROBES, seed=3, drop=0.04),
            # the crossings 20 revolutions from either end: windows clipped to the run
            "early": write_sweep(str(folder / "early.bld"), ONE, PROBES, rpm=(1488.0, 1560.0), seed=4)}
    # tiprex's own simulator, a run-up only: five slightly mistuned blades through EO 6 at about
    # 6000 rpm, ζ 0.008, 0.05 mm static deflection at a 400 mm tip radius, four irregular sensors
    made["run-up"] = str(folder / "run_up.bld")
    run_cli("simulate", "-o", made["run-up"], "--seed", "4", "--blades", "5", "--angles", "0,37,95,211",
            "--revolutions", "1500", "--rpm-start", "5000", "--rpm-end", "7000")
    return made


# recording, probes, options, truth (the blades written, None for recordings without truth)
CASES = [
    ("one", "2,3,4,5", ["--radius", "164", "--eo", "2:8"], ONE),
    ("one", "2,3,4", ["--radius", "164", "--eo", "2:8"], ONE),
    # peaks on the filtered detrended values, the fit on the zeroed ones
    ("one", "3,4,5", ["--radius", "164", "--eo", "2:8", "--detrend", "poly", "--poly-order", "5", "--butter", "4:0.2"], ONE),
    ("one", "2,3", ["--radius", "164", "--eo", "2:8"], ONE),
    ("one", "2", ["--radius", "164"], ONE),
    ("two", "2,3,5", ["--radius", "164", "--blades", "2", "--eo", "1:9", "--probe-angles", "0,17,68"], TWO),
    ("gaps", "2,3,4", ["--radius", "164", "--eo", "2:8"], AT_TACHO),
    ("gaps", "2,4", ["--radius", "164", "--eo", "2:8"], AT_TACHO),
    ("early", "2,3,4", ["--radius", "164", "--eo", "2:8"], ONE),
    ("run-up", "2,3,4,5", ["--radius", "400", "--eo", "1:12", "--probe-angles", "0,37,95,211"], RUN_UP),
    ("rig", "2,3,4", ["--radius", "164"], None),
    ("sim", "2,3,4", ["--eo", "1:12"], None),
]


def recording(name, sweeps, simulated):
    return {"rig": lambda: data("ch6_3probes.bld"), "sim": lambda: simulated["sim.bld"]}.get(name, lambda: sweeps[name])()


def eo_range(options):
    lo, hi = (options[options.index("--eo") + 1] if "--eo" in options else "1:20").split(":")
    return range(int(lo), int(hi) + 1)


@pytest.mark.parametrize("name,probes,options,truth", CASES, ids=["{}-{}".format(c[0], c[1]) for c in CASES])
def test_resonances_match_the_plain_reference(name, probes, options, truth, sweeps, simulated, tmp_path):
    table = str(tmp_path / "per_rev.csv")
    report = cli_json("blades", recording(name, sweeps, simulated), "--tacho", "1", "--probes", probes,
                      "--resonances", "--per-rev", table, *options)
    blades = load_table(table)
    n_probes = len(probes.split(","))
    width = int(options[options.index("--median-revs") + 1]) if "--median-revs" in options else 121
    found = []  # (blade, tiprex's resonance, its window, its order, our fit from tiprex's optimum)
    for b in report["blades"]:
        tb = blades[b["blade"]]
        ref = find_peaks_plain(tb, width)
        got = b["resonances"]
        # The peak search: every peak tiprex reports is one of the reference's, with the same
        # window, direction and edge flag. tiprex goes beyond the plain rule: a peak lying in
        # the window of a stronger one (the second hump of one crossing, where the
        # peak-to-peak dips as the response phase turns), a ripple whose bases are not 6 σ
        # below it, and a weaker window of the same direction that a stronger fit explains
        # are not crossings of their own. So a reference peak tiprex leaves out must overlap
        # the window of a stronger one it reports.
        # A window beside a stronger peak whose window overlaps it may come back cut halfway
        # to that peak: tiprex fits there when the whole window, holding the stronger
        # crossing's flank, does not give this crossing its own resolved fit.
        key = ("rev_peak", "direction", "edge")
        by_peak = {r["rev_peak"]: r for r in ref}
        assert all(g["rev_peak"] in by_peak for g in got), b["blade"]
        for g in got:
            r = by_peak[g["rev_peak"]]
            assert tuple(g[k] for k in key) == tuple(r[k] for k in key)
            assert (g["rev_start"], g["rev_end"]) in {(r["rev_start"], r["rev_end"]), cut_window(r, ref)}, (b["blade"], g)
        reported = {g["rev_peak"] for g in got}
        for r in ref:
            if r["rev_peak"] not in reported:
                assert any(g["prominence_sigma"] > r["prominence_sigma"] and g["rev_start"] <= r["rev_end"]
                           and r["rev_start"] <= g["rev_end"] for g in got), (b["blade"], r)
        for g in got:
            r = by_peak[g["rev_peak"]]
            assert g["rpm"] == pytest.approx(r["rpm"], rel=1e-12)
            assert g["pkpk_um"] == pytest.approx(r["pkpk_um"], rel=1e-6, abs=1e-4)
            assert g["prominence_sigma"] == pytest.approx(r["prominence_sigma"], rel=1e-3)
        for g in got:
            if g["edge"]:
                assert g["zeta"] is None and g["eo"] is None and g["fit"] == "none"
                continue
            x, _, om = window(tb, g)
            th = thetas(b)
            eos = list(eo_range(options))
            if n_probes >= 3:
                # The order: least residual out of the plane of the order's sine and cosine;
                # orders within a tenth of the best residual are tied, and the least SDOF
                # residual among them decides.
                res = np.array([cff_residual(x, th, eo) for eo in eos])
                order = np.argsort(res, kind="stable")
                tied = [eo for eo, r in zip(eos, res) if r * CFF_TIE <= res[order[0]]]
                if len(tied) < 2:
                    assert (g["eo_method"], g["eo"]) == ("cff", eos[order[0]])
                    # (abs: tiprex takes a residual as the total less the explained part, which
                    # loses a few digits when the order explains nearly everything)
                    assert g["eo_ratio"] == pytest.approx(res[order[0]] / res[order[1]], rel=1e-5, abs=1e-6)
                else:
                    sres = np.array([sdof_fit(x, th, om, eo, grid=(120, 24))["rss"] for eo in tied])
                    so = np.argsort(sres, kind="stable")
                    assert (g["eo_method"], g["eo"]) == ("sdof", tied[so[0]])
                    assert g["eo_ratio"] == pytest.approx(sres[so[0]] / sres[so[1]], rel=1e-3)
                eo = g["eo"]
            elif n_probes == 2:
                # The order: least SDOF residual (every order fitted from its own dense grid).
                res = np.array([sdof_fit(x, th, om, eo, grid=(120, 24))["rss"] for eo in eos])
                order = np.argsort(res, kind="stable")
                assert (g["eo_method"], g["eo"]) == ("sdof", eos[order[0]])
                assert g["eo_ratio"] == pytest.approx(res[order[0]] / res[order[1]], rel=1e-3)
                eo = g["eo"]
            else:
                # One probe: the order domain, the resonance speed instead of a frequency.
                assert g["eo"] is None and g["eo_method"] is None and g["fn_hz"] is None
                eo = 1
            if g["fit"] == "unresolved":
                # The best fit explains the hump by a resonance the window's speeds never
                # crossed: no numbers, and the reference's own best fit is outside too.
                assert all(g[f] is None for f in SDOF_FIELDS)
                assert not resolved(sdof_fit(x, th, om, eo), om, eo)
                continue
            # A fit whose ζ is not three of its standard errors above zero keeps its numbers
            # but is uncertain (a hump of noise is fitted so).
            assert g["fit"] in ("ok", "uncertain")
            wn_got = TWO_PI * g["fn_hz"] if n_probes > 1 else g["resonance_rpm"] * TWO_PI / 60
            # tiprex's optimum is a minimum: started there, plain least squares stays there.
            here = sdof_fit(x, th, om, eo, start=(wn_got, g["zeta"]))
            se = here["omega_n_se"]
            # Both reach the same point, a bound of ω_n or ζ included: tiprex holds a parameter
            # on its bound out of the step of the others (clamped after the step, it stalled
            # up to half a standard error short in the other).
            k = 0.01
            assert here["omega_n"] == pytest.approx(wn_got, abs=k * se)
            assert here["zeta"] == pytest.approx(g["zeta"], abs=k * here["zeta_se"])
            assert here["rss"] == pytest.approx(rss_at(x, th, om, eo, wn_got, g["zeta"]), rel=1e-6)
            assert here["delta_st_um"] == pytest.approx(g["delta_st_um"], rel=1e-4, abs=k * here["delta_st_se"])
            assert resolved(here, om, eo)
            significance = here["zeta"] / (3 * here["zeta_se"])
            if abs(significance - 1) > 0.01:
                assert (g["fit"] == "ok") == (significance > 1)
            z = g["zeta"]
            assert g["amplitude_um"] == pytest.approx(g["delta_st_um"] / (2 * z * np.sqrt(1 - z * z)), rel=1e-12)
            if 1.1 * ZETA_MIN < z < 0.9 * ZETA_MAX:  # at a bound the linearised errors mean nothing
                se_got = g["fn_se_hz"] * TWO_PI if eo != 1 or n_probes > 1 else None
                if se_got is not None:
                    assert se_got == pytest.approx(se, rel=1e-2)
                assert g["zeta_se"] == pytest.approx(here["zeta_se"], rel=1e-2)
            # ... and the best one a dense grid finds: on the recordings written here for
            # the crossings written (below); on measured and simulated ones for every peak,
            # where two minima were seen within a thousandth of each other (rig, last peak).
            if not truth:
                best = sdof_fit(x, th, om, eo)
                assert here["rss"] <= best["rss"] * (1 + 2e-3)
            found.append((b, g, (x, th, om), eo, here))
    if truth:
        # The blade written crosses its order once each way: the highest peak-to-peak of each
        # direction is that crossing: the global minimum, the blade's order, f_n and ζ within
        # a few standard errors, δ_st within 3 %. (Small peaks of the filtered noise may be
        # found and fitted as well, and are checked above against the reference only.)
        for b in report["blades"]:
            # The blade written at this place: its angle at the reference probe (channel 2).
            zero = np.rad2deg(b["zero_rad"][0])
            bl = truth[0] if len(truth) == 1 else min(
                truth, key=lambda t: abs(np.remainder(PROBES[0] - t["at_deg"] - zero + 180, 360) - 180))
            for direction in bl.get("directions", ("up", "down")):
                _, g, (x, th, om), eo, here = max((f for f in found if f[0] is b and f[1]["direction"] == direction),
                                                  key=lambda f: f[1]["pkpk_um"])
                assert here["rss"] <= sdof_fit(x, th, om, eo)["rss"] * (1 + 1e-6)
                assert g["rpm"] == pytest.approx(60 * bl["fn"] / bl["eo"], rel=max(0.01, bl.get("fn_rel", 0)))
                if n_probes > 1:
                    assert eo == bl["eo"]
                    assert g["fn_hz"] == pytest.approx(bl["fn"], rel=bl.get("fn_rel", 0), abs=4 * g["fn_se_hz"])
                else:
                    se = here["omega_n_se"] * 60 / TWO_PI
                    assert g["resonance_rpm"] == pytest.approx(60 * bl["fn"] / bl["eo"], abs=4 * se)
                assert g["zeta"] == pytest.approx(bl["zeta"], abs=4 * g["zeta_se"])
                assert g["delta_st_um"] == pytest.approx(bl["dst"], rel=0.03)
    # The Campbell list: every fitted resonance, where its order's line crosses its f_n (one
    # probe: the resonance speed); the pairs: nearest run-up/run-down crossings.
    campbell = [dict(blade=b["blade"], rpm=60 * r["fn_hz"] / r["eo"] if r["eo"] else r["resonance_rpm"], eo=r["eo"], fn_hz=r["fn_hz"], amplitude_um=r["amplitude_um"],
                     direction=r["direction"], eo_ratio=r["eo_ratio"]) for b in report["blades"] for r in b["resonances"] if r["fit"] == "ok"]
    assert report["campbell"] == campbell
    assert sorted(report["pairs"], key=lambda p: (p["blade"], p["eo"] or 0, p["rpm_up"])) == pairs_plain(report)


# The noise the peaks must stand out of is measured on the revolutions whose excess is not 0
# by construction; counting those (most of a smooth sweep, where the peak-to-peak runs
# monotone through the median's window) took 0.03 µm for the noise against 0.7 µm per probe,
# and ripples of the filtered noise were found, fitted (ζ on its bounds) and paired.
@pytest.mark.parametrize("probes", ["2,3,4", "2,3,4,5"])
def test_a_clean_sweep_gives_its_two_crossings_only(probes, sweeps):
    report = cli_json("blades", sweeps["one"], "--tacho", "1", "--probes", probes, "--radius", "164", "--eo", "2:8",
                      "--resonances")
    (blade,) = report["blades"]
    assert [(r["direction"], r["eo"]) for r in blade["resonances"]] == [("up", 4), ("down", 4)]
    assert len(report["pairs"]) == 1
