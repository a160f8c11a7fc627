"""Independent check of the resonance step of `tiprex-cli blades --resonances` under the
options other than the defaults, and of the pairs and the Campbell list on recordings with
several crossings.

The plain reference of test_oracle_resonances.py (peak search on the per-revolution
peak-to-peak of the filtered deflections, engine order, SDOF fit, pairs) is reused as it is;
what is added here:
  - a writer of sweeps with any speed profile (stretches of constant angular acceleration or
    constant speed), blades with several modes each, a mode's natural frequency that may
    drift from one stretch to the next (so run-up and run-down crossings of one mode lie at
    different speeds), and chosen probe marks left out;
  - the recordings: the options table (AoA model, zero, detrend, filters, EO ranges; the
    simulator's run-up with segment breakpoints at its crossings, where fits end on the
    bound of ω_n; the rig), probe angles given against stack-plot alignment, a gap at the
    peak, two blades with two modes each crossed up and down (pairs that could be
    mismatched, pairs just inside and just outside the 6 % limit, edge peaks near both ends
    of the run), and a long run of some 40 000 revolutions with four crossings of one mode.

Tolerances are those of the reused reference (its module docstring says why): the table
stores single-precision values, both sides read the same numbers. Where two runs of tiprex
must give the same resonances (--gauss, probe angles given or not) they are compared
exactly: the option must not reach the step at all."""

import csv

import numpy as np
import pytest

from bldsynth import MARK, TICK_HZ, merge_in_time, write_bld
from conftest import cli_json, run_cli
from test_oracle_resonances import ONE, PROBES, find_peaks_plain, load_table, pairs_plain
from test_oracle_resonances import sdof_fit, thetas, window, write_sweep
from test_oracle_resonances import test_resonances_match_the_plain_reference as compare_with_reference

TWO_PI = 2 * np.pi
RADIUS_MM = 164.0


# --- a sweep writer with any speed profile and several modes per blade ---------------------

def shaft_time(segments):
    """The shaft of a profile of stretches (rpm_from, rpm_to, revolutions), each at a
    constant angular acceleration α = (ω1² − ω0²)/(2·2π·revolutions) (α = 0: constant
    speed). Returns (time_of(ψ) exactly for a shaft angle ψ in rad, the stretch each
    revolution starts in, the number of revolutions)."""
    w0 = np.array([s[0] for s in segments]) * TWO_PI / 60
    w1 = np.array([s[1] for s in segments]) * TWO_PI / 60
    revs = np.array([s[2] for s in segments])
    alpha = (w1 ** 2 - w0 ** 2) / (2 * TWO_PI * revs)
    psi0 = TWO_PI * np.concatenate([[0], np.cumsum(revs)])
    # time over a stretch: t(q) = 2q / (ω0 + √(ω0² + 2αq)) (no cancellation, α = 0 included)
    dur = 2 * (psi0[1:] - psi0[:-1]) / (w0 + np.sqrt(w0 ** 2 + 2 * alpha * (psi0[1:] - psi0[:-1])))
    t0 = np.concatenate([[0], np.cumsum(dur)])

    def time_of(psi):
        psi = np.asarray(psi, float)
        k = np.clip(np.searchsorted(psi0, psi, side="right") - 1, 0, len(segments) - 1)
        q = psi - psi0[k]
        return t0[k] + 2 * q / (w0[k] + np.sqrt(w0[k] ** 2 + 2 * alpha[k] * q))

    total = int(revs.sum())
    return time_of, np.searchsorted(np.cumsum(revs), np.arange(total), side="right"), total


