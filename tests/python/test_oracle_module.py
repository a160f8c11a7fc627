"""The vibration chain as a Python user meets it, checked against tiprex-cli as the
reference of numbers: `Recording.blades` with every option on a faulty 12-blade, 4-probe
rotor (double and extra tacho pulses, missing and spurious probe marks, dating inversions,
a counter wrap), after edits of the recording, its progress reports and stopping, its
refusals, and a campaign whose blades step runs on edited recordings.

Both sides run the same core, so the numbers must be the same bit for bit: the summary
equals the CLI's JSON as parsed, every per-revolution column equals the CLI's .npy column
exactly (NaN gaps in the same places), and the per-revolution CSV the module writes is the
CLI's file byte for byte. No tolerance is used anywhere."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest

import tiprex
from conftest import cli_error, data, run_cli
from test_module import blades_cli_args

PROBES = [2, 3, 4, 5]


@pytest.fixture(scope="module")
def rotor(tmp_path_factory):
    """The faulty rotor, its blades' slots as the CLI allocates them automatically, and a
    gate file built from those slots with the blade numbers reversed (so that allocating by
    the gates gives other blade numbers than the automatic allocation)."""
    folder = tmp_path_factory.mktemp("oracle-module")
    path = folder / "rotor.bld"
    run_cli("simulate", "-o", path, "--seed", 11, "--blades", 12, "--sensors", 4, "--revolutions", 600,
            "--rpm-start", 3000, "--rpm-end", 6000, "--engine-order", 7, "--extra-tacho", 0.01,
            "--double-tacho", 0.01, "--missing", 0.01, "--spurious", 0.003, "--inversions", 0.001,
            "--start-ticks", 4290000000)
    auto = json.loads(run_cli("blades", path, "--tacho", 1, "--probes", ",".join(map(str, PROBES)),
                              "--blades", 12).stdout)
    # The recording has the faults the table below is meant to meet.
    assert auto["counter_wraps"] == 1 and auto["backward_steps"] > 0 and auto["tacho"]["double_removed"] > 0
    assert all(s["missing"] > 0 or s["doubles"] > 0 for p in auto["probes"] for s in p["slots"][:1])
    gates = []
    for p in auto["probes"]:
        for s, slot in enumerate(p["slots"]):
            blade = 12 - (s + p["blade_offset"]) % 12  # automatic blade b becomes gate blade 13 - b
            left = max(0.0, (slot["nominal_deg"] - 4) / 360)
            right = min(0.999, (slot["nominal_deg"] + 4) / 360)
            gates.append("{}:1:1:{:.6f}:{:.6f}:{}:0:0".format(p["channel"], left, right, blade))
    gts = folder / "rotor.gts"
    run_cli("gates", "write", gts, *gates)
    angles = [round(p["measured_angle_deg"], 1) for p in auto["probes"]]
    return {"path": str(path), "gts": str(gts), "angles": angles, "auto": auto}


def cli_args(tacho, probes, options):
    """`tiprex-cli blades` arguments for the module's keyword arguments, pairs as A:B."""
    return blades_cli_args(tacho, probes, {k: "{}:{}".format(*v) if k in ("butter", "eo") and not isinstance(v, str)
                                           else v for k, v in options.items()})


def assert_same_as_cli(result, cli_path, tacho, probes, options, folder, py_csv):
    """The module's result equals the CLI's run on `cli_path`: JSON, .npy columns, CSV bytes."""
    args = cli_args(tacho, probes, options)
    cli = json.loads(run_cli("blades", cli_path, *args, "--per-rev", folder / "cli.npy").stdout)
    run_cli("blades", cli_path, *args, "--per-rev", folder / "cli.csv")
    assert result.summary == cli
    table = np.load(folder / "cli.npy")
    assert list(result.per_rev.columns) == list(table.dtype.names)
    assert len(result.per_rev) == len(table) > 0
    for column in table.dtype.names:
        mine = result.per_rev[column].to_numpy()
        assert mine.dtype == table[column].dtype, column
        np.testing.assert_array_equal(mine, table[column], err_msg=column)
    assert open(py_csv, "rb").read() == (folder / "cli.csv").read_bytes()
    return cli


