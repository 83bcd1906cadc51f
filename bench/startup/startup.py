"""Where a C++ program that links OpenSSL spends its start-up: builds one small program (probe.cpp)
with several linking choices and times each, next to a bare C program and quillet's usage screen.

    /usr/bin/python3 bench/startup/startup.py [RUNS]

Each figure is the median and the fastest of RUNS starts (default 80), run in turn.
"""

import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
STATIC_SSL = ["-Wl,-Bstatic", "-lssl", "-lcrypto", "-Wl,-Bdynamic"]
XML = ["-DWITH_XML", "-I/usr/include/libxml2", "-lxml2"]
VARIANTS = {
    "C++, shared libstdc++, OpenSSL and libxml2 (PIE)": ["-lssl", "-lcrypto", *XML],
    "C++, shared libstdc++ and OpenSSL (PIE)": ["-lssl", "-lcrypto"],
    "C++, static libstdc++, shared OpenSSL (PIE)": ["-static-libstdc++", "-static-libgcc",
                                                    "-lssl", "-lcrypto"],
    "C++, static libstdc++ and OpenSSL (PIE)": ["-static-libstdc++", "-static-libgcc",
                                                *STATIC_SSL],
    "C++, static libstdc++ and OpenSSL, no PIE": ["-no-pie", "-static-libstdc++",
                                                  "-static-libgcc", *STATIC_SSL],
    "C++, fully static": ["-static", "-lssl", "-lcrypto"],
}


def measure(runs, quillet=ROOT / "build-bench" / "quillet"):
    """{program: (median seconds, fastest seconds)}, bare C first."""
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        programs = {}
        bare = tmp / "bare.c"
        bare.write_text('#include <stdio.h>\nint main(void) { fputs("usage\\n", stdout); '
                        'return 1; }\n')
        subprocess.run(["cc", "-O2", "-o", tmp / "bare", bare], check=True)
        programs["bare C"] = tmp / "bare"
        for index, (name, flags) in enumerate(VARIANTS.items()):
            out = tmp / f"probe{index}"
            # Flags that name libraries go after the source, the others before it.
            early = [f for f in flags if f.startswith(("-D", "-I"))]
            late = [f for f in flags if f not in early]
            subprocess.run(["g++", "-std=c++20", "-O2", *early, "-o", out, HERE / "probe.cpp",
                            *late], check=True, stderr=subprocess.DEVNULL)
            programs[name] = out
        if quillet.exists():
            programs["quillet (usage screen)"] = quillet
        times = {name: [] for name in programs}
        for _ in range(runs):
            for name, path in programs.items():
                start = time.perf_counter()
                subprocess.run([str(path)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                times[name].append(time.perf_counter() - start)
    return {name: (statistics.median(v), min(v)) for name, v in times.items()}


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 80
    times = measure(runs)
    base = times["bare C"][0]
    print(f"{'program':52s} {'median ms':>10s} {'min ms':>8s} {'vs bare C':>10s}")
    for name, (med, fastest) in times.items():
        print(f"{name:52s} {med * 1000:10.2f} {fastest * 1000:8.2f} {(med - base) * 1000:+10.2f}")


if __name__ == "__main__":
    main()
