"""Shared fixtures: tiprex-cli to compare with, the measured recordings, and simulated
recordings made once per session."""

import json
import os
import shutil
import subprocess
import sys

import pytest

CLI = os.environ.get("TIPREX_CLI", "tiprex-cli")
DATA = os.environ.get("TIPREX_TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "data"))


def run_cli(*args, check=True):
    """tiprex-cli with `args`; returns the completed process (stdout, stderr as text)."""
    p = subprocess.run([CLI, *map(str, args)], capture_output=True, text=True, timeout=300)
    if check and p.returncode != 0:
        raise AssertionError("tiprex-cli {} failed ({}): {}".format(" ".join(map(str, args)), p.returncode, p.stderr))
    return p


def cli_json(*args):
    return json.loads(run_cli(*args).stdout)


def cli_error(*args):
    """The message tiprex-cli prints for a failed command (without its "tiprex-cli: ")."""
    p = run_cli(*args, check=False)
    assert p.returncode != 0, "tiprex-cli {} should have failed".format(" ".join(map(str, args)))
    lines = p.stderr.strip().splitlines()
    # The option parser's refusals end with a hint that is not the message.
    if len(lines) > 1 and lines[-1] == "Run with --help for more information.":
        lines.pop()
    line = lines[-1]
    prefix = "tiprex-cli: "
    return line[len(prefix):] if line.startswith(prefix) else line


def data(name):
    return os.path.join(DATA, name)


@pytest.fixture(scope="session")
def simulated(tmp_path_factory):
    """Simulated recordings: name -> path. 'sim' with tacho faults and inversions (plain
    and compressed), 'big' with enough marks for several progress reports."""
    folder = tmp_path_factory.mktemp("simulated")
    made = {}
    recipes = {
        "sim.bld": ["--seed", "3", "--blades", "12", "--sensors", "3", "--revolutions", "400",
                    "--extra-tacho", "0.01", "--double-tacho", "0.01", "--inversions", "0.001"],
        "sim.bldx": ["--seed", "3", "--blades", "12", "--sensors", "3", "--revolutions", "400",
                     "--extra-tacho", "0.01", "--double-tacho", "0.01", "--inversions", "0.001"],
        "nopass.bld": ["--seed", "5", "--blades", "7", "--sensors", "2", "--revolutions", "300", "--no-passport"],
        "big.bld": ["--seed", "9", "--blades", "40", "--sensors", "4", "--revolutions", "2000"],
    }
    for name, args in recipes.items():
        run_cli("simulate", "-o", folder / name, *args)
        made[name] = str(folder / name)
    return made


def pytest_report_header(config):
    return "tiprex-cli: {}; python {}".format(shutil.which(CLI) or CLI, sys.version.split()[0])
