#!/usr/bin/python3
"""What `cmake --install` puts under a prefix, checked with the desktop's own
validators; with --deb also the package `cpack -G DEB` makes: installed with
dpkg, run, removed.

Usage: qelvo_install_test.py <build folder> [--deb]
Exit status: 0 passed, 1 failed, 77 skipped (the package part cannot run here).
"""

import fcntl
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

INSTALLED = [
    "bin/qelvo",
    "share/qelvo/readme.Qelvo.txt",
    "share/applications/qelvo.desktop",
    "share/metainfo/org.qelvo.Qelvo.metainfo.xml",
    "share/icons/hicolor/scalable/apps/qelvo.svg",
    "share/icons/hicolor/64x64/apps/qelvo.png",
    "share/icons/hicolor/128x128/apps/qelvo.png",
]


class Failure(Exception):
    pass


def run(cmd, **kw):
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=240, **kw)
    if done.returncode != 0:
        raise Failure(f"{' '.join(cmd)}: exit {done.returncode}\n{done.stdout}{done.stderr}")
    return done.stdout


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure(f"{path} is not a PNG")
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def check_prefix(build, prefix):
    run(["cmake", "--install", build, "--prefix", prefix])
    for rel in INSTALLED:
        if not os.path.isfile(os.path.join(prefix, rel)):
            raise Failure(f"not installed: {rel}")
    for size in (64, 128):
        got = png_size(os.path.join(prefix, f"share/icons/hicolor/{size}x{size}/apps/qelvo.png"))
        if got != (size, size):
            raise Failure(f"the {size} px icon is {got}")
    run(["desktop-file-validate", os.path.join(prefix, "share/applications/qelvo.desktop")])
    run(["appstreamcli", "validate", "--no-net", os.path.join(prefix, "share/metainfo/org.qelvo.Qelvo.metainfo.xml")])
    out = run([os.path.join(prefix, "bin/qelvo"), "--version"])
    if not out.startswith("Qelvo "):
        raise Failure(f"--version printed {out!r}")
    print("ok   cmake --install")


def installed(package):
    done = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return done.returncode == 0 and "install ok installed" in done.stdout


def check_deb(build, work):
    if os.geteuid() != 0 or not shutil.which("dpkg") or not shutil.which("cpack"):
        print("SKIP: the package is installed with dpkg as root")
        return SKIP
    # Another build on this machine may be at the same step: one at a time.
    with open("/tmp/qelvo-deb-test.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return check_deb_locked(build, work)


def check_deb_locked(build, work):
    if installed("qelvo") or os.path.exists("/usr/bin/qelvo"):
        print("SKIP: a qelvo is installed on this machine already; it is left alone")
        return SKIP
    out = os.path.join(work, "deb")
    run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out])
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    if len(debs) != 1:
        raise Failure(f"cpack made {debs}")
    deb = os.path.join(out, debs[0])
    depends = run(["dpkg-deb", "-f", deb, "Depends"])
    for library in ("libqt6widgets6", "libssl3", "libsecret-1-0"):
        if library not in depends:
            raise Failure(f"Depends lacks {library}: {depends!r}")
    try:
        run(["dpkg", "-i", deb])
        if not installed("qelvo"):
            raise Failure("dpkg -i did not install qelvo")
        if not run(["/usr/bin/qelvo", "--version"]).startswith("Qelvo "):
            raise Failure("the installed qelvo does not print its version")
        for rel in INSTALLED[1:]:
            if not os.path.isfile(os.path.join("/usr", rel)):
                raise Failure(f"the package lacks /usr/{rel}")
    finally:
        if installed("qelvo"):
            run(["dpkg", "-r", "qelvo"])
    if installed("qelvo") or os.path.exists("/usr/bin/qelvo"):
        raise Failure("dpkg -r left qelvo behind")
    print("ok   package installed, run and removed")
    return 0


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 1
    build = os.path.abspath(sys.argv[1])
    deb = len(sys.argv) == 3 and sys.argv[2] == "--deb"
    work = tempfile.mkdtemp(prefix="qelvo-install-")
    try:
        check_prefix(build, os.path.join(work, "prefix"))
        return check_deb(build, work) if deb else 0
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAIL {failure}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
