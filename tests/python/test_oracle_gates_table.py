"""An independent, deliberately plain check of three corners of `tiprex-cli blades`: blade
allocation by a gate list (`--gates FILE.gts`), the `.npy` per-revolution table, and the
refusals. Written from the definitions of the chain, not from the C++.

Gates: the permitting gates (demon 1) of a probe channel, for the tacho channel of the
run, are its blades; a mark goes to the first gate of the list it lies strictly inside
(bounds are fractions of the revolution, as the gate processing reads them). A blade
passing across the tacho instant is drawn as two pieces, one ending at 1 and one starting
at 0, next to each other in the list: one blade. Blade numbers are the gates' own when every
gate of the channel carries one, else their list order. Forbidding gates and gates of
another tacho never become blades. Each slot then follows the automatic allocation: its
nominal angle is the circular mean of its marks, every mark is unwrapped around it and
filed in the row of its own passage, m = n + round((θ − θ_u)/2π), doubles keep the mark
nearest the slot's median deviation. Marks in no gate are not used.

Tolerances: as in test_oracle_revolutions_blades (one float32 step of the angle plus the
float32 deviation from the slot's nominal angle); degrees to 1e-8, the spread and margin to
1e-6 relative (tiprex sums them over float32 deviations). The .npy table must equal the
CSV of the same run exactly: both are printed from the same float32/float64 values."""

import csv
import os

import numpy as np
import pytest

from bldsynth import TICK_HZ, merge_in_time, write_bld
from conftest import cli_error, cli_json, data, run_cli
from test_oracle_revolutions_blades import (TWO_PI, arrival_angles, assert_same_angles, build, channel_times,
                                            read_marks, revolutions, rotor, streams, time_base, wrap_pi)

TACHO = 1
F32 = lambda x: float(np.float32(x))  # gate bounds are stored as 32-bit floats


# ---------------------------------------------------------------------------------------
# The reference.

def gate(channel, demon, l, r, blade=0, tacho=TACHO):
    return dict(channel=channel, tacho=tacho, demon=demon, l=l, r=r, blade=blade)


def gate_args(gates):
    return ["{channel}:{tacho}:{demon}:{l!r}:{r!r}:{blade}:0:0".format(**g) for g in gates]


def blade_slots(gates, channel):
    """The blades of one probe channel: its permitting gates for this tacho in list order;
    two neighbours, one ending at the tacho (r ≥ 1) and one starting at it (l ≤ 0), of the
    same blade number when numbered, are one blade crossing the tacho."""
    mine = [g for g in gates if g["channel"] == channel and g["tacho"] == TACHO and g["demon"] == 1]
    numbered = all(g["blade"] > 0 for g in mine)
    slots, i = [], 0
    while i < len(mine):
        g = mine[i]
        slot = dict(left=F32(g["l"]), right=F32(g["r"]), after=0.0)
        if i + 1 < len(mine) and (not numbered or mine[i + 1]["blade"] == g["blade"]):
            pair = (g, mine[i + 1])
            before = [p for p in pair if F32(p["r"]) >= 1]
            after = [p for p in pair if F32(p["l"]) <= 0]
            if before and after and before[0] is not after[0] and F32(before[0]["l"]) > F32(after[0]["r"]):
                slot = dict(left=F32(before[0]["l"]), right=F32(before[0]["r"]), after=F32(after[0]["r"]))
                i += 1
        slot["blade"] = g["blade"] if numbered else len(slots) + 1
        slots.append(slot)
        i += 1
    return slots