def write_profile(path, segments, blades, probes_deg=PROBES, noise_um=0.5, seed=1, drop=None):
    """Tacho on channel 1, probes on 2, 3, ... at `probes_deg`. Each blade (dict at_deg, modes)
    answers with the sum of its modes' steady SDOF responses at the speed of the revolution
    (mode: dict eo, zeta, dst, phase and fn, a number or one per stretch), plus white noise;
    a blade ahead by x arrives earlier by x / R of shaft angle. `drop`: {(probe index,
    blade index): revolutions} whose marks are left out."""
    rng = np.random.default_rng(seed)
    time_of, stretch, total = shaft_time(segments)
    tacho = time_of(TWO_PI * np.arange(total + 1))
    omega_rev = TWO_PI / np.diff(tacho)
    streams = [(1, np.round(tacho * TICK_HZ).astype(np.int64) + 1000)]
    for ip, probe in enumerate(probes_deg):
        marks = []
        for ib, bl in enumerate(blades):
            th = np.deg2rad((probe - bl["at_deg"]) % 360.0 or 360.0)
            x = noise_um * rng.standard_normal(total)
            for m in bl["modes"]:
                fn = np.broadcast_to(np.asarray(m["fn"], float), (len(segments),))[stretch]
                r = m["eo"] * omega_rev / (TWO_PI * fn)
                h = 1 / (1 - r ** 2 + 2j * m["zeta"] * r)
                x = x + np.real(m["dst"] * np.exp(1j * m.get("phase", 0.7)) * h * np.exp(1j * m["eo"] * th))
            psi = TWO_PI * np.arange(total) + th - x * 1e-3 / RADIUS_MM
            keep = np.ones(total, bool)
            keep[list((drop or {}).get((ip, ib), []))] = False
            marks.append(np.round(time_of(psi[keep]) * TICK_HZ).astype(np.int64) + 1000)
        streams.append((2 + ip, np.sort(np.concatenate(marks))))
    write_bld(path, *merge_in_time(streams))
    return path


# Three blades at an irregular pitch (gaps 120°, 100°, 140°: the stack plot has one best
# shift), each with its own EO 4 mode, on the sweep of test_oracle_resonances.
THREE = [dict(ONE[0], at_deg=30.0), dict(ONE[0], fn=103.0, at_deg=150.0, phase=-0.4),
         dict(ONE[0], fn=97.0, at_deg=250.0, phase=2.0)]

# Up from 1400 to 1800 rpm and down again at 0.6 rpm per revolution. Blade 1: two EO 4 modes
# 4 % apart (run-up 1500 and 1560 rpm; a pairing that takes the first run-down crossing of the
# order within 6 % joins the wrong ones), their frequencies drifting a little on the way down,
# and an EO 3 mode crossed at 1406 rpm, ten revolutions from the start and from the end of the
# run (edge peaks, which must not be fitted nor paired though they are of one order and one
# speed; a peak on the very first or last revolution would not stand out of a running median
# whose ends repeat the nearest value). Blade 2: an EO 5 mode whose run-down crossing lies
# 5.7 % above its run-up one (paired) and an EO 6 mode 6.3 % apart (not paired). The blades
# stand 150° and 210° apart: at 180° the stack plot could not tell one alignment from the other.
UP_DOWN = [(1400.0, 1800.0, 667), (1800.0, 1400.0, 667)]
rel_to = lambda fn, rel: fn * (2 + rel) / (2 - rel)  # the frequency `rel` (of the mean) above fn
CROSSED = [
    dict(at_deg=40.0, modes=[dict(eo=4, fn=[100.0, 100.4], zeta=0.003, dst=1.2),
                             dict(eo=4, fn=[104.0, 103.5], zeta=0.003, dst=1.0, phase=-0.5),
                             dict(eo=3, fn=70.3, zeta=0.003, dst=1.0, phase=2.2)]),
    dict(at_deg=250.0, modes=[dict(eo=5, fn=[130.0, rel_to(130.0, 0.057)], zeta=0.003, dst=1.0, phase=1.4),
                              dict(eo=6, fn=[165.0, rel_to(165.0, 0.063)], zeta=0.003, dst=1.0, phase=-2.0)]),
]

