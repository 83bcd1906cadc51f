"""Shows how one sender uses the network and memory during one send, for finding where time goes.

    /usr/bin/python3 bench/trace.py TOOL [small|ATTACHMENT_MB] [RTT_MS]

Runs the send under strace (through bench_delay_proxy when RTT_MS > 0) and prints, per socket
write, its time, size and the gap since the previous one, so the flights can be read off; it also
prints socket options set, the sizes of reads of the attachment and the largest memory mapping.
Needs bench/run to have run once (for the built tools, the certificates and the peers).
"""

import collections
import re
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else "quillet"
    what = sys.argv[2] if len(sys.argv) > 2 else "small"
    rtt_ms = float(sys.argv[3]) if len(sys.argv) > 3 else (50.0 if what == "small" else 0.0)
    bench.WORK.mkdir(parents=True, exist_ok=True)
    certs = bench.make_certificates(bench.WORK / "certs")
    sink = bench.Sink(certs, "trace")
    proxy = None
    port = sink.port
    if rtt_ms > 0:
        delay = bench.WORK / "trace-delay-us"
        delay.write_text(str(int(rtt_ms * 500)))
        proxy = bench.Daemon([bench.TOOLS_DIR / "bench_delay_proxy", "--to", sink.port,
                              "--delay-file", delay])
        port = proxy.port
    attachment = None if what == "small" else bench.attachment_file(int(what))
    message = bench.ready_message(bench.WORK / "trace.eml", bench.RECIPIENTS[:1], attachment)
    scratch = bench.WORK / "scratch" / tool
    scratch.mkdir(parents=True, exist_ok=True)
    job = bench.Job(port, bench.RECIPIENTS[:1], attachment=attachment, message=message)
    argv, stdin_path = bench.command(tool, job, certs, scratch)
    with tempfile.NamedTemporaryFile(suffix=".strace") as out:
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        subprocess.run(["strace", "-f", "-tt", "-s", "0", "-o", out.name,
                        "-e", "trace=network,read,write,writev,sendmsg,mmap,munmap,brk,openat,"
                        "close,poll,ppoll,epoll_wait,select,pselect6"] + argv,
                       stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       cwd=scratch, env=bench.sender_env(scratch, certs))
        lines = Path(out.name).read_text().splitlines()
    record = sink.next_record(timeout=3)
    if proxy:
        proxy.stop()
    sink.stop()
    summarise(lines, attachment)
    print("server:", record)


def seconds(stamp):
    h, m, s = stamp.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


def summarise(lines, attachment):
    sockets, files = set(), set()
    previous = None
    print("socket writes (time, gap ms, syscall, bytes):")
    writes = collections.Counter()
    reads = collections.Counter()
    biggest_map = 0
    for line in lines:
        match = re.match(r"(\d+)\s+(\S+)\s+(\w+)\((.*)", line)
        if not match:
            continue
        _, stamp, call, rest = match.groups()
        result = line.rsplit("=", 1)[-1].strip().split(" ")[0]
        fd = rest.split(",", 1)[0]
        if call == "socket" and result.isdigit():
            sockets.add(result)
        elif call == "connect":
            print(f"  {stamp} connect {rest[:80]}")
        elif call == "setsockopt":
            print(f"  {stamp} setsockopt {rest[:80]}")
        elif call == "openat" and attachment and attachment.name in rest and result.isdigit():
            files.add(result)
        elif call in ("write", "writev", "sendto", "sendmsg") and fd in sockets:
            now = seconds(stamp)
            gap = "" if previous is None else f"{(now - previous) * 1000:8.1f}"
            previous = now
            writes[result] += 1
            if not attachment:
                print(f"  {stamp} {gap:>8} {call} {result}")
        elif call in ("read", "recvfrom") and fd in files:
            reads[result] += 1
        elif call == "mmap" and result.startswith("0x"):
            size = int(rest.split(",")[1].strip())
            biggest_map = max(biggest_map, size)
    if attachment:
        print("  sizes of socket writes (bytes: count):", dict(writes.most_common(8)))
        print("  sizes of attachment reads (bytes: count):", dict(reads.most_common(8)))
    print(f"largest mmap: {biggest_map / 1048576:.1f} MiB")


if __name__ == "__main__":
    main()