def gate_allocate(n, theta, slots, nrev):
    """Allocation of one probe by its gate slots: the table nrev × (largest blade number) of
    θ_u, the slot figures in slot order, the marks filed beyond the revolutions, and the
    marks that lie in no gate."""
    f = theta / TWO_PI
    slot_of = np.full(len(f), -1)
    for k in reversed(range(len(slots))):  # the first gate of the list decides
        s = slots[k]
        slot_of[((f > s["left"]) & (f < s["right"])) | ((f > 0) & (f < s["after"]))] = k
    table = np.full((nrev, max(s["blade"] for s in slots)), np.nan)
    figures, beyond = [], 0
    for k, s in enumerate(slots):
        sel = np.flatnonzero(slot_of == k)
        c = (np.angle(np.sum(np.exp(1j * theta[sel]))) % TWO_PI) if len(sel) else (np.pi * (s["left"] + s["right"] + s["after"])) % TWO_PI
        dev = wrap_pi(theta[sel] - c)
        m = n[sel] + np.round((theta[sel] - (c + dev)) / TWO_PI).astype(np.int64)
        out = (m < 0) | (m >= nrev)
        beyond += int(np.sum(out))
        m, dev = m[~out], dev[~out]
        median = np.median(dev) if len(dev) else 0.0
        col = table[:, s["blade"] - 1]
        doubles = 0
        for row in np.unique(m):
            cell = dev[m == row]
            doubles += len(cell) - 1
            col[row] = c + cell[np.argmin(np.abs(cell - median))]
        kept = col[~np.isnan(col)] - c
        std = np.std(kept, ddof=1) if len(kept) > 1 else np.nan
        left = TWO_PI * s["left"]
        right = TWO_PI * (1 + s["after"] if s["after"] > 0 else s["right"])
        middle = (left + right) / 2
        centre = middle + wrap_pi(c + (kept.mean() if len(kept) else 0.0) - middle)  # on the gate's side
        figures.append(dict(nominal_deg=np.degrees(c), gate_deg=[np.degrees(left), np.degrees(right)],
                            present=len(kept), missing=nrev - len(kept), doubles=doubles,
                            std_deg=np.degrees(std), margin_in_std=min(centre - left, right - centre) / std))
    return table, figures, beyond, int(np.sum(slot_of < 0))


def gate_reference(path, probes, gates, aoa):
    """JSON figures and the revolution × blade × probe table of arrival angles by gates."""
    codes, ticks = read_marks(path, 0)
    codes, absolute, _, _ = time_base(codes, ticks)
    T, _, _ = revolutions(channel_times(codes, absolute, TACHO), True)
    nrev = len(T) - 1
    per_probe = []
    for ch in probes:
        n, theta, outside = arrival_angles(T, channel_times(codes, absolute, ch), aoa)
        slots = blade_slots(gates, ch)
        table, figures, beyond, ungated = gate_allocate(n, theta, slots, nrev)
        per_probe.append(dict(table=table, slots=figures, outside_revolutions=outside + beyond, ungated=ungated,
                              blades=[s["blade"] for s in slots]))
    blades = max(p["table"].shape[1] for p in per_probe)
    table = np.full((nrev, blades, len(probes)), np.nan)
    for p, pp in enumerate(per_probe):
        table[:, :pp["table"].shape[1], p] = pp["table"]
    return per_probe, table


def read_table(path_csv, probes, nrev, blades):
    """The aoa_rad column of a --per-rev CSV as revolution × blade × probe (NaN: gap)."""
    table = np.full((nrev, blades, len(probes)), np.nan)
    seen = np.zeros(table.shape, bool)
    with open(path_csv, newline="") as f:
        for row in csv.DictReader(f):
            cell = int(row["revolution"]), int(row["blade"]) - 1, probes.index(int(row["channel"]))
            assert not seen[cell], "a second row for {}".format(cell)
            seen[cell] = True
            if row["aoa_rad"] != "":
                table[cell] = float(row["aoa_rad"])
    assert seen.all(), "no row for {} cells".format(int(np.sum(~seen)))
    return table


# ---------------------------------------------------------------------------------------
# Recordings and gate lists.

BLADE_DEG = (5, 100, 190, 280)  # blade 1 just after the tacho instant
PROBE_DEG = (0, 40, 130)


@pytest.fixture(scope="module")
def gated(tmp_path_factory):
    """A run-up 2000 → 2600 rpm of four blades seen by probes 2, 3, 4, with missing passages,
    doubles near blade 2's passage and stray marks at 60° (probe 2) that only a forbidding
    gate or no gate covers. Returns the recording's path."""
    folder = tmp_path_factory.mktemp("gated")
    rng = np.random.default_rng(4)
    tacho, passages, _ = rotor(160, 2000, 2600, BLADE_DEG, PROBE_DEG, vib_deg=0.5)
    s = [(TACHO, tacho)]
    for p, t in enumerate(passages):
        t = t.ravel()
        marks = t[rng.random(t.size) > 0.04]
        if p == 0:
            period = np.diff(tacho)
            rows = rng.choice(159, 25, replace=False)
            strays = tacho[rows] + np.round(period[rows] * (60 + rng.uniform(-3, 3, 25)) / 360).astype(np.int64)
            doubles = passages[0][rows[:8], 1] + 900  # 0.05° after blade 2's passage
            marks = np.concatenate([marks, strays, doubles])
        s.append((2 + p, np.sort(marks)))
    path = str(folder / "gated.bld")
    write_bld(path, *merge_in_time(s))
    return path