# Some 40 000 revolutions: long dwells at 1400 and 1600 rpm joined by ramps of 0.6 rpm per
# revolution, an EO 4 mode crossed four times at slightly different frequencies: up at 1500,
# down at 1515, up at 1518, down at 1503 rpm. The pairs nearest in speed are the first run-up
# with the last run-down and the second run-up with the first run-down, not the crossings
# next to each other in time.
LONG_FN = [100.0, 100.0, 101.0, 101.0, 101.2, 101.2, 100.2, 100.2, 100.2]
LONG = [(1400.0, 1400.0, 7000), (1400.0, 1600.0, 333), (1600.0, 1600.0, 7000), (1600.0, 1400.0, 333),
        (1400.0, 1400.0, 7000), (1400.0, 1600.0, 333), (1600.0, 1600.0, 7000), (1600.0, 1400.0, 333),
        (1400.0, 1400.0, 7000)]
LONG_BLADE = [dict(at_deg=30.0, modes=[dict(eo=4, fn=LONG_FN, zeta=0.004, dst=1.5)])]


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    folder = tmp_path_factory.mktemp("options")
    made = {"one": write_sweep(str(folder / "one.bld"), ONE, PROBES),
            "three": write_sweep(str(folder / "three.bld"), THREE, PROBES, seed=5),
            "crossed": write_profile(str(folder / "crossed.bld"), UP_DOWN, CROSSED, seed=6),
            "long": write_profile(str(folder / "long.bld"), LONG, LONG_BLADE, PROBES[:3], seed=7),
            # tiprex's simulator: five mistuned blades run up through EO 6, four irregular probes
            "run-up": str(folder / "run_up.bld")}
    run_cli("simulate", "-o", made["run-up"], "--seed", "4", "--blades", "5", "--angles", "0,37,95,211",
            "--revolutions", "1500", "--rpm-start", "5000", "--rpm-end", "7000")
    return made


def blades(path, probes, *options, table=None):
    extra = ["--per-rev", table] if table else []
    return cli_json("blades", path, "--tacho", "1", "--probes", probes, "--radius", str(RADIUS_MM), "--resonances",
                    *extra, *options)


# --- 1. the resonance step under the chain's options ----------------------------------------

# Every option that changes the per-revolution table; the reference reads that table, so its
# peaks follow the filtered column and its fits the zeroed one whatever made them. With the
# true order in the range, the crossings are the blade written (f_n, ζ within 4 standard
# errors, δ_st within 3 %): `--aoa linear` is off by ½·ΔΩ·T·f(1−f) on this ramp, a slow
# drift the fit's offset and slope take up; `--zero median` moves the offsets only.
OPTION_CASES = [
    ("one", "2,3,4,5", ["--aoa", "linear"], ONE),
    ("one", "2,3,4", ["--zero", "median"], ONE),
    ("one", "2,3,4,5", ["--detrend", "segments", "--breakpoints", "200,600,900"], ONE),
    ("one", "2,3,4", ["--detrend", "poly", "--poly-order", "3"], ONE),
    ("one", "2,3,4,5", ["--butter", "1:0.3"], ONE),
    ("one", "2,3,4,5", ["--butter", "6:0.15", "--detrend", "poly"], ONE),
    ("one", "2,3,4", ["--butter", "3:0.6", "--zero", "median", "--aoa", "linear"], ONE),
    ("one", "2,3,4,5", ["--gauss", "7"], ONE),
    ("one", "2,3", ["--aoa", "linear", "--butter", "4:0.2"], ONE),
    # The true order (4) left out of the range: the best of the others is reported and
    # fitted; no truth to compare with.
    ("one", "2,3,4,5", ["--eo", "5:9"], None),
    ("one", "2,3", ["--eo", "5:9"], None),
    # Segments breaking the crossings of the simulator's run-up (revolutions 500 and 1000): the
    # peaks move on the detrended values, and in several windows the fit's ω_n ends on the
    # window's speed range (where the refinement once stalled short of the minimum in ζ,
    # half a standard error).
    ("run-up", "2,3,4,5", ["--radius", "400", "--eo", "1:12", "--detrend", "segments", "--breakpoints", "500,1000"],
     None),
    # The rig's run-up and run-down (one blade, nine crossings) under the options that move
    # its values most.
    ("rig", "2,3,4", ["--aoa", "linear", "--zero", "median", "--detrend", "segments", "--breakpoints",
                      "700,1400,2100", "--butter", "4:0.2", "--eo", "1:20"], None),
]