# Options by their Python names; a value "ANGLES"/"GATES" is the rotor fixture's.
# Each row turns on what the others leave at their defaults, pairs in both spellings.
OPTIONS = [
    ("defaults", PROBES, {}),
    ("blades, resonances, EO tuple", PROBES, {"blades": 12, "resonances": True, "eo": (2, 12)}),
    ("angles, linear, median, poly, butter tuple, gauss", PROBES,
     {"probe_angles": "ANGLES", "aoa": "linear", "zero": "median", "detrend": "poly", "poly_order": 4,
      "butter": (4, 0.15), "gauss": 3.5}),
    ("segments, no repair, radius, butter text", PROBES,
     {"detrend": "segments", "breakpoints": [150, 400], "tacho_repair": False, "radius": 250.5,
      "butter": "1:0.6", "eo": "3:9", "resonances": True}),
    ("gates", PROBES, {"gates": "GATES", "resonances": True}),
    ("another reference, two probes", [5, 3], {"blades": 12, "gauss": 1}),
]


@pytest.mark.parametrize("probes,options", [o[1:] for o in OPTIONS], ids=[o[0] for o in OPTIONS])
def test_every_option_gives_the_cli_s_numbers(probes, options, rotor, tmp_path):
    options = {k: rotor["angles"][:len(probes)] if v == "ANGLES" else rotor["gts"] if v == "GATES" else v
               for k, v in options.items()}
    rec = tiprex.open(rotor["path"], tacho=1)
    b = rec.blades(1, probes, per_rev_csv=tmp_path / "py.csv", **options)
    cli = assert_same_as_cli(b, rotor["path"], 1, probes, options, tmp_path, tmp_path / "py.csv")
    assert b.figures["revolutions"] == cli["revolutions"]
    found = [r for blade in cli["blades"] for r in blade["resonances"]]
    assert b.figures["resonances"] == len(found)
    if options.get("gates"):
        # The gates' numbering, not the automatic one: automatic blade b is gate blade 13 - b,
        # with its zero angles (the same marks but for spurious ones the narrower gates leave out).
        for auto in rotor["auto"]["blades"]:
            gated = cli["blades"][12 - auto["blade"]]
            assert gated["blade"] == 13 - auto["blade"]
            np.testing.assert_allclose(gated["zero_rad"], auto["zero_rad"], atol=1e-3)


@pytest.mark.parametrize("allocation", ["automatic", "gates"])
def test_each_slot_names_the_blade_whose_zero_angle_it_holds(allocation, rotor):
    """Each slot says which blade it is (`blade`, and where one offset says it for every
    slot, `blade_offset`: slot s is blade (s + offset) mod B + 1; a gate list numbering its
    blades out of angle order has none, null): that blade's zero angle on the probe is the
    slot's nominal angle (the same marks; the tolerance, 1e-3 rad, covers the spurious marks
    one allocation keeps and the other not). The window's allocation table shows the same
    numbers."""
    args = ["--gates", rotor["gts"]] if allocation == "gates" else ["--blades", 12]
    cli = json.loads(run_cli("blades", rotor["path"], "--tacho", 1, "--probes", ",".join(map(str, PROBES)),
                             *args).stdout)
    blades = len(cli["blades"])
    for p, probe in enumerate(cli["probes"]):
        for s, slot in enumerate(probe["slots"]):
            if probe["blade_offset"] is not None:
                assert slot["blade"] == (s + probe["blade_offset"]) % blades + 1
            blade = cli["blades"][slot["blade"] - 1]
            assert blade["blade"] == slot["blade"]
            difference = np.angle(np.exp(1j * (blade["zero_rad"][p] - np.radians(slot["nominal_deg"]))))
            assert abs(difference) < 1e-3, (probe["channel"], s, blade["blade"])


@pytest.mark.parametrize("opened_with", [None, 3])
def test_the_call_s_tacho_counts_not_the_one_the_recording_was_opened_with(opened_with, rotor, tmp_path):
    """The tacho channel of the call is the chain's, whatever tacho channel the recording
    was opened with (the automatic choice, or a probe channel)."""
    rec = tiprex.open(rotor["path"], tacho=opened_with)
    b = rec.blades(1, PROBES[1:], resonances=True, per_rev_csv=tmp_path / "py.csv")
    assert_same_as_cli(b, rotor["path"], 1, PROBES[1:], {"resonances": True}, tmp_path, tmp_path / "py.csv")