def around(channel, blade_deg, half, blade=0, split_at=None):
    """A permitting gate ±half degrees around blade_deg; across the tacho it is written as
    the two pieces the gate-list window writes ([l, 1] first unless `split_at` says 'after')."""
    lo, hi = (blade_deg - half) / 360.0, (blade_deg + half) / 360.0
    if 0 <= lo and hi <= 1:
        return [gate(channel, 1, lo, hi, blade)]
    pieces = [gate(channel, 1, lo % 1, 1.0, blade), gate(channel, 1, 0.0, hi % 1, blade)]
    return pieces[::-1] if split_at == "after" else pieces


def gate_list(name):
    """Gate lists over the `gated` recording (probes at 0°, 40°, 130°)."""
    if name == "numbered_reverse":
        # Probe 2 numbered in reverse; blade 1's gate crosses the tacho with its centre
        # before it (352°) while the blade passes at 5°: the passage keeps its own row.
        # A forbidding gate over the strays, and permitting gates of another tacho there.
        g = [gate(2, 1, 332 / 360, 1.0, 4), gate(2, 1, 0.0, 12 / 360, 4)]
        g += around(2, 100, 15, 3) + around(2, 190, 15, 2) + around(2, 280, 15, 1)
        g += [gate(2, 0, 50 / 360, 70 / 360, 5), gate(2, 1, 50 / 360, 70 / 360, 5, tacho=5)]
        # Probe 3 unnumbered, in blade order; probe 4 numbered, blade 4 (at 410° = 50°) first.
        g += sum((around(3, (b + 40) % 360, 20) for b in BLADE_DEG), [])
        g += around(4, 50, 10, 4) + around(4, 135, 10, 1) + around(4, 230, 10, 2) + around(4, 320, 10, 3)
        return g
    if name == "centre_after":
        # Blade 1 drawn from 355° to 40° (its centre after the tacho), the piece after the
        # tacho listed first; blade 2's gate also takes the strays' side window.
        g = [gate(2, 1, 0.0, 40 / 360, 1), gate(2, 1, 355 / 360, 1.0, 1)]
        g += around(2, 100, 45, 2) + around(2, 190, 15, 3) + around(2, 280, 15, 4)
        g += sum((around(3, (b + 40) % 360, 20, k + 1) for k, b in enumerate(BLADE_DEG)), [])
        g += sum((around(4, (b + 130) % 360, 20, k + 1, "after") for k, b in enumerate(BLADE_DEG)), [])
        return g
    if name == "overlap":
        # Overlapping permitting gates: the strays at 57–63° lie in both blade 1's wide gate
        # and the narrow one after it; the first in the list takes them (doubles of blade 1
        # where blade 1 passes too). Probe 3 sees only two blades; probe 4 has three gates.
        g = [gate(2, 1, 355 / 360, 1.0), gate(2, 1, 0.0, 70 / 360), gate(2, 1, 55 / 360, 65 / 360)]
        g += around(2, 100, 20) + around(2, 190, 20)
        g += around(3, 140, 20) + around(3, 230, 20)
        g += around(4, 135, 20) + around(4, 230, 20) + around(4, 320, 20)
        return g
    if name == "tacho_faults":
        # Over the recording of the revolution checks with double, missing and displaced
        # tacho pulses (blades at 10, 80, 150, 220, 290°, probes at 0° and 50°): the gates'
        # phases are those of the repaired revolutions. Blade 5 of probe 3 (340°) crosses the tacho.
        g = sum((around(2, b, 25, k + 1) for k, b in enumerate((10, 80, 150, 220, 290))), [])
        return g + sum((around(3, b + 50, 25, k + 1) for k, b in enumerate((10, 80, 150, 220, 290))), [])
    raise KeyError(name)


GATE_CASES = [
    # (gate list, arrival-angle model); the gate list names its recording
    ("numbered_reverse", "accel"),
    ("numbered_reverse", "linear"),
    ("centre_after", "accel"),
    ("overlap", "linear"),
    ("tacho_faults", "accel"),
]


@pytest.fixture(scope="module")
def faulty_tacho(tmp_path_factory):
    return build("tacho_faults", tmp_path_factory.mktemp("faulty"))[0]