@pytest.mark.parametrize("name,probes,options,truth", OPTION_CASES,
                         ids=["{}-{}{}".format(c[0], c[1], "".join(c[2])) for c in OPTION_CASES])
def test_resonances_under_options_match_the_plain_reference(name, probes, options, truth, recordings, tmp_path):
    if "--eo" not in options:
        options = options + ["--eo", "2:8"]
    # (with --eo 5:9 the reference's ranking runs over that range only: tiprex's order must be
    # its best there)
    if "--radius" not in options:
        options = ["--radius", str(RADIUS_MM)] + options
    compare_with_reference(name, probes, options, truth, recordings, None, tmp_path)


# The Gaussian smoothing is a column of the table only: the peaks are found on the Butterworth
# output, so --gauss must leave the resonances, pairs and Campbell list exactly as they are,
# while its own column does change.
@pytest.mark.parametrize("sigma", ["2", "40"])  # 40: a kernel long enough for the transform path
def test_gauss_changes_nothing_in_the_resonance_list(sigma, recordings, tmp_path):
    plain, smooth = str(tmp_path / "plain.csv"), str(tmp_path / "smooth.csv")
    a = blades(recordings["one"], "2,3,4,5", "--eo", "2:8", table=plain)
    b = blades(recordings["one"], "2,3,4,5", "--eo", "2:8", "--gauss", sigma, table=smooth)
    assert [bl["resonances"] for bl in a["blades"]] == [bl["resonances"] for bl in b["blades"]]
    assert (a["campbell"], a["pairs"]) == (b["campbell"], b["pairs"])
    assert len(a["campbell"]) >= 2
    col = lambda path, name: np.array([float(r[name] or "nan") for r in csv.DictReader(open(path))])
    np.testing.assert_array_equal(col(plain, "x_filtered_um"), col(smooth, "x_filtered_um"))
    g, f = col(smooth, "x_gauss_um"), col(smooth, "x_filtered_um")
    assert np.nanmax(np.abs(g - f)) > 0.1


# A range of one order: that order is reported for every fitted peak with no ratio to a
# second best (there is none), and the fit is the reference's at that order (the true one, 4,
# or a wrong one); with two probes the order comes from the SDOF residuals, one candidate.
@pytest.mark.parametrize("probes,eo,method", [("2,3,4,5", 4, "cff"), ("2,3,4,5", 3, "cff"), ("2,3", 4, "sdof"),
                                              ("2,3", 6, "sdof")])
def test_an_order_range_of_one_value(probes, eo, method, recordings, tmp_path):
    table = str(tmp_path / "t.csv")
    report = blades(recordings["one"], probes, "--eo", "{0}:{0}".format(eo), table=table)
    tb = load_table(table)[1]
    fitted = [r for r in report["blades"][0]["resonances"] if not r["edge"]]
    assert fitted
    for g in fitted:
        assert (g["eo"], g["eo_method"], g["eo_ratio"]) == (eo, method, None)
        x, _, om = window(tb, g)
        th = thetas(report["blades"][0])
        here = sdof_fit(x, th, om, eo, start=(TWO_PI * g["fn_hz"], g["zeta"]))
        assert here["omega_n"] == pytest.approx(TWO_PI * g["fn_hz"], abs=0.01 * here["omega_n_se"])
        assert here["zeta"] == pytest.approx(g["zeta"], abs=0.01 * here["zeta_se"])
        assert here["rss"] <= sdof_fit(x, th, om, eo)["rss"] * (1 + 2e-3)
    if eo == 4:  # the true order: the blade written
        strongest = max(fitted, key=lambda r: r["pkpk_um"])
        assert strongest["fn_hz"] == pytest.approx(ONE[0]["fn"], abs=4 * strongest["fn_se_hz"])