def test_an_edited_recording_is_analysed_as_saved(rotor, tmp_path):
    """The chain runs on the recording as it is now: after edits in memory, the numbers of
    the CLI on the saved recording."""
    rec = tiprex.open(rotor["path"], tacho=1)
    before = rec.blades(1, PROBES, blades=12).summary
    rec.edit("rearrange", "tacho1", "truncate:100:450")
    saved = tmp_path / "edited.bld"
    rec.save(saved)
    options = {"blades": 12, "resonances": True, "detrend": "poly", "poly_order": 3}
    b = rec.blades(1, PROBES, per_rev_csv=tmp_path / "py.csv", **options)
    assert b.summary["revolutions"] < before["revolutions"]
    assert b.summary["backward_steps"] == 0  # the inversions were repaired
    assert_same_as_cli(b, saved, 1, PROBES, options, tmp_path, tmp_path / "py.csv")


def stop_from(threshold):
    """A progress callback raising once the fraction reaches `threshold`."""
    def progress(fraction):
        if fraction >= threshold:
            raise RuntimeError("stopped at {}".format(fraction))
    return progress


def test_progress_rises_to_one_and_a_raising_callback_writes_nothing(rotor, tmp_path):
    rec = tiprex.open(rotor["path"], tacho=1)
    fractions = []
    first = rec.blades(1, PROBES, resonances=True, progress=fractions.append)
    assert fractions and all(0 <= f <= 1 for f in fractions)
    assert fractions == sorted(fractions) and fractions[-1] == 1.0

    # Stopped at the first report and one part-way (the last one: the expected failure
    # below): the exception comes through and the per-revolution table is neither written
    # nor, when it was there before, replaced. (Stops by the fraction reached: the number of
    # reports varies from run to run, the workers reporting as they go.)
    old = tmp_path / "old.csv"
    old.write_bytes(b"the previous table\n")
    for threshold in (0.0, 0.8):
        for target in (tmp_path / "new.csv", old):
            with pytest.raises(RuntimeError, match="stopped at"):
                rec.blades(1, PROBES, resonances=True, per_rev_csv=target, progress=stop_from(threshold))
        assert not (tmp_path / "new.csv").exists(), threshold
        assert old.read_bytes() == b"the previous table\n", threshold
        assert sorted(os.listdir(tmp_path)) == ["old.csv"], threshold  # no temporary file left either
    # The recording is as it was: the first run's numbers.
    assert rec.blades(1, PROBES, resonances=True).summary == first.summary


@pytest.mark.parametrize("resonances", [True, False])
def test_a_callback_raising_at_the_last_report_is_never_lost(resonances, rotor, tmp_path):
    """The chain makes its last report, 1.0, once its workers are joined, after its last
    look for a stop (often; how often depends on which worker ends last): an exception the
    callback raises there still ends the call, and the table is neither written nor replaced."""
    rec = tiprex.open(rotor["path"], tacho=1)
    old = tmp_path / "old.csv"
    old.write_bytes(b"the previous table\n")
    for _ in range(3):
        for target in (tmp_path / "new.csv", old):
            with pytest.raises(RuntimeError, match="stopped at 1.0"):
                rec.blades(1, PROBES, resonances=resonances, per_rev_csv=target, progress=stop_from(1.0))
    assert sorted(os.listdir(tmp_path)) == ["old.csv"]
    assert old.read_bytes() == b"the previous table\n"


# Every other call taking a progress callback, on the rotor: (name, call(rec, progress, folder)).
# Each makes the same number of reports on every run.
PROGRESS_CALLS = [
    ("open", lambda rec, progress, folder: tiprex.open(rec.file, tacho=1, progress=progress)),
    ("open without mapping", lambda rec, progress, folder: tiprex.open(rec.file, tacho=1, progress=progress,
                                                                       mmap=False)),
    ("open compressed", lambda rec, progress, folder: tiprex.open(folder / "saved.bldx", tacho=1, progress=progress)),
    ("save compressed", lambda rec, progress, folder: rec.save(folder / "out.bldx", progress=progress)),
    ("stats", lambda rec, progress, folder: rec.stats(2, progress=progress)),
    ("gates_shifts", lambda rec, progress, folder: rec.gates_shifts(1, progress=progress)),
    ("edit, one step", lambda rec, progress, folder: rec.edit("rearrange", progress=progress)),
    ("edit, two steps", lambda rec, progress, folder: rec.edit("rearrange", "thin:3:2", progress=progress)),
]