@pytest.mark.parametrize("name,aoa", GATE_CASES)
def test_gate_allocation_agrees_with_the_reference(gated, faulty_tacho, tmp_path, name, aoa):
    gates = gate_list(name)
    gts = str(tmp_path / "list.gts")
    run_cli("gates", "write", gts, *gate_args(gates))
    path, probes = (faulty_tacho, [2, 3]) if name == "tacho_faults" else (gated, [2, 3, 4])
    out = tmp_path / "t.csv"
    js = cli_json("blades", path, "--tacho", TACHO, "--probes", ",".join(map(str, probes)), "--aoa", aoa,
                  "--gates", gts, "--per-rev", out)
    ref, ref_table = gate_reference(path, probes, gates, aoa)
    assert len(js["blades"]) == ref_table.shape[1]
    table = read_table(out, probes, js["revolutions"], len(js["blades"]))
    assert_same_angles(table, ref_table, name)
    for jp, rp in zip(js["probes"], ref):
        where = "{} probe {}".format(name, jp["channel"])
        assert jp["outside_revolutions"] == rp["outside_revolutions"], where
        # Marks in no gate are not reported by themselves: they are what the counts leave.
        used = sum(s["present"] + s["doubles"] for s in jp["slots"]) + jp["outside_revolutions"]
        assert jp["marks"] - used == rp["ungated"], where
        assert len(jp["slots"]) == len(rp["slots"]), where
        for k, (js_, rs) in enumerate(zip(jp["slots"], rp["slots"])):
            here = "{} slot {}".format(where, k)
            for key in ("present", "missing", "doubles"):
                assert js_[key] == rs[key], "{}: {} is {}, the reference says {}".format(here, key, js_[key], rs[key])
            assert js_["nominal_deg"] == pytest.approx(rs["nominal_deg"], abs=1e-8), here
            assert js_["gate_deg"] == pytest.approx(rs["gate_deg"], abs=1e-8), here
            for key in ("std_deg", "margin_in_std"):
                if np.isnan(rs[key]):  # fewer than two marks (a gate the one before it covers): null
                    assert js_[key] is None, (here, key)
                else:
                    assert js_[key] == pytest.approx(rs[key], rel=1e-6), (here, key)
        # The probe's angle: between its slot and the reference's of the first blade both
        # gate lists name (the reference probe: 0).
        common = sorted(set(rp["blades"]) & set(ref[0]["blades"]))[0]
        want = (rp["slots"][rp["blades"].index(common)]["nominal_deg"]
                - ref[0]["slots"][ref[0]["blades"].index(common)]["nominal_deg"]) % 360
        assert jp["measured_angle_deg"] == pytest.approx(want, abs=1e-8), where
    if name == "numbered_reverse":
        assert ref[0]["ungated"] >= 25  # the strays under the forbidding gate were really there


def test_blade_across_the_tacho_keeps_its_row_across_probes(gated, tmp_path):
    """The same passages of blade 1 (at 5°) gated on probe 2 by a gate whose centre lies
    before the tacho and on probe 3 (at 45°) by an ordinary gate: both rows of a revolution
    hold the same passage, so the row's arrival angles differ by the probes' 40° and the
    automatic allocation files them in the same rows."""
    gates = [gate(2, 1, 300 / 360, 1.0, 1), gate(2, 1, 0.0, 20 / 360, 1), gate(3, 1, 25 / 360, 65 / 360, 1)]
    gts = str(tmp_path / "one.gts")
    run_cli("gates", "write", gts, *gate_args(gates))
    js = cli_json("blades", gated, "--tacho", TACHO, "--probes", "2,3", "--gates", gts, "--per-rev", tmp_path / "g.csv")
    by_gates = read_table(tmp_path / "g.csv", [2, 3], js["revolutions"], 1)
    lag = by_gates[:, 0, 1] - by_gates[:, 0, 0]
    assert np.nanmax(np.abs(np.degrees(lag) - 40)) < 0.1
    assert js["probes"][0]["outside_revolutions"] == 0
    auto = cli_json("blades", gated, "--tacho", TACHO, "--probes", "2", "--blades", 4, "--per-rev", tmp_path / "a.csv")
    by_windows = read_table(tmp_path / "a.csv", [2], auto["revolutions"], 4)[:, 0, 0]
    assert_same_angles(by_gates[:, 0, 0], by_windows, "blade 1 by gates and by windows")


# ---------------------------------------------------------------------------------------
# A mark on the tacho's own tick: in no gate for the allocation, and rejected by the
# gate processing of the same gate list.