# Probe angles given (exact, or a few degrees off) against the stack plot on an irregular
# pitch: the blade numbering is the same, and the angles θ_p the order and fit use are the
# blade's measured reference angles at the probes, never the angles given: every resonance
# is the same to the last bit.
def test_probe_angles_given_change_nothing_but_the_alignment_label(recordings, tmp_path):
    runs = {}
    for name, opts in [("stack", []), ("exact", ["--probe-angles", "0,17,41,68"]),
                       ("off", ["--probe-angles", "0,20,38,71"])]:
        table = str(tmp_path / (name + ".csv"))
        runs[name] = (blades(recordings["three"], "2,3,4,5", "--blades", "3", "--eo", "2:8", *opts, table=table), table)
    stack = runs["stack"][0]
    assert [p["alignment"] for p in stack["probes"]] == ["reference"] + ["stack_plot"] * 3
    for name in ("exact", "off"):
        rep, table = runs[name]
        assert [p["alignment"] for p in rep["probes"]] == ["reference"] + ["probe_angles"] * 3
        assert [p["blade_offset"] for p in rep["probes"]] == [p["blade_offset"] for p in stack["probes"]]
        assert rep["blades"] == stack["blades"] and rep["campbell"] == stack["campbell"] and rep["pairs"] == stack["pairs"]
        assert open(table).read() == open(runs["stack"][1]).read()
    # The angle each probe is measured at (the written 17°, 41°, 68° less the blades' deflection).
    measured = [p["measured_angle_deg"] for p in runs["off"][0]["probes"][1:]]
    assert measured == pytest.approx([17.0, 41.0, 68.0], abs=0.05)
    # Each blade is the one written at its place (blade 1 the first to pass the reference
    # probe after the tacho: the one written at 250°), its EO 4 crossing at its own f_n.
    tb = load_table(runs["stack"][1])
    zero = [np.rad2deg(b["zero_rad"][0]) for b in stack["blades"]]
    assert [round((PROBES[0] - z) % 360) for z in zero] == [250, 150, 30]
    for b, truth in zip(stack["blades"], THREE[::-1]):
        up = max((r for r in b["resonances"] if r["direction"] == "up"), key=lambda r: r["pkpk_um"])
        assert up["eo"] == 4 and up["fn_hz"] == pytest.approx(truth["fn"], abs=4 * up["fn_se_hz"])
        # θ_p of the fit: the measured reference angles, wherever the probes were said to be
        th = thetas(b)
        assert np.rad2deg(np.remainder(th - th[0], TWO_PI)) == pytest.approx([0, 17, 41, 68], abs=0.05)


# --- 2. the per-revolution peak-to-peak -------------------------------------------------------

