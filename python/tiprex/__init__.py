"""Tiprex recordings from Python: open, look at the marks as numpy, edit, analyse, save.

    import tiprex
    rec = tiprex.open("run.bldx", tacho=1)
    rec.marks                    # numpy structured array (ch, marker, ticks), no copy
    rec.edit("flush", "thin:3:2")
    rec.stats(2, degrees=True)   # the dict of `tiprex-cli stats`, plus "bins"
    rec.blades(tacho=1, probes=[2, 3, 4]).per_rev   # a pandas DataFrame

Every call gives the results `tiprex-cli` gives for the same inputs (the same core).
Errors are tiprex.Error and its subclasses FileError (also an OSError, with errno and
filename, and the builtin class of its errno, e.g. FileNotFoundError), FormatError and
RefusedError, with the program's message. Long calls release the GIL; Ctrl-C stops a
stoppable command (KeyboardInterrupt) and leaves the recording as the command leaves
it when stopped. Calls that only read a recording may run in several threads at once;
a change (edit, recount, tacho_channel) while another call is in it raises RuntimeError.
"""

import operator as _operator
import os as _os

from . import _core
from ._core import Error, FileError, FormatError, RefusedError, Recording

# FileError's kinds by errno, each also its builtin (FileNotFoundError, PermissionError,
# IsADirectoryError, NotADirectoryError, FileExistsError): reachable here under those
# names, as pickle looks for them, but not exported (in this file they stand for the builtins).
for _kind in ("FileNotFoundError", "PermissionError", "IsADirectoryError", "NotADirectoryError", "FileExistsError"):
    globals()[_kind] = getattr(_core, _kind)
del _kind

__all__ = ["open", "Recording", "BladesResult", "Error", "FileError", "FormatError", "RefusedError",
           "MARK_DTYPE", "channel_code", "user_channel", "check_blades"]

MARK_DTYPE = None  # set below once numpy is imported


def _mark_dtype():
    import numpy as np
    return np.dtype([("ch", "u1"), ("marker", "u1"), ("ticks", "<u4")])


MARK_DTYPE = _mark_dtype()


def channel_code(user_channel):
    """The channel code of a user channel number (1..34 -> 0..33; 40..43 unchanged)."""
    return user_channel if user_channel >= 40 else user_channel - 1


def user_channel(code):
    """The user channel number of a channel code (0..33 -> 1..34; 40..43 unchanged)."""
    return code if code >= 40 else code + 1


def open(path, tacho=None, progress=None, mmap=True):  # noqa: A001 - the name users expect
    """Opens a recording (plain, .bldx or .bldc) as the program opens it.

    tacho: the tacho channel as a user channel number; default the automatic choice
    (answered with the first candidate, as tiprex-cli does). progress: a callable taking
    the fraction read (0..1). Raises FileError, FormatError.

    mmap: a plain file is mapped copy-on-write instead of read (as numpy.load's
    mmap_mode="c"): no copy, and writes into the marks never reach the file. As with any
    mapping, another program truncating the file in place while it is open (`cp` over
    it) ends the interpreter with SIGBUS; mmap=False reads the file into memory instead.
    Saving over the same name is safe either way (a temporary file renamed).
    """
    return _core._open(_fs(path), tacho, progress, mmap)


def _fs(path):
    """A file name as the core takes it: bytes (os.fsencode), so that a name that is not
    UTF-8 (a Windows folder copied with its cp1251 names), which Python holds as a str
    with escaped bytes, reaches the file it names. A NUL is refused as Python's own open()
    refuses it: the system would take the name up to it, another file."""
    name = _os.fsencode(path)
    if b"\0" in name:
        raise ValueError("embedded null byte")
    return name


def _steps(steps):
    """Editing steps as the core takes them: bytes, so that "gates:FILE" keeps FILE's bytes."""
    steps = [s if isinstance(s, bytes) else _os.fsencode(str(s)) for s in steps]
    if any(b"\0" in s for s in steps):  # "gates:FILE\0..." would read another file
        raise ValueError("embedded null byte")
    return steps


def _edit(self, *steps, diameter=2111.0, degrees=False, time_axis=False, progress=None):
    """Runs editing steps exactly as `tiprex-cli edit` takes them ("flush", "thin:3:2", ...).

    Every step is parsed and checked before the first runs. Returns the effect as a dict
    (marks touched, what changed, the user channels touched, the message, and "steps":
    the effect of each step). A refused or failed step raises RefusedError (or the
    command's error) and the recording stays as it was; several steps run on a copy of
    the recording, replacing it only when all have run. Ctrl-C (or an exception from
    `progress`) stops the steps: KeyboardInterrupt (or that exception), and the recording
    holds the steps done before and the stopped step as far as it went, as the window
    leaves a stopped command.
    """
    if len(steps) == 1 and isinstance(steps[0], (list, tuple)):
        steps = tuple(steps[0])
    return self._edit_steps(_steps(steps), diameter, degrees, time_axis, progress)


Recording.edit = _edit

_core_save = Recording.save


def _save(self, path, progress=None):
    _fs(path)  # a NUL refused as Python's open() refuses it (ValueError)
    return _core_save(self, path, progress)


_save.__doc__ = _core_save.__doc__
Recording.save = _save