@pytest.mark.parametrize("order", ["tacho_first", "probe_first"])
def test_mark_on_the_tacho_tick_is_in_no_gate_for_both(tmp_path, order):
    """Probe marks on tacho ticks (written after or before the tacho mark of the same tick:
    the gate processing then sees phase 0 of the new revolution or phase 1 of the old one)
    beside a blade passing at 1° in a gate split at the tacho: in neither piece for the
    allocation nor for the gate processing, which moves exactly them to channel 33."""
    tacho, passages, _ = rotor(120, 3000, 3000, (1.0, 180), (0,), vib_deg=0.3)
    on_tick = tacho[10:110:9]
    probe = (2, np.sort(np.concatenate([passages[0].ravel(), on_tick])))
    chans, ticks = merge_in_time([(TACHO, tacho), probe] if order == "tacho_first" else [probe, (TACHO, tacho)])
    path = str(tmp_path / "on_tick.bld")
    write_bld(path, chans, ticks)
    gts = str(tmp_path / "split.gts")
    run_cli("gates", "write", gts, *gate_args([gate(2, 1, 0.95, 1.0, 1), gate(2, 1, 0.0, 0.05, 1), gate(2, 1, 0.45, 0.55, 2)]))
    for aoa in ("linear", "accel"):
        js = cli_json("blades", path, "--tacho", TACHO, "--probes", 2, "--aoa", aoa, "--gates", gts)
        slots = js["probes"][0]["slots"]
        assert [s["present"] + s["doubles"] for s in slots] == [120, 120], aoa
    out = str(tmp_path / "processed.bld")
    run_cli("gates", "process", path, gts, "-o", out, "--tacho", TACHO)
    length = (cli_json("info", "--json", out)["passport"] or {}).get("length", 0)  # none written here
    codes, raw = read_marks(out, length)
    moved = np.sort(raw[codes == 32])
    assert np.array_equal(moved, np.sort(on_tick % (1 << 32)))


# ---------------------------------------------------------------------------------------
# The .npy table.

NPY_CASES = [
    # (recording, options)
    ("gated", ["--probes", "2,3,4", "--gates", "LIST", "--gauss", "1.5"]),  # gaps, a blade missing on probe 3
    ("rig", ["--probes", "2,3,4", "--blades", 1, "--radius", 164, "--detrend", "poly", "--poly-order", 3]),
]


@pytest.mark.parametrize("name,options", NPY_CASES, ids=[c[0] for c in NPY_CASES])
def test_npy_table_is_the_csv_table(gated, tmp_path, name, options):
    path = gated if name == "gated" else data("ch6_3probes.bld")
    if "LIST" in options:
        gts = str(tmp_path / "list.gts")
        run_cli("gates", "write", gts, *gate_args(gate_list("overlap")))
        options = [gts if o == "LIST" else o for o in options]
    folder = tmp_path / "out"
    folder.mkdir()
    run_cli("blades", path, "--tacho", TACHO, *options, "--per-rev", folder / "t.csv")
    js = cli_json("blades", path, "--tacho", TACHO, *options, "--per-rev", folder / "t.npy")
    assert sorted(os.listdir(folder)) == ["t.csv", "t.npy"]  # no temporary file left
    table = np.load(folder / "t.npy", allow_pickle=False)
    with open(folder / "t.csv", newline="") as f:
        rows = list(csv.reader(f))
    assert list(table.dtype.names) == rows[0]
    assert table.shape == (len(rows) - 1,) == (js["revolutions"] * len(js["blades"]) * len(js["probes"]),)
    for k, field in enumerate(rows[0]):
        kind = table.dtype[field]
        column = [r[k] for r in rows[1:]]
        if field in ("revolution", "blade", "channel"):
            assert kind.kind == "i"
            assert np.array_equal(table[field], np.array(column, dtype=np.int64)), field
            continue
        # Deflections and angles as 32-bit floats, the speed as a double; a gap is NaN.
        assert kind == (np.float64 if field == "rpm" else np.float32), field
        want = np.array([np.nan if v == "" else float(v) for v in column]).astype(kind)
        assert np.array_equal(table[field], want, equal_nan=True), field
    if name == "gated":
        assert np.isnan(table["x_um"]).any() and np.isnan(table["x_gauss_um"]).any()


# ---------------------------------------------------------------------------------------
# Refusals: a message, a non-zero exit, and the table not written (an existing one untouched).

def one_tacho_mark(folder):
    path = str(folder / "one_tacho.bld")
    write_bld(path, [1, 2, 2, 3], [1000, 2000, 3000, 4000])
    return path