# The peak-to-peak series reaches the user in the window's chart and, at each peak, as the
# JSON's pkpk_um. With two probes a revolution where one of them is missing has no
# peak-to-peak: the series is bridged there by a straight line, which has no maximum inside,
# so the crossing's peak moves to a present revolution beside the gap and reports its own
# value. The marks of probe 3 are left out over the five revolutions around the strongest
# run-up peak.
def test_peak_to_peak_over_a_gap_at_the_peak(recordings, tmp_path):
    first = blades(recordings["one"], "2,3", "--eo", "2:8")
    peak = max((r for r in first["blades"][0]["resonances"] if r["direction"] == "up"), key=lambda r: r["pkpk_um"])
    path = write_sweep(str(tmp_path / "holes.bld"), ONE, PROBES)
    # the same sweep, the marks of probe 3 (channel 3) at the peak and two either side left out
    marks = np.fromfile(path, dtype=MARK)
    tacho = np.flatnonzero(marks["ch"] == 0)
    lo, hi = tacho[peak["rev_peak"] - 2], tacho[peak["rev_peak"] + 3]
    cut = np.flatnonzero((marks["ch"] == 2) & (np.arange(marks.size) > lo) & (np.arange(marks.size) < hi))
    assert cut.size == 5
    np.delete(marks, cut).tofile(path)
    table = str(tmp_path / "t.csv")
    report = blades(path, "2,3", "--eo", "2:8", table=table)
    tb = load_table(table)[1]
    assert np.isnan(tb["xf"][1, peak["rev_peak"] - 2:peak["rev_peak"] + 3]).all()
    ref = {r["rev_peak"]: r for r in find_peaks_plain(tb)}
    got = report["blades"][0]["resonances"]
    (moved,) = [g for g in got if abs(g["rev_peak"] - peak["rev_peak"]) <= 25]
    assert moved["rev_peak"] in (peak["rev_peak"] - 3, peak["rev_peak"] + 3) and moved["eo"] == 4
    for g in got:
        assert g["pkpk_um"] == pytest.approx(ref[g["rev_peak"]]["pkpk_um"], rel=1e-6, abs=1e-4)
    compare_with_reference("holes", "2,3", ["--radius", str(RADIUS_MM), "--eo", "2:8"], None, {"holes": path}, None,
                           tmp_path)


# Segments broken at revolutions 500 and 1000 of the simulator's run-up leave a step in the
# detrended values, and the filtered step makes a hump of the peak-to-peak at each break. Its
# best SDOF fit is a resonance the window's speeds never crossed: ζ on a bound of its search
# (10⁻⁴ with δ_st 0.0 µm, or 0.3 with 12 000 µm), or a half-power band wider than the window
# (f_n ± 4 000 Hz). Those were reported as fits, in the Campbell list beside the crossings.
# Now the humps stay found but unresolved, without numbers; each blade's crossing is fitted.
def test_humps_at_segment_breaks_are_found_but_not_fitted(recordings):
    report = cli_json("blades", recordings["run-up"], "--tacho", "1", "--probes", "2,3,4,5", "--radius", "400",
                      "--resonances", "--eo", "1:12", "--detrend", "segments", "--breakpoints", "500,1000")
    fitted = []
    for b in report["blades"]:
        humps = [r for r in b["resonances"] if abs(r["rev_peak"] - 500) < 10 or abs(r["rev_peak"] - 1000) < 10]
        assert len(humps) == 2
        for r in humps:
            assert r["fit"] == "unresolved" and not r["edge"] and r["eo"] is not None
            assert all(r[f] is None for f in ("fn_hz", "fn_se_hz", "zeta", "zeta_se", "delta_st_um", "amplitude_um"))
        (crossing,) = [r for r in b["resonances"] if r not in humps]
        assert (crossing["fit"], crossing["eo"]) == ("ok", 6)
        assert crossing["zeta"] == pytest.approx(0.008, abs=4 * crossing["zeta_se"])
        assert crossing["fn_hz"] == pytest.approx(crossing["rpm"] * 6 / 60, rel=0.01)
        fitted.append((b["blade"], 60 * crossing["fn_hz"] / 6, crossing["fn_hz"]))  # on the EO 6 line
    assert [(c["blade"], c["rpm"], c["fn_hz"]) for c in report["campbell"]] == fitted