class BladesResult:
    """The vibration of the blades: `summary` (dict, the JSON of `tiprex-cli blades`) and
    `per_rev` (one row per revolution x blade x probe, the columns of `--per-rev`: a pandas
    DataFrame when pandas is installed, else a numpy structured array)."""

    def __init__(self, summary, columns, figures):
        self.summary = summary
        self.figures = figures
        self._columns = columns
        self.per_rev = None if columns is None else _table(columns)

    # Pickled once: the table is made again from its columns (a worker's result crosses
    # the cluster without the table twice).
    def __getstate__(self):
        return {"summary": self.summary, "figures": self.figures, "columns": self._columns}

    def __setstate__(self, state):
        self.__init__(state["summary"], state["columns"], state["figures"])

    def __repr__(self):
        return "<tiprex.BladesResult: {} revolutions, {} resonances>".format(
            self.figures.get("revolutions"), self.figures.get("resonances"))


def _table(columns):
    try:
        import pandas as pd
    except ImportError:
        import numpy as np
        names = list(columns)
        out = np.empty(len(columns[names[0]]) if names else 0,
                       dtype=[(n, columns[n].dtype) for n in names])
        for n in names:
            out[n] = columns[n]
        return out
    return pd.DataFrame(columns, copy=False)


def _pair(value):
    """butter and eo as the text of the CLI's --butter and --eo: "a:b" as it is, a pair
    (a, b) written "a:b" (floats in their shortest exact form), None for the default. The
    core reads the text as the CLI does and refuses what the CLI refuses, with its message."""
    if value is None or isinstance(value, str):
        return value
    try:
        parts = list(value)
    except TypeError:  # a lone number: no pair, refused by the core
        parts = [value]
    return ":".join(repr(float(p)) if isinstance(p, float) else str(p) for p in parts)


def _blades_options(tacho, probes, blades=None, probe_angles=None, aoa=None, radius=None, zero=None,
                    detrend=None, poly_order=None, breakpoints=None, butter=None, gauss=None, tacho_repair=True,
                    gates=None, resonances=None, eo=None, median_revs=None, clock=None):
    """The keyword arguments of _core._blades and _core._check_blades, defaults filled in."""
    d = _core.BLADES_DEFAULTS

    def pick(value, name):
        return d[name] if value is None else value

    # Channel and revolution numbers are whole: 2.9 is refused (TypeError, as stats(2.5)
    # is), not cut to 2; numpy integers are taken.
    whole = _operator.index
    return dict(
        tacho=whole(tacho), probes=[whole(p) for p in probes], blades=pick(blades, "blades"),
        probe_angles=[float(a) for a in ([] if probe_angles is None else probe_angles)], aoa=pick(aoa, "aoa"), radius=pick(radius, "radius"),
        zero=pick(zero, "zero"), detrend=pick(detrend, "detrend"), poly_order=pick(poly_order, "poly_order"),
        breakpoints=[whole(b) for b in ([] if breakpoints is None else breakpoints)], butter=_pair(butter),
        gauss_sigma=pick(gauss, "gauss_sigma"), tacho_repair=bool(pick(tacho_repair, "tacho_repair")),
        gates=_fs(gates) if gates else b"", resonances=bool(pick(resonances, "resonances")),
        eo=_pair(eo), median_revs=pick(median_revs, "median_revs"), clock=None if clock is None else whole(clock))


def _blades(self, tacho, probes, blades=None, probe_angles=None, aoa=None, radius=None, zero=None,
            detrend=None, poly_order=None, breakpoints=None, butter=None, gauss=None, tacho_repair=True,
            gates=None, resonances=None, eo=None, median_revs=None, clock=None, per_rev_csv=None, progress=None,
            table=True):
    """The blade vibration chain on this recording (as it is now, edits included) with the
    options of `tiprex-cli blades`: tacho and probes as user channels, probe_angles in
    degrees, aoa "linear"|"accel", radius mm, zero "mean"|"median", detrend
    "none"|"poly"|"segments", poly_order, breakpoints (revolutions), butter (ORDER, WN) or
    "ORDER:WN", gauss (sigma in revolutions), tacho_repair=False for --no-tacho-repair,
    gates (a .gts file), resonances, eo (MIN, MAX) or "MIN:MAX", median_revs (the odd width
    of the running median the resonance peaks must stand out of), clock (40 or 80: the
    counter rate in MHz of a recording whose passport names no board; a passport's board
    wins). None keeps the CLI's default; butter and eo text the CLI refuses is refused (RefusedError, its message).
    per_rev_csv: also write the per-revolution table as `--per-rev` does: a name ending in
    .csv the CSV text, one ending in .npy the NumPy structured array; any other name is
    refused (RefusedError) before any work. progress: a callable taking the fraction done
    (0..1); an exception it raises ends the call with that exception, and per_rev_csv is
    then neither written nor replaced. table=False: no per_rev table (None), for a caller
    that wants the summary only: the table is several times the recording on a long run.
    Returns a BladesResult."""
    options = _blades_options(tacho, probes, blades=blades, probe_angles=probe_angles, aoa=aoa, radius=radius,
                              zero=zero, detrend=detrend, poly_order=poly_order, breakpoints=breakpoints,
                              butter=butter, gauss=gauss, tacho_repair=tacho_repair, gates=gates,
                              resonances=resonances, eo=eo, median_revs=median_revs, clock=clock)
    summary, columns, figures = self._blades(per_rev=_fs(per_rev_csv) if per_rev_csv else b"",
                                             progress=progress, table=bool(table), **options)
    return BladesResult(summary, columns, figures)


def check_blades(tacho, probes, **options):
    """Refuses the options of Recording.blades that no recording can take (RefusedError
    with the message of `tiprex-cli blades`): the checks the chain makes before any work,
    and the gate file read (FileError when it cannot be). What depends on the recording
    (marks on the channels) is not looked at."""
    _core._check_blades(**_blades_options(tacho, probes, **options))


Recording.blades = _blades