def raw_gts(path, gates):
    """A gate file as bytes: the 15-byte signature after its length, the header size, the
    flag for marks in no gate, a reserved byte, an empty recording name with its zero, no
    comment, a blank to an even size, "tttt"; then 14-byte gates (channel and tacho codes,
    blade, reserved, demon, marker, two float32 bounds)."""
    head = bytes([15]) + b"Orvo RVK Gates " + (26).to_bytes(2, "little") + bytes([1, 0, 0]) + b" tttt"
    body = b"".join(bytes([ch - 1, tacho - 1, 0, 0, demon, 0]) + np.array([l, r], "<f4").tobytes()
                    for ch, tacho, demon, l, r in gates)
    with open(path, "wb") as f:
        f.write(head + body)
    return path


REFUSALS = [
    # (options, message); {rig} the rig recording, {gts} a gate list written first
    (["--probes", "2,3,4", "--blades", 0], "число лопаток 0 меньше 1"),
    (["--probes", "2,3,2"], "канал датчика 2 задан дважды"),
    (["--probes", "2,33"], "канал датчика 33 вне диапазона 1..32"),
    (["--tacho", 34, "--probes", "2"], "тахоканал 34 вне диапазона 1..32"),
    (["--tacho", 7, "--probes", "2"], "тахоканал 7: нет отметок"),
    (["--probes", "2,3,4", "--radius", "nan"], "радиус nan мм должен быть положительным"),
    (["--probes", "2,3,4", "--radius", "inf"], "радиус inf мм должен быть положительным"),
    (["--probes", "2,3,4", "--radius", "-0"], "радиус -0 мм должен быть положительным"),
    (["--probes", "2,3,4", "--butter", "2:nan"], "частота среза nan должна лежать между 1e-05 и 1 (доля частоты Найквиста)"),
    (["--probes", "2,3,4", "--butter", "11:0.3"], "порядок фильтра Баттерворта 11 вне диапазона 1..10"),
    (["--probes", "2,3,4", "--gauss", "nan"], "ширина гауссова фильтра nan не число"),
    (["--probes", "2,3,4", "--probe-angles", "0,nan,20"], "угол датчика nan не число"),
    (["--probes", "2,3,4", "--probe-angles", "5,10,20"], "угол первого датчика должен быть 0, задан 5"),
    (["--probes", "2,3,4", "--eo", "5:2"], "диапазон порядков 5:2 неверен"),
    (["--probes", "2,3,4", "--eo", "0:3"], "диапазон порядков 0:3 неверен"),
    (["--probes", "2,3,4", "--detrend", "poly", "--poly-order", 31], "порядок полинома 31 вне диапазона 0..30"),
    (["--probes", "2,3,4", "--detrend", "segments", "--breakpoints", "100,50"], "точки разбиения должны возрастать и быть не меньше 1"),
    # Gate lists: a probe with only a forbidding gate, or with a permitting gate of another
    # tacho only; two gates numbered as one blade.
    (["--probes", "2,3", "--gates", ["3:1:1:0.1:0.2:0:0:0", "2:1:0:0.1:0.2:0:0:0"]], "в файле ворот нет разрешающих ворот для канала 2"),
    (["--probes", "2", "--gates", ["2:5:1:0.1:0.2:0:0:0"]], "в файле ворот нет разрешающих ворот для канала 2"),
    (["--probes", "2", "--gates", ["2:1:1:0.1:0.2:1:0:0", "2:1:1:0.5:0.6:1:0:0"]], "в файле ворот у канала 2 несколько ворот лопатки 1"),
    # Bounds that are no number (written byte by byte: `gates write` refuses them).
    (["--probes", "2", "--raw-gates", [(2, 1, 1, float("nan"), 0.2), (2, 1, 1, 0.3, 0.4)]],
     "в файле ворот у канала 2 граница ворот nan не число"),
    (["--probes", "2", "--raw-gates", [(2, 1, 1, float("-inf"), float("inf"))]],
     "в файле ворот у канала 2 граница ворот -inf не число"),
    # Fewer than two tacho marks.
    (["--probes", "2", "--file", "one_tacho"], "тахоканал 1: одна отметка, нужно не меньше двух"),
]