# A slow run-up (12 000 revolutions through 5000-7000 rpm): the crossing at EO 6 is some
# 600 revolutions wide, so a 121-revolution median follows the peak and nothing stands out
# of it. With --median-revs wider than the crossing every blade's crossing is found and
# fitted as written (the simulator's f_n within 2 % of 600 Hz, ζ 0.008, δ_st 50 µm), the
# peaks and fits those of the plain reference with the same median. (The direction is not
# asserted: the ±3 revolutions it is taken over hold 0.5 rpm of sweep against the
# simulator's 1.2 rpm of speed noise.)
def test_a_slow_sweep_needs_a_median_wider_than_its_crossing(tmp_path):
    path = str(tmp_path / "slow.bld")
    run_cli("simulate", "-o", path, "--seed", "4", "--blades", "3", "--angles", "0,37,95,211", "--revolutions",
            "12000", "--rpm-start", "5000", "--rpm-end", "7000")
    common = ["--radius", "400", "--eo", "1:12", "--probe-angles", "0,37,95,211"]
    plain = cli_json("blades", path, "--tacho", "1", "--probes", "2,3,4,5", "--resonances", *common)
    assert all(b["resonances"] == [] for b in plain["blades"])
    wide = common + ["--median-revs", "1001"]
    compare_with_reference("slow", "2,3,4,5", wide, None, {"slow": path}, None, tmp_path)
    report = cli_json("blades", path, "--tacho", "1", "--probes", "2,3,4,5", "--resonances", *wide)
    for b in report["blades"]:
        (r,) = b["resonances"]
        assert (r["fit"], r["eo"], r["edge"]) == ("ok", 6, False)
        assert r["fn_hz"] == pytest.approx(600.0, rel=0.02)
        assert r["zeta"] == pytest.approx(0.008, abs=4 * r["zeta_se"])
        assert r["delta_st_um"] == pytest.approx(50.0, rel=0.03)
    # The option is refused where the median has no middle or no room.
    for bad in ("120", "1", "1000003"):
        p = run_cli("blades", path, "--tacho", "1", "--probes", "2,3,4,5", "--median-revs", bad, check=False)
        assert p.returncode != 0 and "окно медианы " + bad + " оборотов" in p.stderr and p.stdout == ""


# --- 3. pairs and the Campbell list -----------------------------------------------------------

