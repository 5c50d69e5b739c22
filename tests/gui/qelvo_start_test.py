#!/usr/bin/python3
"""How the real binary starts: its options, and a start where no display can
be opened, as a table of command lines and environments.

Usage: qelvo_start_test.py <path to qelvo>
Exit status: 0 passed, 1 failed.
"""

import os
import subprocess
import sys

NO_DISPLAY = "qelvo: cannot open a display (DISPLAY or WAYLAND_DISPLAY is not set); it is a graphical program\n"

# name, arguments, environment changes (None removes), exit status, stdout test, stderr test
CASES = [
    ("version", ["--version"], {}, 0, lambda o: o.startswith("Qelvo ") and o.count("\n") == 1, lambda e: e == ""),
    ("help", ["--help"], {}, 0, lambda o: o.startswith("usage: qelvo") and "--version" in o, lambda e: e == ""),
    ("help without a display", ["--help"], {"DISPLAY": None, "WAYLAND_DISPLAY": None, "QT_QPA_PLATFORM": None},
     0, lambda o: o.startswith("usage: qelvo"), lambda e: e == ""),
    ("version without a display", ["--version"], {"DISPLAY": None, "WAYLAND_DISPLAY": None, "QT_QPA_PLATFORM": None},
     0, lambda o: o.startswith("Qelvo "), lambda e: e == ""),
    ("unknown option", ["--colour"], {}, 2, lambda o: o == "",
     lambda e: e.startswith('qelvo: unknown option "--colour"\nusage: qelvo')),
    ("no display", [], {"DISPLAY": None, "WAYLAND_DISPLAY": None, "QT_QPA_PLATFORM": None}, 1,
     lambda o: o == "", lambda e: e == NO_DISPLAY),
    ("a display that is not there", [], {"DISPLAY": ":93", "WAYLAND_DISPLAY": None, "QT_QPA_PLATFORM": None}, 1,
     lambda o: o == "",
     lambda e: e.startswith("qelvo: cannot open a display (") and e.endswith("; it is a graphical program\n")
     and e.count("\n") == 1),
]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 1
    binary = os.path.abspath(sys.argv[1])
    failed = 0
    for name, args, changes, status, out_ok, err_ok in CASES:
        env = dict(os.environ)
        # A settings folder of its own: a start that went too far writes nothing of the user's.
        env["XDG_CONFIG_HOME"] = "/nonexistent-qelvo-start-test"
        for key, value in changes.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        try:
            run = subprocess.run([binary] + args, env=env, capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            print(f"FAIL {name}: still running after 60 s")
            failed += 1
            continue
        problems = []
        if run.returncode != status:
            problems.append(f"exit {run.returncode}, wanted {status}")
        if not out_ok(run.stdout):
            problems.append(f"stdout {run.stdout!r}")
        if not err_ok(run.stderr):
            problems.append(f"stderr {run.stderr!r}")
        if problems:
            print(f"FAIL {name}: " + "; ".join(problems))
            failed += 1
        else:
            print(f"ok   {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