@pytest.mark.parametrize("kind", ["csv", "npy"])
@pytest.mark.parametrize("options,message", REFUSALS, ids=[m for _, m in REFUSALS])
def test_refused_runs_write_nothing(tmp_path, options, message, kind):
    path, args = data("ch6_3probes.bld"), []
    options = list(options)
    if "--file" in options:
        i = options.index("--file")
        path = one_tacho_mark(tmp_path)
        del options[i:i + 2]
    if "--gates" in options:
        i = options.index("--gates")
        gts = str(tmp_path / "list.gts")
        run_cli("gates", "write", gts, *options[i + 1])
        options[i + 1] = gts
    if "--raw-gates" in options:
        i = options.index("--raw-gates")
        options[i:i + 2] = ["--gates", raw_gts(str(tmp_path / "raw.gts"), options[i + 1])]
    if "--tacho" not in options:
        args = ["--tacho", TACHO]
    folder = tmp_path / "out"
    folder.mkdir()
    existing = folder / ("t." + kind)
    existing.write_bytes(b"an earlier table")
    assert cli_error("blades", path, *args, *options, "--per-rev", existing) == message
    assert existing.read_bytes() == b"an earlier table"
    assert os.listdir(folder) == [existing.name]


@pytest.mark.parametrize("where,message", [
    ("d.npy", "файл «{folder}/d.npy» не сохранён: это папка"),
    ("missing/t.csv", "не удалось создать файл «{folder}/missing/t.csv»: нет такого файла или каталога"),
])
def test_table_that_cannot_be_written_fails_the_run(tmp_path, where, message):
    """A table that cannot be saved fails the whole command: no JSON on stdout, nothing
    left in the folder (no temporary file either)."""
    folder = tmp_path / "out"
    (folder / "d.npy").mkdir(parents=True)
    p = run_cli("blades", data("ch6_3probes.bld"), "--tacho", TACHO, "--probes", 2, "--blades", 1,
                "--per-rev", folder / where, check=False)
    assert p.returncode != 0 and p.stdout == ""
    assert p.stderr.strip() == "tiprex-cli: " + message.format(folder=folder)
    assert os.listdir(folder) == ["d.npy"] and os.listdir(folder / "d.npy") == []


# ---------------------------------------------------------------------------------------
# Forbidding gates inside a permitting one, on a blade with missing passages and strays at
# 60°. The gate processing walks the list: listed after the permitting gate, a forbidding
# gate rejects only the marks after the passage the permitting gate took (where the
# passage is missing, the stray is taken): the allocation (doubles keep the mark nearest
# the blade's median) then files the same table. Listed first, the forbidding gate rejects
# every stray, in the processing and in the allocation alike: the first gate of the list
# that holds a mark decides.

@pytest.mark.parametrize("forbidding_first", [True, False])
def test_forbidding_gate_inside_a_permitting_one_as_the_gate_processing(tmp_path, forbidding_first):
    rng = np.random.default_rng(8)
    tacho, passages, _ = rotor(100, 3000, 3000, (30, 200), (0,))
    blade_marks = passages[0].ravel()
    blade_marks = blade_marks[rng.random(blade_marks.size) > 0.1]
    rows = np.arange(0, 99, 3)
    strays = tacho[rows] + np.round(np.diff(tacho)[rows] * 60 / 360).astype(np.int64)
    path = str(tmp_path / "strays.bld")
    write_bld(path, *merge_in_time([(TACHO, tacho), (2, np.sort(np.concatenate([blade_marks, strays])))]))
    permit, forbid = gate(2, 1, 0.0, 0.3), gate(2, 0, 55 / 360, 65 / 360)
    gts = str(tmp_path / "f.gts")
    run_cli("gates", "write", gts, *gate_args([forbid, permit] if forbidding_first else [permit, forbid]),
            gate_args([gate(2, 1, 0.5, 0.6)])[0])
    processed = str(tmp_path / "processed.bld")
    run_cli("gates", "process", path, gts, "-o", processed, "--tacho", TACHO)
    tables = []
    for rec in (path, processed):
        cli_json("blades", rec, "--tacho", TACHO, "--probes", 2, "--gates", gts, "--per-rev", tmp_path / "t.csv")
        tables.append(read_table(tmp_path / "t.csv", [2], 100, 2))
    assert_same_angles(tables[0], tables[1], "gates applied directly and after the gate processing")


# ---------------------------------------------------------------------------------------
# A cut-off so low that the filter's coefficients lose the signal in double precision:
# down to 1e-8 of Nyquist the rig's filtered deflection is the slow line a forward-backward
# filter leaves (about −1980 µm on probe 2, as scipy's sections give it); from about 1e-9
# it came out as exactly 0 everywhere, a result no low-pass gives. Cut-offs below 1e-5 are
# refused; the lowest one taken still filters.