@pytest.mark.parametrize("call", [c[1] for c in PROGRESS_CALLS], ids=[c[0] for c in PROGRESS_CALLS])
def test_a_callback_raising_at_the_last_report_ends_every_call(call, rotor, tmp_path):
    """Counted on a first run, the last report raises on a second: the call ends with that
    exception (stats, the shift table and the edits make their last report after their
    last look for a stop; the opens and the save look once more), and a save writes and
    replaces nothing."""
    tiprex.open(rotor["path"], tacho=1).save(tmp_path / "saved.bldx")
    reports = []
    call(tiprex.open(rotor["path"], tacho=1), reports.append, tmp_path)
    assert reports
    last = len(reports)

    seen = []

    def progress(fraction):
        seen.append(fraction)
        if len(seen) == last:
            raise RuntimeError("stopped at report {}".format(last))

    (tmp_path / "out.bldx").write_bytes(b"the previous file")
    with pytest.raises(RuntimeError, match="stopped at report"):
        call(tiprex.open(rotor["path"], tacho=1), progress, tmp_path)
    assert (tmp_path / "out.bldx").read_bytes() == b"the previous file"
    assert sorted(os.listdir(tmp_path)) == ["out.bldx", "saved.bldx"]  # no temporary file left


# (recording: "rig"|"rotor", tacho, probes, options, the exception class)
REFUSED = [
    ("rig", 1, [2, 3, 4], {"blades": 5}, tiprex.RefusedError),             # more slots than marks allow
    ("rig", 1, [2, 9], {}, tiprex.RefusedError),                           # a channel without marks
    ("rig", 5, [2, 3], {}, tiprex.RefusedError),                           # a tacho without marks
    ("rig", 1, [2, 3, 4], {"detrend": "segments"}, tiprex.RefusedError),   # segments without breakpoints
    ("rig", 1, [2, 3, 4], {"detrend": "segments", "breakpoints": [500, 300]}, tiprex.RefusedError),
    ("rig", 1, [2, 3, 4], {"probe_angles": [5, 10, 20]}, tiprex.RefusedError),
    ("rig", 1, [2, 3, 4], {"butter": (2, 1.0)}, tiprex.RefusedError),
    ("rig", 1, [2, 3, 4], {"eo": "9:3"}, tiprex.RefusedError),
    ("rig", 1, [2, 3, 4], {"radius": 0}, tiprex.RefusedError),
    ("rig", 1, [2, 3, 4], {"gauss": -0.5}, tiprex.RefusedError),
    ("rig", 1, [2, 3, 4], {"poly_order": 31}, tiprex.RefusedError),
    ("rig", 1, [2, 2], {}, tiprex.RefusedError),                           # a probe twice
    ("rig", 1, [2, 3, 4], {"gates": "NOWHERE"}, tiprex.FileError),
    ("rig", 1, [2, 3, 4], {"gates": "RIG"}, tiprex.Error),                 # not a gate file
]


@pytest.mark.parametrize("name,tacho,probes,options,error", REFUSED)
def test_refusals_are_the_cli_s_and_write_nothing(name, tacho, probes, options, error, rotor, tmp_path):
    path = data("ch6_3probes.bld") if name == "rig" else rotor["path"]
    options = {k: (rotor["gts"] if v == "GATES" else str(tmp_path / "none.gts") if v == "NOWHERE"
                   else data("ch6_3probes.bld") if v == "RIG" else v) for k, v in options.items()}
    rec = tiprex.open(path, tacho=1)
    with pytest.raises(error) as e:
        rec.blades(tacho, probes, per_rev_csv=tmp_path / "py.csv", **options)
    assert str(e.value) == cli_error("blades", path, *cli_args(tacho, probes, options),
                                     "--per-rev", tmp_path / "cli.csv")
    assert os.listdir(tmp_path) == []