# Four probes and three (orders from the circumferential fit), two (orders from the SDOF
# residuals).
@pytest.mark.parametrize("probes", ["2,3,4,5", "2,4,5", "2,5"])
def test_pairs_and_campbell_on_crossed_modes(probes, recordings, tmp_path):
    compare_with_reference("crossed", probes, ["--radius", str(RADIUS_MM), "--eo", "2:8"], None, recordings, None,
                           tmp_path)
    report = blades(recordings["crossed"], probes, "--eo", "2:8")
    # b1, b2: the blades written first and second (tiprex numbers them the other way round:
    # its blade 1 is the first to pass the reference probe after the tacho)
    b2, b1 = report["blades"]
    assert [round((PROBES[0] - np.rad2deg(b["zero_rad"][0])) % 360) for b in (b1, b2)] == [40, 250]
    strong = lambda b: [r for r in b["resonances"] if r["pkpk_um"] > 10.0]  # the crossings, not filtered noise
    # Blade 1: the EO 3 mode near both ends of the run: reported as edge peaks, never fitted.
    edges = [r for r in b1["resonances"] if r["edge"]]
    assert sorted(r["rev_peak"] <= 15 for r in edges) == [False, True]
    assert all(r["eo"] is None and r["zeta"] is None and r["amplitude_um"] is None for r in edges)
    # Every other crossing written, each way, at its order and (within 4 standard errors) its
    # frequency of that direction; nothing else strong.
    for b, written in ((b1, CROSSED[0]), (b2, CROSSED[1])):
        want = sorted((d, m["eo"], np.broadcast_to(m["fn"], (2,))[k]) for m in written["modes"] if m["eo"] != 3
                      for k, d in enumerate(("up", "down")))
        got = sorted((r["direction"], r["eo"], r["fn_hz"], r["fn_se_hz"]) for r in strong(b) if not r["edge"])
        assert [g[:2] for g in got] == [w[:2] for w in want]
        for g, w in zip(got, want):
            assert g[2] == pytest.approx(w[2], abs=4 * g[3])
    # The written speeds lie where they were meant: 5.7 % and 6.3 % apart.
    rel = lambda eo: (lambda u, d: abs(u - d) / (0.5 * (u + d)))(
        *[next(r["rpm"] for r in strong(b2) if r["eo"] == eo and r["direction"] == s) for s in ("up", "down")])
    assert 0.055 < rel(5) < 0.06 < rel(6) < 0.065
    # The pairs: each EO 4 run-up crossing of blade 1 with its own mode's run-down one, blade
    # 2's EO 5 only, no edge peak; the Campbell list holds every fitted resonance, no edge one.
    # (Each fitted frequency named by the nearest one written: 103.5 Hz lies on a rounding edge.)
    written = [f for blade in CROSSED for m in blade["modes"] for f in np.broadcast_to(m["fn"], (2,))]
    nearest = lambda f: min(written, key=lambda w: abs(w - f))
    written_fn = lambda p: (nearest(p["fn_up_hz"]), nearest(p["fn_down_hz"]))
    pairs = [(p["blade"], p["eo"], *written_fn(p)) for p in report["pairs"]
             if any(r["rpm"] == p["rpm_up"] for b in (b1, b2) for r in strong(b))]
    assert sorted(pairs) == sorted([(b1["blade"], 4, 100.0, 100.4), (b1["blade"], 4, 104.0, 103.5),
                                    (b2["blade"], 5, 130.0, rel_to(130.0, 0.057))])
    assert not any(p["eo"] in (3, 6) for p in report["pairs"])
    assert sorted(report["pairs"], key=lambda p: (p["blade"], p["eo"] or 0, p["rpm_up"])) == pairs_plain(report)
    fits = [r["fit"] for b in (b1, b2) for r in b["resonances"]]
    assert fits == ["none" if r["edge"] else "ok" for b in (b1, b2) for r in b["resonances"]]
    assert len(report["campbell"]) == fits.count("ok")
    assert not any(c["eo"] == 3 for c in report["campbell"])


# --- 4. a long run ------------------------------------------------------------------------------

# Some 40 000 revolutions (three probes): the peak search, fits and pairs over a series a
# hundred times longer than the sweeps above, four crossings of one mode among long dwells.
def test_a_long_run_with_four_crossings(recordings, tmp_path):
    compare_with_reference("long", "2,3,4", ["--radius", str(RADIUS_MM), "--eo", "2:8"], None, recordings, None,
                           tmp_path)
    report = blades(recordings["long"], "2,3,4", "--eo", "2:8")
    assert report["revolutions"] == sum(s[2] for s in LONG)
    res = report["blades"][0]["resonances"]
    # The four crossings and nothing else (30 000 revolutions of dwell give no peak of the
    # noise 6 σ high), each at its ramp's direction and the frequency written for it.
    starts = np.cumsum([0] + [s[2] for s in LONG])
    assert len(res) == 4
    for g, k in zip(res, (1, 3, 5, 7)):
        assert starts[k] <= g["rev_peak"] < starts[k + 1]
        assert (g["eo"], g["direction"], g["edge"]) == (4, "up" if k in (1, 5) else "down", False)
        assert g["fn_hz"] == pytest.approx(LONG_FN[k], abs=4 * g["fn_se_hz"])
        assert g["zeta"] == pytest.approx(0.004, abs=4 * g["zeta_se"])
        assert g["delta_st_um"] == pytest.approx(1.5, rel=0.03)
    # Pairs: nearest in speed (1500 with 1503 rpm, 1518 with 1515 rpm).
    assert [(round(p["fn_up_hz"], 1), round(p["fn_down_hz"], 1)) for p in report["pairs"]] == [
        (100.0, 100.2), (101.2, 101.0)]
    assert len(report["campbell"]) == 4