def test_cut_off_too_low_for_the_filter_is_refused(tmp_path):
    out = tmp_path / "t.npy"
    p = run_cli("blades", data("ch6_3probes.bld"), "--tacho", TACHO, "--probes", 2, "--blades", 1,
                "--butter", "2:1e-10", "--per-rev", out, check=False)
    assert p.returncode != 0 and "частота среза 1e-10 должна лежать между 1e-05 и 1" in p.stderr
    assert not out.exists()
    run_cli("blades", data("ch6_3probes.bld"), "--tacho", TACHO, "--probes", 2, "--blades", 1,
            "--butter", "10:1e-5", "--per-rev", out)
    table = np.load(out)
    assert np.nanmax(np.abs(table["x_detrended_um"])) > 100
    assert np.all(np.isfinite(table["x_filtered_um"]) == np.isfinite(table["x_detrended_um"]))
    assert np.any(table["x_filtered_um"] != 0)


# ---------------------------------------------------------------------------------------
# Gates carried from the reference channel by their histogram shifts ("Добавить
# сдвинутые"), on the rig. The reference gate of blade 1 (at 5° on probe 2) crosses the
# tacho, so it is two pieces, [345°, 360°] and [0°, 25°]; each piece is shifted on its own,
# giving probe 3 (10° on) three pieces [0, 10.08], [355.08, 360], [10.08, 35.08] and probe
# 4 two touching ones [4.82, 19.82], [19.82, 44.82]. Each piece is a copy of its reference
# gate: numbered (blade 1) and permitting as the reference was, so the shifted list goes
# to `blades --gates` as it is, and the pieces of each probe meet in one arc: one blade's
# gate on every probe, whatever their order in the list. From an unnumbered reference,
# touching pieces cannot be told from gates drawn edge to edge for neighbouring blades:
# only the pair split at the tacho is joined, and the other pieces are blades of their own.

@pytest.mark.parametrize("order", ["as shifted", "reversed"])
def test_numbered_gates_shifted_from_a_split_reference_gate_stay_one_blade(tmp_path, order):
    rig = data("ch6_3probes.bld")

    def shifted_from(reference):
        ref, out = str(tmp_path / "ref.gts"), str(tmp_path / "shifted.gts")
        run_cli("gates", "write", ref, *gate_args(reference))
        run_cli("gates", "shifts", rig, "--ref", 2, "--tacho", TACHO, "--channels", "3,4", "--degrees",
                "--add-shifted", ref, out, "--checked", 3, 4)
        return out, cli_json("gates", "show", out)["gates"]

    gts, listed = shifted_from(around(2, 5, 20, blade=1))
    assert [g["channel"] for g in listed] == [2, 2, 3, 3, 3, 4, 4]
    assert all((g["blade"], g["demon"]) == (1, 1) for g in listed)
    if order == "reversed":
        gts = str(tmp_path / "reversed.gts")
        run_cli("gates", "write", gts, *gate_args([gate(g["channel"], 1, g["l"], g["r"], 1, g["tacho"])
                                                   for g in listed[::-1]]))
    auto = cli_json("blades", rig, "--tacho", TACHO, "--probes", "2,3,4", "--blades", 1)
    js = cli_json("blades", rig, "--tacho", TACHO, "--probes", "2,3,4", "--gates", gts)
    assert len(js["blades"]) == 1
    arcs = {2: (345, 385), 3: (355.08, 395.08), 4: (4.82, 44.82)}
    for jp, ap in zip(js["probes"], auto["probes"]):
        assert [s["present"] for s in jp["slots"]] == [js["revolutions"]]
        assert [s["doubles"] for s in jp["slots"]] == [0]
        assert jp["slots"][0]["gate_deg"] == pytest.approx(arcs[jp["channel"]], abs=0.01)
        assert jp["measured_angle_deg"] == pytest.approx(ap["measured_angle_deg"], abs=1e-6)
        assert jp["slots"][0]["nominal_deg"] == pytest.approx(ap["slots"][0]["nominal_deg"], abs=1e-9)

    # Unnumbered: the tacho pair of probe 3 is joined, its third piece and probe 4's second
    # are blades of their own (few marks in them).
    gts, listed = shifted_from(around(2, 5, 20))
    assert all((g["blade"], g["demon"]) == (0, 1) for g in listed)
    js = cli_json("blades", rig, "--tacho", TACHO, "--probes", "2,3,4", "--gates", gts)
    assert [len(jp["slots"]) for jp in js["probes"]] == [1, 2, 2]