def test_a_campaign_blades_step_is_the_cli_s_on_the_saved_recordings(tmp_path):
    """Two recordings through a local cluster: edit, save, blades with resonances and the
    per-revolution table. Each NAME.json's blades summary is the CLI's JSON on the saved
    recording, each NAME.blades.csv the CLI's table byte for byte."""
    inputs = []
    for seed in (31, 32):
        path = tmp_path / "in{}.bld".format(seed)
        run_cli("simulate", "-o", path, "--seed", seed, "--blades", 6, "--sensors", 3, "--revolutions", 500,
                "--double-tacho", 0.02, "--inversions", 0.002)
        inputs.append(str(path))
    options = {"tacho": 1, "probes": [2, 3, 4], "blades": 6, "resonances": True, "eo": [2, 10], "gauss": 2}
    pipeline = {"tacho": 1, "edit": ["rearrange", "truncate:20:480"], "save": ".bld",
                "blades": dict(options, per_rev=True)}
    pipe = tmp_path / "pipe.json"
    pipe.write_text(json.dumps(pipeline), encoding="utf-8")
    out = tmp_path / "out"
    p = subprocess.run([sys.executable, "-m", "tiprex.campaign", "--pipeline", str(pipe), "--out", str(out),
                        "--workers", "2", *inputs], capture_output=True, text=True, timeout=240)
    assert p.returncode == 0, p.stderr
    for path in inputs:
        stem = os.path.splitext(os.path.basename(path))[0]
        with open(out / (stem + ".json"), encoding="utf-8") as f:
            result = json.load(f)
        saved = out / (stem + ".bld")
        args = cli_args(1, [2, 3, 4], {k: v for k, v in options.items() if k not in ("tacho", "probes")})
        cli = json.loads(run_cli("blades", saved, *args, "--per-rev", tmp_path / "cli.csv").stdout)
        assert result["status"] == "ok" and result["blades"] == cli
        assert cli["backward_steps"] == 0 and cli["tacho"]["double_removed"] > 0
        assert (out / (stem + ".blades.csv")).read_bytes() == (tmp_path / "cli.csv").read_bytes()


@pytest.mark.parametrize("options", [
    {"butter": "0:0.3"}, {"probes": [1, 2]}, {"aoa": "bogus"}, {"zero": "mode"}, {"detrend": "linear"},
    {"eo": [9, 3]}, {"detrend": "segments"}, {"probe_angles": [0, 10]}, {"blades": 0}, {"radius": -1},
    {"butter": "10:0.99"}, {"eo": [1, 501]}, {"clock": 50}, {"blades": 3, "gates": "rotor.gts"},
], ids=["butter order 0", "probe is the tacho", "unknown aoa", "unknown zero", "unknown detrend", "EO range reversed",
        "segments without breakpoints", "angles not matching the probes", "no blades", "negative radius",
        "unstable Butterworth", "EO above 500", "clock neither 40 nor 80", "blades beside gates"])
def test_blades_options_no_recording_can_take_are_refused_before_any_work(options, tmp_path):
    """Refused by check_pipeline with the CLI's message (the campaign then starts no task),
    and by Recording.blades with the same message as RefusedError."""
    from tiprex.pipeline import PipelineError, check_pipeline
    blades = dict({"tacho": 1, "probes": [2, 3, 4]}, **options)
    path = data("ch6_3probes.bld")
    message = cli_error("blades", path, *cli_args(1, blades["probes"], {k: v for k, v in options.items()
                                                                           if k != "probes"}))
    with pytest.raises(PipelineError) as e:
        check_pipeline({"tacho": 1, "blades": dict(blades, per_rev=True)})
    assert str(e.value) == "blades: " + message
    with pytest.raises(tiprex.RefusedError) as e:
        tiprex.open(path, tacho=1).blades(per_rev_csv=tmp_path / "py.csv", **blades)
    assert str(e.value) == message
    assert os.listdir(tmp_path) == []


def test_a_campaign_with_refused_blades_options_starts_no_task(tmp_path):
    pipe = tmp_path / "pipe.json"
    pipe.write_text(json.dumps({"blades": {"tacho": 1, "probes": [2, 3], "butter": "0:0.3"}}), encoding="utf-8")
    p = subprocess.run([sys.executable, "-m", "tiprex.campaign", "--pipeline", str(pipe), "--out", str(tmp_path / "out"),
                        data("ch6_3probes.bld")], capture_output=True, text=True, timeout=120)
    assert p.returncode == 2
    assert p.stderr.strip().endswith("blades: порядок фильтра Баттерворта 0 вне диапазона 1..10")
    assert not (tmp_path / "out").exists()
