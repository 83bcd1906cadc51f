"""Measures quillet and four other command-line senders on the same messages and writes RESULTS.md.

Run through bench/run, which installs and builds what this needs. Everything listens on 127.0.0.1;
bench/run puts the whole run in a network namespace of its own when it can, so port 465 (implicit
TLS) and the other ports are ours alone.

Settings (environment):
  BENCH_B1_REPS     runs per tool, mode and delay in B1 (default 5)
  BENCH_B2_REPS     runs per tool and trust configuration in B2's small send (default 25);
                    each tool and configuration also runs once under callgrind (instructions)
  BENCH_B2_TRUSTS   B2's trust configurations (default one-file,system-like)
  BENCH_USAGE_REPS  runs of the usage screen and of the bare C program (default 40)
  BENCH_B3_REPS     runs per tool and size in B3, and of the floor program (default 3)
  BENCH_RTT_MS      the smaller added round-trip time of B1; the larger is twice it (default 50)
  BENCH_SIZES_MB    attachment sizes of B3 (default 1,10,100)
  BENCH_VERIFY_MB   size at which every tool's delivered attachment is checked (default 10);
                    quillet's is also checked at the largest size
  BENCH_TOOLS       the tools to measure (default quillet,mail_probe,curl,msmtp,swaks,s-nail;
                    mail_probe is quillet's SMTP layer alone, handed a ready message like msmtp)
  BENCH_RCPT_COUNTS the recipient counts of B5 (default 1,100,1001,5000)
  BENCH_RCPT_LIMIT  the sink's recipients per transaction in B5 (default 1000, Postfix's default)
  BENCH_B5_REPS     runs per count and delay in B5 (default 3)
  BENCH_OUTBOX_REPS runs of each kind of the small send in the outbox part (default: B2's count)
  BENCH_OUTBOX_WAITING  messages waiting in the outbox for one `quillet -outbox send` (default 100)
  BENCH_PARTS       the parts to run (default limit,b2,usage,startup,sendstart,oauth,b1,b3,verify,
                    rcpt_limit,mailapi,outbox); RESULTS.md is written only by a run of every
                    part, otherwise bench/work/results-partial.json
  BENCH_BASELINE_QUILLET  a quillet built from the commit before token sign-in and before the HTML
                    parser was loaded on demand (bench/run builds it): B4 measures its password
                    send beside this one's, and the send start-up part its start-up
  QUILLET           the quillet binary (default build-bench/quillet)
  BENCH_TOOLS_DIR   where bench_smtp_sink, bench_delay_proxy and bench_limit are
"""

import email
import email.policy
import hashlib
import json
import os
import platform
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
WORK = BENCH / "work"
USER, PASSWORD = "benchuser", "benchpass"
SENDER = "sender@example.com"
RECIPIENTS = [f"{c}@example.com" for c in "abcde"]
SUBJECT = "Bench message"
BODY = "Hello from the benchmark.\nSecond line of the body.\n"
SUCCESS_LINE = "Mail sent successfully with return code 0"


def env_int(name, default):
    return int(os.environ.get(name, default))


B1_REPS = env_int("BENCH_B1_REPS", 5)
B2_REPS = env_int("BENCH_B2_REPS", 25)
USAGE_REPS = env_int("BENCH_USAGE_REPS", 40)
B3_REPS = env_int("BENCH_B3_REPS", 3)
RTT_MS = float(os.environ.get("BENCH_RTT_MS", "50"))
SIZES_MB = [int(s) for s in os.environ.get("BENCH_SIZES_MB", "1,10,100").split(",")]
VERIFY_MB = env_int("BENCH_VERIFY_MB", 10)
RCPT_COUNTS = [int(c) for c in os.environ.get("BENCH_RCPT_COUNTS", "1,100,1001,5000").split(",")]
RCPT_LIMIT = env_int("BENCH_RCPT_LIMIT", 1000)
B5_REPS = env_int("BENCH_B5_REPS", 3)
OUTBOX_REPS = env_int("BENCH_OUTBOX_REPS", B2_REPS)
OUTBOX_WAITING = env_int("BENCH_OUTBOX_WAITING", 100)
ALL_TOOLS = ["quillet", "mail_probe", "curl", "msmtp", "swaks", "s-nail"]
TOOLS = [t for t in os.environ.get("BENCH_TOOLS", ",".join(ALL_TOOLS)).split(",") if t]
QUILLET = Path(os.environ.get("QUILLET", ROOT / "build-bench" / "quillet")).resolve()
MAIL_PROBE = QUILLET.parent / "mail_probe"
TOOLS_DIR = Path(os.environ.get("BENCH_TOOLS_DIR", ROOT / "build-bench" / "tools"))
B2_TRUSTS = [t for t in os.environ.get("BENCH_B2_TRUSTS", "one-file,system-like").split(",") if t]
# The senders measured in the system-like trust configuration: those with a system store of
# their own to find (s-nail and swaks are left to the one-file rows).
SYSTEM_LIKE_TOOLS = ["quillet", "mail_probe", "curl", "msmtp"]
BASELINE = Path(os.environ.get("BENCH_BASELINE_QUILLET", "/nonexistent"))


def log(*parts):
    print(time.strftime("%H:%M:%S"), *parts, flush=True)


# ---------------------------------------------------------------- servers and certificates


def make_certificates(directory):
    """A CA of our own and a server certificate for 127.0.0.1 and localhost signed by it."""
    directory.mkdir(parents=True, exist_ok=True)
    ca_key, ca, key, csr, cert = (directory / n for n in
                                  ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
    if cert.exists():
        return ca, cert, key
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run_quiet(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "365",
               "-subj", "/CN=quillet bench CA"])
    run_quiet(["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=localhost"])
    ext = directory / "server.ext"
    # s-nail matches a host given as an address against DNS names only, hence DNS:127.0.0.1.
    ext.write_text("subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1\n"
                   "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run_quiet(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
               "-CAcreateserial", "-out", cert, "-days", "365", "-extfile", ext])
    return ca, cert, key


def make_system_store(certs):
    """A trust store built like Debian's: every CA of the system's bundle plus the bench's CA, as a
    bundle file and as a hashed directory (what update-ca-certificates keeps in /etc/ssl/certs).
    Returns (bundle, directory)."""
    base = certs[0].parent / "system"
    bundle, directory = base / "ca-certificates.crt", base / "certs"
    if bundle.exists():
        return bundle, directory
    shutil.rmtree(base, ignore_errors=True)
    directory.mkdir(parents=True)
    system = Path("/etc/ssl/certs")
    text = (system / "ca-certificates.crt").read_text()
    bundle.write_text(text + ("" if text.endswith("\n") else "\n") + certs[0].read_text())
    count = 0
    for pem in sorted(system.glob("*.pem")):
        shutil.copyfile(pem.resolve(), directory / pem.name)
        count += 1
    shutil.copyfile(certs[0], directory / "quillet-bench-ca.pem")
    run_quiet(["openssl", "rehash", directory])
    log("system-like trust store:", count, "system CAs and the bench CA in", base)
    return bundle, directory


def run_quiet(argv):
    subprocess.run([str(a) for a in argv], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


class Daemon:
    """A helper program that prints its port on its first line and runs until stopped."""

    def __init__(self, argv):
        self.process = subprocess.Popen([str(a) for a in argv], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError(f"{argv[0]} did not start")
        self.port = int(line)

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Sink(Daemon):
    def __init__(self, certs, name, implicit=False, save_dir=None, port=0, rcpt_limit=0):
        """implicit: False, True, or "early" for a greeting sent with the handshake flight.
        rcpt_limit: recipients per transaction, 0 for no limit."""
        self.log_path = WORK / f"sink-{name}.log"
        self.log_path.unlink(missing_ok=True)
        argv = [TOOLS_DIR / "bench_smtp_sink", "--port", port, "--cert", certs[1], "--key",
                certs[2], "--log", self.log_path]
        if implicit:
            argv.append("--early-greeting" if implicit == "early" else "--implicit")
        if rcpt_limit:
            argv += ["--rcpt-limit", rcpt_limit]
        if save_dir:
            argv += ["--save-dir", save_dir]
        super().__init__(argv)
        self.seen = 0

    def next_record(self, timeout=5.0):
        """The log line of the connection that ended since the last call, or None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = self.log_path.read_text().splitlines() if self.log_path.exists() else []
            if len(lines) > self.seen:
                self.seen = len(lines)
                return parse_record(lines[-1])
            time.sleep(0.01)
        return None


def parse_record(line):
    fields = dict(part.split("=", 1) for part in line.split(" "))
    batches = []
    for item in fields["batches"].split("|"):
        label, gap = item.rsplit("@", 1)
        batches.append((label, None if gap == "hs" else int(gap)))
    return {"end": fields["end"], "cipher": fields["cipher"], "rcpts": int(fields["rcpts"]),
            "messages": int(fields["messages"]), "delivered": int(fields["delivered"]),
            "data_bytes": int(fields["data_bytes"]), "batches": batches}


def server_waits(record, rtt_us):
    """The round trips the client spent waiting, as the server saw them (see bench_smtp_sink)."""
    total = 0.0
    for index, (label, gap) in enumerate(record["batches"]):
        if label == "tls":
            total += 1
        elif label == "greet-early":
            continue  # it travelled with the handshake flight
        elif label == "greet":
            # Over a plain connection the greeting is the first thing on the wire: half a round
            # trip. After an implicit TLS handshake it answers the client's Finished: a whole one.
            total += 0.5 if index == 0 else 1
        elif gap is not None and gap >= 0.75 * rtt_us:
            total += 1
    return total


# ---------------------------------------------------------------- the senders


class Job:
    """One send: where to, to whom, what, and how secured."""

    def __init__(self, port, recipients, implicit=False, attachment=None, message=None,
                 trust=None):
        self.port = port
        self.recipients = recipients
        self.implicit = implicit
        self.attachment = attachment
        self.message = message  # a ready message file, for the senders that do not compose
        # None: the bench CA alone in one file; else (bundle, directory) of a system-like store.
        self.trust = trust


def sender_env(scratch, certs, trust=None):
    """The environment of a send. With a system-like `trust` (bundle, directory), OpenSSL's
    defaults point at it as they point at /etc/ssl/certs on Debian: the file and the directory."""
    env = dict(os.environ)
    env.update(HOME=str(scratch), SSL_CERT_FILE=str(certs[0]), LC_ALL="C.UTF-8")
    env.pop("SSL_CERT_DIR", None)
    if trust:
        env.update(SSL_CERT_FILE=str(trust[0]), SSL_CERT_DIR=str(trust[1]))
    return env


def command(tool, job, certs, scratch):
    """argv and standard input file of one send with one tool."""
    ca = str(certs[0])
    host = "127.0.0.1"
    if tool == "quillet":
        argv = [str(QUILLET), "-server", host, "-port", str(job.port), "-username", USER,
                "-from", SENDER, "-pass", PASSWORD, "-to", ",".join(job.recipients),
                "-subject", SUBJECT, "-body", BODY]
        if job.attachment:
            argv += ["-attachment", str(job.attachment)]
        return argv + ["-ssl", "1", "-auth", "1"], None
    if tool == "mail_probe":
        argv = [str(MAIL_PROBE), "--server", host, "--port", str(job.port), "--auth", "1",
                "--user", USER, "--pass", PASSWORD, "--ssl", "1", "--from", SENDER,
                "--message-file", str(job.message)]
        for r in job.recipients:
            argv += ["--to", r]
        return argv, None
    if tool == "curl":
        scheme = "smtps" if job.implicit else "smtp"
        # Debian's curl finds the system's store by its built-in defaults: this bundle file and
        # this directory.
        trust = (["--cacert", str(job.trust[0]), "--capath", str(job.trust[1])] if job.trust
                 else ["--cacert", ca])
        argv = ["curl", "-sS", "--url", f"{scheme}://{host}:{job.port}", *trust,
                "--user", f"{USER}:{PASSWORD}", "--mail-from", SENDER]
        if not job.implicit:
            argv.append("--ssl-reqd")
        for r in job.recipients:
            argv += ["--mail-rcpt", r]
        if job.attachment:
            # curl's own MIME composer; without encoder=base64 it would send the file raw.
            argv += ["-H", f"Subject: {SUBJECT}", "-H", f"From: {SENDER}",
                     "-H", f"To: {', '.join(job.recipients)}",
                     "-F", f"={BODY};type=text/plain",
                     "-F", f"=@{job.attachment};encoder=base64"]
            return argv, None
        return argv + ["--upload-file", str(job.message)], None
    if tool == "msmtp":
        config = scratch / f"msmtprc-{job.port}-{int(job.implicit)}-{int(bool(job.trust))}"
        # msmtp's "system" trust is GnuTLS's, which reads the system's bundle file.
        trust_file = job.trust[0] if job.trust else ca
        config.write_text(
            f"account bench\nhost {host}\nport {job.port}\nfrom {SENDER}\ntls on\n"
            f"tls_starttls {'off' if job.implicit else 'on'}\ntls_trust_file {trust_file}\n"
            f"auth plain\nuser {USER}\npassword {PASSWORD}\naccount default : bench\n")
        config.chmod(0o600)
        return ["msmtp", "-C", str(config), *job.recipients], job.message
    if tool == "swaks":
        argv = ["swaks", "--server", host, "--port", str(job.port),
                "--tls-on-connect" if job.implicit else "--tls", "--tls-verify",
                "--tls-ca-path", ca, "--auth", "PLAIN", "--auth-user", USER,
                "--auth-password", PASSWORD, "--from", SENDER, "--to", ",".join(job.recipients),
                "--header", f"Subject: {SUBJECT}", "--body", BODY, "--silent", "2"]
        if job.attachment:
            argv += ["--attach", str(job.attachment)]
        return argv, None
    if tool == "s-nail":
        scheme = "smtps" if job.implicit else "smtp"
        argv = ["s-nail", "-:/", "-Sv15-compat", f"-Smta={scheme}://{USER}:{PASSWORD}@{host}:"
                f"{job.port}", f"-Stls-ca-file={ca}", "-Stls-ca-no-defaults", f"-Sfrom={SENDER}",
                "-Ssmtp-auth=plain", "-Snosave", "-s", SUBJECT]
        if not job.implicit:
            argv.append("-Ssmtp-use-starttls")
        if job.attachment:
            argv += ["-a", str(job.attachment)]
        body = scratch / "body.txt"
        body.write_text(BODY)
        return argv + ["-.", *job.recipients], body
    raise ValueError(tool)


def send(tool, job, certs, sink, measure_rss=False, extra_env=None, program=None, wrapper=None):
    """Runs one send; returns (seconds, peak RSS in kB and CPU seconds or None, server record);
    raises on failure. `program` replaces quillet's binary (for the baseline build); `wrapper` is
    put before the command (valgrind). The CPU time of the last send is in send.cpu_s."""
    scratch = WORK / "scratch" / tool
    scratch.mkdir(parents=True, exist_ok=True)
    for old in scratch.glob("quillet_*.txt"):
        old.unlink()
    argv, stdin_path = command(tool, job, certs, scratch)
    if program:
        argv[0] = str(program)
    env = sender_env(scratch, certs, job.trust)
    env.update(extra_env or {})
    rss_file = scratch / "time.txt"
    if wrapper:
        argv = list(wrapper) + argv
    if measure_rss:
        argv = ["/usr/bin/time", "-v", "-o", str(rss_file)] + argv
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        done = subprocess.run(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              cwd=scratch, env=env, timeout=600)
        seconds = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        send.cpu_s = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    finally:
        if stdin_path:
            stdin.close()
    output = done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")
    ok = SUCCESS_LINE in output if tool == "quillet" else done.returncode == 0
    record = sink.next_record(timeout=5.0 if ok else 1.0)
    if not ok or record is None or record["data_bytes"] == 0:
        raise RuntimeError(f"{tool} failed (exit {done.returncode}): {output.strip()[-600:]}"
                           f" server: {record}")
    if record["delivered"] != len(job.recipients):
        raise RuntimeError(f"{tool}: the message went to {record['delivered']} recipients")
    rss = None
    if measure_rss:
        cpu = 0.0
        for line in rss_file.read_text().splitlines():
            if "Maximum resident set size" in line:
                peak = int(line.rsplit(":", 1)[1])
            elif "User time" in line or "System time" in line:
                cpu += float(line.rsplit(":", 1)[1])
        rss = (peak, cpu)
    return seconds, rss, record


def ready_message(path, recipients, attachment=None):
    """The same message as a file, for the senders that take a finished message (msmtp, curl)."""
    from email.message import EmailMessage
    from email.utils import formatdate, make_msgid
    msg = EmailMessage()
    msg["From"] = SENDER
    msg["To"] = ", ".join(recipients)
    msg["Subject"] = SUBJECT
    msg["Date"] = formatdate(localtime=True)
    msg["Message-ID"] = make_msgid(domain="example.com")
    msg.set_content(BODY)
    if attachment:
        msg.add_attachment(attachment.read_bytes(), maintype="application",
                           subtype="octet-stream", filename=attachment.name)
    with open(path, "wb") as out:
        out.write(msg.as_bytes(policy=email.policy.SMTP))
    return path


# ---------------------------------------------------------------- the benchmarks


def rotated(items, turn):
    turn %= max(len(items), 1)
    return items[turn:] + items[:turn]


def median(values):
    return statistics.median(values) if values else None


def check_tools(certs, tools, failures):
    """A first plain send per tool; a tool that cannot send is left out, with the reason."""
    sink = Sink(certs, "check")
    message = ready_message(WORK / "small-1.eml", RECIPIENTS[:1])
    usable = []
    try:
        for tool in tools:
            try:
                send(tool, Job(sink.port, RECIPIENTS[:1], message=message), certs, sink)
                usable.append(tool)
            except Exception as error:  # noqa: BLE001 - reported in RESULTS.md
                failures[tool] = str(error)
                log("left out:", tool, error)
    finally:
        sink.stop()
    return usable


def bench_b1(certs, tools, results):
    rtts_us = [int(RTT_MS * 1000), int(RTT_MS * 2000)]
    # The last mode's server sends its greeting with its TLS handshake flight, the one way the
    # protocol lets an implicit-TLS send finish in 5.5 round trips.
    modes = [("starttls-1", False, 1), ("starttls-5", False, 5), ("implicit-1", True, 1),
             ("implicit-1-early", "early", 1)]
    for mode, implicit, count in modes:
        recipients = RECIPIENTS[:count]
        message = ready_message(WORK / f"small-{count}.eml", recipients)
        sink = Sink(certs, f"b1-{mode}", implicit=implicit)
        delay_file = WORK / "delay-us"
        delay_file.write_text(str(rtts_us[0] // 2))
        # quillet takes port 465 as the sign of implicit TLS; the other senders are told.
        listen = 465 if implicit else 0
        try:
            proxy = Daemon([TOOLS_DIR / "bench_delay_proxy", "--listen", listen, "--to",
                            sink.port, "--delay-file", delay_file])
        except RuntimeError:
            sink.stop()
            results["b1"][mode] = {"error": "could not listen on 127.0.0.1:465"}
            continue
        walls = {(t, r): [] for t in tools for r in rtts_us}
        waits = {t: [] for t in tools}
        errors = {}
        try:
            for rep in range(B1_REPS):
                for tool in rotated(tools, rep):
                    if tool in errors:
                        continue
                    for rtt in rotated(rtts_us, rep):
                        delay_file.write_text(str(rtt // 2))
                        try:
                            job = Job(proxy.port, recipients, bool(implicit), message=message)
                            seconds, _, record = send(tool, job, certs, sink)
                        except Exception as error:  # noqa: BLE001
                            errors[tool] = str(error)
                            log("B1", mode, tool, "failed:", error)
                            break
                        walls[(tool, rtt)].append(seconds)
                        if rtt == rtts_us[1]:
                            waits[tool].append(server_waits(record, rtt))
                            results["b1_batches"][f"{mode}/{tool}"] = record["batches"]
        finally:
            proxy.stop()
            sink.stop()
        table = {}
        for tool in tools:
            if tool in errors:
                table[tool] = {"error": errors[tool]}
                continue
            lows, highs = walls[(tool, rtts_us[0])], walls[(tool, rtts_us[1])]
            step = (rtts_us[1] - rtts_us[0]) / 1e6
            # The two delays of one repeat run back to back, under much the same load from other
            # work on the machine, so the differences are taken in pairs; other work only ever
            # adds time, so the difference of the fastest runs is shown as well.
            pairs = [high - low for low, high in zip(lows, highs)]
            table[tool] = {
                "wall_low_s": median(lows), "wall_high_s": median(highs),
                "round_trips": median(pairs) / step,
                "round_trips_min": (min(highs) - min(lows)) / step,
                "server_waits": median(waits[tool]),
            }
            log("B1", mode, tool, f"{table[tool]['round_trips']:.2f} round trips",
                f"(server saw {table[tool]['server_waits']})")
        results["b1"][mode] = table
    results["b1_rtts_ms"] = [r / 1000 for r in rtts_us]


def bench_rcpt_limit(certs, tools, results):
    """B5: round trips of quillet's send (STARTTLS + AUTH) as the recipients grow past the limit of a
    server that takes RCPT_LIMIT per transaction, measured as in B1."""
    if "quillet" not in tools:
        return
    rtts_us = [int(RTT_MS * 1000), int(RTT_MS * 2000)]
    sink = Sink(certs, "rcpt-limit", rcpt_limit=RCPT_LIMIT)
    delay_file = WORK / "delay-us"
    delay_file.write_text(str(rtts_us[0] // 2))
    proxy = Daemon([TOOLS_DIR / "bench_delay_proxy", "--listen", 0, "--to", sink.port,
                    "--delay-file", delay_file])
    table = {}
    try:
        for count in RCPT_COUNTS:
            recipients = [f"r{i:05d}@example.com" for i in range(count)]
            walls = {rtt: [] for rtt in rtts_us}
            waits = []
            record = None
            try:
                for rep in range(B5_REPS):
                    for rtt in rotated(rtts_us, rep):
                        delay_file.write_text(str(rtt // 2))
                        seconds, _, record_now = send("quillet", Job(proxy.port, recipients),
                                                      certs, sink)
                        walls[rtt].append(seconds)
                        if rtt == rtts_us[1]:
                            waits.append(server_waits(record_now, rtt))
                            record = record_now
            except Exception as error:  # noqa: BLE001 - reported in RESULTS.md
                table[count] = {"error": str(error)[:300]}
                log("B5", count, "failed:", error)
                continue
            step = (rtts_us[1] - rtts_us[0]) / 1e6
            lows, highs = walls[rtts_us[0]], walls[rtts_us[1]]
            table[count] = {
                "round_trips": median([h - l for l, h in zip(lows, highs)]) / step,
                "round_trips_min": (min(highs) - min(lows)) / step,
                "server_waits": median(waits), "wall_low_s": median(lows),
                "wall_high_s": median(highs), "messages": record["messages"],
                "rcpt_commands": record["rcpts"], "batches": record["batches"]}
            log("B5", count, f"{table[count]['round_trips']:.2f} round trips",
                f"(server saw {table[count]['server_waits']}, {record['messages']} messages)")
    finally:
        proxy.stop()
        sink.stop()
    results["rcpt_limit"] = {"limit": RCPT_LIMIT, "rtts_ms": [r / 1000 for r in rtts_us],
                     "counts": {str(c): e for c, e in table.items()}}


def callgrind(tool, job, certs, sink, name):
    """One send under callgrind: (instructions of the whole run, (instructions of the trust step,
    of which reading certificate files)).
    The trust step is what finding and reading trusted certificates cost: setting up the store
    (SSL_CTX_set_default_verify_paths, or useSystemTrust), every store built for a later pass
    (X509_STORE_set_default_paths_ex) and every look-up by subject the verifier makes
    (X509_STORE_CTX_get_by_subject), inclusive; for quillet and mail_probe only."""
    out = WORK / "callgrind" / f"{name}.out"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.unlink(missing_ok=True)
    send(tool, job, certs, sink, wrapper=["valgrind", "--tool=callgrind", "-q",
                                          f"--callgrind-out-file={out}"])
    text = out.read_text(errors="replace")
    found = re.search(r"^(?:summary|totals): (\d+)", text, re.M)
    total = int(found.group(1)) if found else None
    trust = None
    if tool in ("quillet", "mail_probe"):
        annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100",
                                    str(out)], stdout=subprocess.PIPE, text=True).stdout
        inclusive = {}
        for line in annotated.splitlines():
            match = re.match(r"\s*([\d,]+) (?:\([^)]*\))?\s*\S*?:(\S+)", line)
            if match:
                function = match.group(2).split("(")[0]
                inclusive.setdefault(function, int(match.group(1).replace(",", "")))
        # (In the build before, the second runs inside the first.)
        setup = inclusive.get("SSL_CTX_set_default_verify_paths",
                              inclusive.get("X509_STORE_set_default_paths_ex", 0))
        trust = (setup + inclusive.get("quillet::useSystemTrust", 0)
                 + inclusive.get("X509_STORE_CTX_get_by_subject", 0))
        # Of which reading certificate files (a bundle, or a hashed directory's file).
        reads = (inclusive.get("X509_load_cert_crl_file_ex", 0)
                 + inclusive.get("X509_load_cert_file_ex", 0))
        trust = (trust, reads)
    return total, trust


def bench_b2(certs, tools, results):
    """B2: one small send, in each trust configuration: the bench CA alone in one file, and a
    store built like the system's (every system CA and the bench CA, bundle and hashed
    directory). Wall and CPU time of B2_REPS runs in turn, and instructions of one run under
    callgrind, which other work on the machine does not change."""
    system_store = make_system_store(certs)
    sink = Sink(certs, "b2")
    message = ready_message(WORK / "small-1.eml", RECIPIENTS[:1])
    plans = []
    for trust in B2_TRUSTS:
        store = system_store if trust == "system-like" else None
        for tool in tools:
            if trust == "one-file" or tool in SYSTEM_LIKE_TOOLS:
                plans.append((trust, tool, store))
    walls = {(t, tool): [] for t, tool, _ in plans}
    cpus = {(t, tool): [] for t, tool, _ in plans}
    counts = {}
    errors = {}
    has_valgrind = shutil.which("valgrind") is not None
    try:
        for rep in range(B2_REPS):
            for trust, tool, store in rotated(plans, rep):
                if (trust, tool) in errors:
                    continue
                job = Job(sink.port, RECIPIENTS[:1], message=message, trust=store)
                try:
                    seconds, _, _ = send(tool, job, certs, sink)
                    walls[(trust, tool)].append(seconds)
                    cpus[(trust, tool)].append(send.cpu_s)
                except Exception as error:  # noqa: BLE001
                    errors[(trust, tool)] = str(error)
        for trust, tool, store in plans if has_valgrind else []:
            if (trust, tool) in errors:
                continue
            job = Job(sink.port, RECIPIENTS[:1], message=message, trust=store)
            try:
                counts[(trust, tool)] = callgrind(tool, job, certs, sink, f"{trust}-{tool}")
            except Exception as error:  # noqa: BLE001
                log("B2 callgrind", trust, tool, "failed:", error)
    finally:
        sink.stop()

    def row(trust, tool):
        if (trust, tool) in errors:
            return {"error": errors[(trust, tool)]}
        w, c = walls[(trust, tool)], cpus[(trust, tool)]
        instructions, trust_step = counts.get((trust, tool), (None, None))
        trust_step, reads = trust_step or (None, None)
        return {"median_s": median(w), "min_s": min(w), "max_s": max(w), "runs": len(w),
                "cpu_median_s": median(c), "cpu_min_s": min(c), "instructions": instructions,
                "trust_instructions": trust_step, "trust_read_instructions": reads}

    for trust in B2_TRUSTS:
        key = "b2" if trust == "one-file" else f"b2_{trust.replace('-', '_')}"
        results[key] = {tool: row(t, tool) for t, tool, _ in plans if t == trust}
        for tool, entry in results[key].items():
            log("B2", trust, tool, entry)
    if "system-like" in B2_TRUSTS:
        results["b2_system_store"] = {
            "certificates": sum(1 for _ in system_store[1].glob("*.pem")),
            "bundle_bytes": system_store[0].stat().st_size}


def bench_usage(results):
    """quillet's usage screen against a bare C program that prints the same bytes."""
    if not QUILLET.exists():
        return
    shown = subprocess.run([str(QUILLET)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           cwd=WORK)
    source = WORK / "usage_bare.c"

    def literal(data):
        return '"' + "".join(f"\\{b:03o}" for b in data) + '"'

    source.write_text(
        "#include <stdio.h>\n"
        f"static const char out[] = {literal(shown.stdout)};\n"
        f"static const char err[] = {literal(shown.stderr)};\n"
        "int main(void) {\n"
        "  fwrite(out, 1, sizeof out - 1, stdout);\n"
        "  fwrite(err, 1, sizeof err - 1, stderr);\n"
        f"  return {shown.returncode};\n}}\n")
    bare = WORK / "usage_bare"
    subprocess.run(["cc", "-O2", "-o", str(bare), str(source)], check=True)
    walls = {"quillet": [], "bare C": []}
    scratch = WORK / "scratch" / "usage"
    scratch.mkdir(parents=True, exist_ok=True)
    for rep in range(USAGE_REPS):
        for name in rotated(list(walls), rep):
            argv = [str(QUILLET) if name == "quillet" else str(bare)]
            start = time.perf_counter()
            subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=scratch)
            walls[name].append(time.perf_counter() - start)
    results["usage"] = {n: {"median_s": median(w), "min_s": min(w)} for n, w in walls.items()}
    results["usage"]["bytes"] = len(shown.stdout) + len(shown.stderr)
    log("usage", results["usage"])


def bench_startup(results):
    """What linking choices cost at start-up, to explain the usage screen's figure."""
    sys.path.insert(0, str(BENCH / "startup"))
    import startup
    times = startup.measure(USAGE_REPS, QUILLET)
    results["startup"] = {name: {"median_s": m, "min_s": f} for name, (m, f) in times.items()}
    log("startup", {name: round(m * 1000, 2) for name, (m, _) in times.items()})


# The bodies of the send start-up part: option, file name and content (None: the -body text).
START_BODIES = {
    "-body text": ("-body", None, None),
    "-textbody, a plain-text file": ("-textbody", "plain.txt",
                                     "Totals:\n  disk <sda>  91%\n  mail  a & b\n"),
    "-htmlbody, an HTML file": ("-htmlbody", "page.html",
                                "<p>Totals: <b>91%</b> of <i>sda</i></p>\n"),
}


def mapped_libraries(pid):
    """{shared object file name: bytes mapped} of a running process."""
    sizes = {}
    for line in Path(f"/proc/{pid}/maps").read_text().splitlines():
        fields = line.split(maxsplit=5)
        if len(fields) < 6 or ".so" not in fields[5]:
            continue
        start, end = (int(x, 16) for x in fields[0].split("-"))
        name = Path(fields[5]).name
        sizes[name] = sizes.get(name, 0) + end - start
    return sizes


def bench_send_startup(results):
    """A small send's start-up: from the start of the program until it connects to the server,
    which is when composing is done and every library the send needs is loaded, for each kind of
    body; and the shared objects mapped by then. Plain SMTP to a listener that hangs up at once,
    so only the start-up is timed. The baseline build, when there is one, is measured in turn,
    and so is this build with libxml2 preloaded, as it was loaded on every send before: the
    difference that loading the HTML parser only for HTML bodies makes, without the other changes
    since the baseline."""
    builds = {"quillet": (QUILLET, {}),
              "quillet, libxml2 preloaded": (QUILLET, {"LD_PRELOAD": "libxml2.so.2"})}
    if BASELINE.exists():
        builds[f"before ({os.environ.get('BENCH_BASELINE', '3f21d0b')})"] = (BASELINE, {})
    scratch = WORK / "scratch" / "sendstart"
    scratch.mkdir(parents=True, exist_ok=True)
    for option, name, content in START_BODIES.values():
        if name is not None:
            (scratch / name).write_text(content)
    walls = {(b, k): [] for b in builds for k in START_BODIES}
    cpus = {(b, k): [] for b in builds for k in START_BODIES}
    maps = {}
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(10)
    port = listener.getsockname()[1]
    try:
        for rep in range(USAGE_REPS):
            for build, kind in rotated(list(walls), rep):
                option, name, _ = START_BODIES[kind]
                program, extra_env = builds[build]
                argv = [str(program), "-server", "127.0.0.1", "-port", str(port),
                        "-ssl", "0", "-auth", "0", "-from", SENDER, "-to", RECIPIENTS[0],
                        "-subject", SUBJECT, option, BODY if name is None else name]
                start = time.perf_counter()
                process = subprocess.Popen(argv, cwd=scratch, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL,
                                           env={**os.environ, **extra_env})
                connection, _ = listener.accept()
                walls[(build, kind)].append(time.perf_counter() - start)
                if (build, kind) not in maps:
                    maps[(build, kind)] = mapped_libraries(process.pid)
                connection.close()
                # CPU time of the whole run (start-up, then the report of the failed send): unlike
                # wall time it hardly grows when other work shares the machine.
                _, status, usage = os.wait4(process.pid, 0)
                process.returncode = os.waitstatus_to_exitcode(status)
                cpus[(build, kind)].append(usage.ru_utime + usage.ru_stime)
    finally:
        listener.close()
    results["sendstart"] = {
        "builds": list(builds),
        "rows": [{"build": b, "body": k, "median_s": median(walls[(b, k)]),
                  "min_s": min(walls[(b, k)]), "cpu_median_s": median(cpus[(b, k)]),
                  "objects": len(maps[(b, k)]),
                  "mapped_bytes": sum(maps[(b, k)].values()),
                  "largest": sorted(maps[(b, k)].items(), key=lambda i: -i[1])[:4]}
                 for b, k in walls]}
    for row in results["sendstart"]["rows"]:
        log("sendstart", row["build"], row["body"], f"{row['median_s'] * 1000:.2f} ms",
            f"cpu {row['cpu_median_s'] * 1000:.2f} ms", f"{row['objects']} objects")
class _BenchCertificates:
    """The bench's certificates in the form the test identity provider takes."""

    def __init__(self, certs):
        self.certs = certs

    def server_context(self, kind, host):
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(self.certs[1]), str(self.certs[2]))
        return context


def shared_objects(argv, env, cwd):
    """The shared objects a run opens, from strace (None when strace is missing)."""
    if not shutil.which("strace"):
        return None
    trace = WORK / "open.trace"
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat", "-o", str(trace), *argv],
                   env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    opened = set()
    for line in trace.read_text().splitlines():
        if ".so" in line and "= -1" not in line and '"' in line:
            opened.add(line.split('"')[1].rsplit("/", 1)[-1])
    return sorted(opened)


def bench_oauth(certs, results):
    """B4: quillet's send signing in with a stored token (valid, and expired so that it is
    renewed), beside its password send and the password send of the build before token sign-in:
    wall time, HTTP requests to the identity provider per send, shared objects opened."""
    if not QUILLET.exists():
        return
    sys.path.insert(0, str(ROOT / "tests" / "blackbox"))
    from identity_provider import IdentityProvider
    sink = Sink(certs, "oauth")
    base = WORK / "oauth"
    shutil.rmtree(base, ignore_errors=True)
    stores = {"password": base / "none", "cached token": base / "cached",
              "expired token": base / "expired"}
    for store in stores.values():
        store.mkdir(parents=True)
    provider = IdentityProvider(_BenchCertificates(certs), user=USER, device_script=(),
                                interval=1).__enter__()
    modes = ["password", "cached token", "expired token"]
    if BASELINE.exists():
        modes.append("password, build before token sign-in")
    walls = {m: [] for m in modes}
    requests = {m: [] for m in modes}
    libraries = {}
    try:
        env = {"SSL_CERT_FILE": str(certs[0])}
        for name, lifetime in (("cached token", 3600), ("expired token", 30)):
            provider.access_lifetime = lifetime
            login = subprocess.run(
                [str(QUILLET), "-oauth-login", "-server", "127.0.0.1", "-username", USER,
                 *provider.endpoint_args("device")], capture_output=True, timeout=120,
                env={**os.environ, **env, "QUILLET_TOKEN_DIR": str(stores[name])})
            if login.returncode != 0:
                raise RuntimeError(f"sign-in failed: {login.stderr.decode()[-300:]}")
        # Every renewed token lives 30 seconds: the expired store needs a renewal on every send,
        # the cached one (an hour left) none.
        provider.access_lifetime = 30
        job = Job(sink.port, RECIPIENTS[:1], message=None)
        for rep in range(B2_REPS):
            for mode in rotated(modes, rep):
                store = stores.get(mode, stores["password"])
                before = len(provider.requests)
                seconds, _, _ = send("quillet", job, certs, sink,
                                     extra_env={"QUILLET_TOKEN_DIR": str(store)},
                                     program=BASELINE if "before" in mode else None)
                walls[mode].append(seconds)
                requests[mode].append(len(provider.requests) - before)
        scratch = WORK / "scratch" / "quillet"
        for mode in modes:
            argv, _ = command("quillet", job, certs, scratch)
            if "before" in mode:
                argv[0] = str(BASELINE)
            run_env = {**sender_env(scratch, certs),
                       "QUILLET_TOKEN_DIR": str(stores.get(mode, stores["password"]))}
            libraries[mode] = shared_objects(argv, run_env, scratch)
            sink.next_record(timeout=5.0)
    finally:
        provider.__exit__(None, None, None)
        sink.stop()
    results["oauth"] = {m: {"median_s": median(walls[m]), "min_s": min(walls[m]),
                            "http_requests": sorted(set(requests[m])),
                            "shared_objects": libraries.get(m)} for m in modes}
    log("oauth", {m: (round(median(walls[m]) * 1000, 1), sorted(set(requests[m])))
                  for m in modes})


def bench_mailapi(certs, results):
    """B6: sends through Microsoft Graph and the Gmail API with a cached token, to the black-box
    tests' fake APIs (tests/blackbox/mail_api_server.py, HTTPS on 127.0.0.1) behind the delay
    relay: the round trips from start to "sent" (two delays, the difference of the paired wall
    times over the difference of the delays, as in B1), the peak RSS of a 1 MB and of a large
    attachment (/usr/bin/time -v), and the shared objects such a send opens."""
    if not QUILLET.exists():
        return
    sys.path.insert(0, str(ROOT / "tests" / "blackbox"))
    from identity_provider import IdentityProvider
    from mail_api_server import MailApiServer
    base = WORK / "mailapi"
    shutil.rmtree(base, ignore_errors=True)
    ways = ["graph", "gmail"]
    # Gmail takes 35 MB of message: 30 MB of attachment is 41 MB in base64 lines, so its large
    # send is the largest attachment it takes.
    large_mb = {"graph": 30, "gmail": 25}
    rtts_us = [int(RTT_MS * 1000), int(RTT_MS * 2000)]
    delay_file = WORK / "mailapi-delay-us"
    delay_file.write_text("0")
    provider = IdentityProvider(_BenchCertificates(certs), user=USER, device_script=(),
                                interval=1).__enter__()
    servers, proxies = {}, {}
    table = {}
    try:
        for way in ways:
            servers[way] = MailApiServer(_BenchCertificates(certs), kind=way,
                                         tokens=provider.valid_access_token,
                                         user=USER).__enter__()
            proxies[way] = Daemon([TOOLS_DIR / "bench_delay_proxy", "--listen", 0, "--to",
                                   servers[way].port, "--delay-file", delay_file])
            store = base / way
            store.mkdir(parents=True)
            login = subprocess.run(
                [str(QUILLET), "-oauth-login", "-server", "127.0.0.1", "-username", USER,
                 *provider.endpoint_args("device", False), "-via", way, "-apiurl",
                 f"https://127.0.0.1:{proxies[way].port}",
                 *(["-largemail", "yes"] if way == "graph" else [])],
                capture_output=True, timeout=120,
                env={**os.environ, "SSL_CERT_FILE": str(certs[0]),
                     "QUILLET_TOKEN_DIR": str(store)})
            if login.returncode != 0:
                raise RuntimeError(f"sign-in failed: {login.stderr.decode()[-300:]}")
        scratch = WORK / "scratch" / "mailapi"
        scratch.mkdir(parents=True, exist_ok=True)

        def run(way, attachment=None, rss=False):
            argv = [str(QUILLET), "-server", "127.0.0.1", "-port", "1", "-username", USER,
                    "-from", SENDER, "-pass", PASSWORD, "-to", RECIPIENTS[0], "-subject",
                    SUBJECT, "-body", BODY, "-ssl", "1", "-auth", "1"]
            if attachment:
                argv += ["-attachment", str(attachment)]
            rss_file = scratch / "time.txt"
            if rss:
                argv = ["/usr/bin/time", "-v", "-o", str(rss_file)] + argv
            env = {**sender_env(scratch, certs), "QUILLET_TOKEN_DIR": str(base / way)}
            start = time.perf_counter()
            done = subprocess.run(argv, capture_output=True, cwd=scratch, env=env, timeout=600)
            seconds = time.perf_counter() - start
            if SUCCESS_LINE not in done.stdout.decode(errors="replace"):
                raise RuntimeError(f"{way} send failed: {done.stderr.decode()[-300:]}")
            if not rss:
                return seconds
            for line in rss_file.read_text().splitlines():
                if "Maximum resident set size" in line:
                    return int(line.rsplit(":", 1)[1])
            raise RuntimeError("no peak RSS")

        walls = {(w, r): [] for w in ways for r in rtts_us}
        for rep in range(B1_REPS):
            for way in rotated(ways, rep):
                for rtt in rotated(rtts_us, rep):
                    delay_file.write_text(str(rtt // 2))
                    walls[(way, rtt)].append(run(way))
        delay_file.write_text("0")
        step = (rtts_us[1] - rtts_us[0]) / 1e6
        for way in ways:
            lows, highs = walls[(way, rtts_us[0])], walls[(way, rtts_us[1])]
            peaks = {}
            for size in (1, large_mb[way]):
                before = len(servers[way].requests)
                peaks[size] = [run(way, attachment_file(size), rss=True) for _ in range(B3_REPS)]
                requests = len(servers[way].requests) - before
            argv = [str(QUILLET), "-server", "127.0.0.1", "-port", "1", "-username", USER,
                    "-from", SENDER, "-to", RECIPIENTS[0], "-body", BODY]
            objects = shared_objects(argv, {**sender_env(scratch, certs),
                                            "QUILLET_TOKEN_DIR": str(base / way)}, scratch)
            table[way] = {
                "wall_low_s": median(lows), "wall_high_s": median(highs),
                "round_trips": median([h - l for l, h in zip(lows, highs)]) / step,
                "round_trips_min": (min(highs) - min(lows)) / step,
                "peak_rss_kb": {str(size): median(values) for size, values in peaks.items()},
                "large_requests": requests // B3_REPS,
                "shared_objects": objects}
            log("mailapi", way, f"{table[way]['round_trips']:.2f} round trips",
                {size: f"{median(v) / 1024:.1f} MiB" for size, v in peaks.items()})
    finally:
        for proxy in proxies.values():
            proxy.stop()
        for server in servers.values():
            server.__exit__(None, None, None)
        provider.__exit__(None, None, None)
    results["mailapi"] = {"rtts_ms": [r / 1000 for r in rtts_us], "ways": table}


def file_system_calls(argv, env, cwd):
    """How many system calls on files and folders a run makes, all its threads together, from
    strace: an exact count, where the reads and polls of a connection vary with its timing."""
    trace = WORK / "calls.trace"
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=%file,getdents64", "-o", str(trace),
                    *argv], env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return sum(1 for line in trace.read_text().splitlines()
               if "(" in line and "resumed>" not in line)


def free_loopback_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def bench_outbox(certs, results):
    """The outbox: what QUILLET_OUTBOX costs B2's small send when the send succeeds and nothing
    waits (with and without it, in turn, in the same run: wall time, and the calls on files counted
    exactly), and OUTBOX_WAITING messages kept while their server was down, sent with one
    `quillet -outbox send` through the delay relay: the round trips the sink saw, beside those of
    one waiting message."""
    if not QUILLET.exists():
        return
    folder = WORK / "outbox"
    shutil.rmtree(folder, ignore_errors=True)
    sink = Sink(certs, "outbox")
    job = Job(sink.port, RECIPIENTS[:1])
    modes = {"without": {}, "with": {"QUILLET_OUTBOX": str(folder)}}
    walls = {mode: [] for mode in modes}
    calls = {}
    waiting = {}
    rtt_us = int(RTT_MS * 1000)
    proxy = None
    try:
        for rep in range(OUTBOX_REPS):
            for mode in rotated(list(modes), rep):
                seconds, _, _ = send("quillet", job, certs, sink, extra_env=modes[mode])
                walls[mode].append(seconds)
        scratch = WORK / "scratch" / "quillet"
        for mode, extra in modes.items():
            argv, _ = command("quillet", job, certs, scratch)
            calls[mode] = file_system_calls(argv, {**sender_env(scratch, certs), **extra},
                                            scratch)
            sink.next_record(timeout=5.0)
        if list(folder.iterdir()):
            raise RuntimeError(f"the outbox is not empty after sends that succeeded: {folder}")

        # The waiting messages: kept by sends to a port where nothing listens yet, then sent
        # through the relay that starts listening there.
        env = {**sender_env(scratch, certs), "QUILLET_OUTBOX": str(folder)}
        for count in (1, OUTBOX_WAITING):
            port = free_loopback_port()
            for number in range(count):
                argv, _ = command("quillet", Job(port, RECIPIENTS[:1]), certs, scratch)
                subprocess.run(argv, env=env, cwd=scratch, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
            kept = len(list(folder.glob("*.entry")))
            if kept != count:
                raise RuntimeError(f"{kept} messages kept of {count}")
            delay_file = WORK / "delay-us"
            delay_file.write_text(str(rtt_us // 2))
            proxy = Daemon([TOOLS_DIR / "bench_delay_proxy", "--listen", port, "--to", sink.port,
                            "--delay-file", delay_file])
            start = time.perf_counter()
            done = subprocess.run([str(QUILLET), "-outbox", "send"], env=env, cwd=scratch,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            seconds = time.perf_counter() - start
            proxy.stop()
            proxy = None
            record = sink.next_record(timeout=10.0)
            if done.returncode != 0 or record is None or record["messages"] != count:
                raise RuntimeError(f"-outbox send: exit {done.returncode}, "
                                   f"{done.stdout.decode()[-300:]} server: {record}")
            waiting[count] = {"wall_s": seconds, "server_waits": server_waits(record, rtt_us),
                              "messages": record["messages"]}
    except Exception as error:  # noqa: BLE001 - reported in RESULTS.md
        results["outbox"] = {"error": str(error)[:400]}
        log("outbox failed:", error)
        return
    finally:
        if proxy:
            proxy.stop()
        sink.stop()
    one, many = waiting[1], waiting[OUTBOX_WAITING]
    results["outbox"] = {
        "send": {mode: {"median_s": median(walls[mode]), "min_s": min(walls[mode]),
                        "runs": len(walls[mode]), "file_calls": calls[mode]}
                 for mode in modes},
        "b2_median_s": results.get("b2", {}).get("quillet", {}).get("median_s"),
        "rtt_ms": rtt_us / 1000, "waiting": {str(c): w for c, w in waiting.items()},
        "per_further_message": (many["server_waits"] - one["server_waits"]) / (OUTBOX_WAITING - 1)}
    log("outbox", {m: (round(median(walls[m]) * 1000, 1), calls[m]) for m in modes},
        {c: (w["server_waits"], round(w["wall_s"], 2)) for c, w in waiting.items()})


def attachment_file(size_mb):
    path = WORK / f"attachment-{size_mb}MB.bin"
    if not path.exists() or path.stat().st_size != size_mb * 1024 * 1024:
        with open(path, "wb") as out:
            for _ in range(size_mb):
                out.write(os.urandom(1024 * 1024))
    return path


def bench_b3(certs, tools, results):
    sink = Sink(certs, "b3")
    errors = {}
    data = {}
    try:
        for size in SIZES_MB:
            attachment = attachment_file(size)
            message = ready_message(WORK / f"attached-{size}MB.eml", RECIPIENTS[:1], attachment)
            for rep in range(B3_REPS):
                for tool in rotated(tools, rep):
                    if tool in errors:
                        continue
                    job = Job(sink.port, RECIPIENTS[:1], attachment=attachment, message=message)
                    try:
                        seconds, rss, record = send(tool, job, certs, sink, measure_rss=True)
                    except Exception as error:  # noqa: BLE001
                        errors[tool] = f"{size} MB: {error}"
                        log("B3", tool, size, "failed:", error)
                        continue
                    entry = data.setdefault(f"{tool}/{size}",
                                            {"s": [], "rss": [], "cpu": [], "bytes": 0})
                    entry["s"].append(seconds)
                    entry["rss"].append(rss[0])
                    entry["cpu"].append(rss[1])
                    entry["bytes"] = record["data_bytes"]
            message.unlink()
            for tool in tools:
                entry = data.get(f"{tool}/{size}")
                if entry:
                    log("B3", tool, f"{size} MB", f"{median(entry['s']):.3f} s",
                        f"{max(entry['rss'])} kB")
    finally:
        sink.stop()
    results["b3"] = {
        key: {"median_s": median(e["s"]), "peak_rss_kb": max(e["rss"]),
              "cpu_s": median(e["cpu"]), "min_s": min(e["s"]),
              "delivered_bytes": e["bytes"], "runs": len(e["s"])} for key, e in data.items()}
    results["b3_errors"] = errors


def bench_limit(certs, results):
    size = max(SIZES_MB)
    attachment = attachment_file(size)
    walls = []
    cipher = None
    for _ in range(B3_REPS):
        done = subprocess.run([str(TOOLS_DIR / "bench_limit"), str(attachment), str(certs[1]),
                               str(certs[2])], stdout=subprocess.PIPE, text=True, check=True)
        fields = dict(part.split("=", 1) for part in done.stdout.split())
        walls.append(float(fields["seconds"]))
        cipher = fields["cipher"]
    results["limit"] = {"size_mb": size, "median_s": median(walls), "cipher": cipher,
                        "delivered_bytes": int(fields["delivered"])}
    log("limit", results["limit"])


def delivered_attachment(saved):
    """The attachment bytes of a message as the server stored it (still dot-stuffed)."""
    raw = saved.read_bytes()
    raw = raw[:-5] if raw.endswith(b"\r\n.\r\n") else raw
    lines = raw.split(b"\r\n")
    raw = b"\r\n".join(line[1:] if line.startswith(b".") else line for line in lines) + b"\r\n"
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    for part in msg.walk():
        if part.get_content_disposition() == "attachment" or (
                part.get_content_type() == "application/octet-stream"):
            return part.get_payload(decode=True)
    return None


def verify(certs, tools, results):
    """One run per tool whose delivered attachment is decoded and compared with the file."""
    save_dir = WORK / "saved"
    shutil.rmtree(save_dir, ignore_errors=True)
    save_dir.mkdir(parents=True)
    plan = [(tool, VERIFY_MB) for tool in tools]
    if "quillet" in tools and max(SIZES_MB) != VERIFY_MB:
        plan.append(("quillet", max(SIZES_MB)))
    outcome = {}
    for tool, size in plan:
        attachment = attachment_file(size)
        message = ready_message(WORK / "verify.eml", RECIPIENTS[:1], attachment)
        sink = Sink(certs, "verify", save_dir=save_dir)
        try:
            send(tool, Job(sink.port, RECIPIENTS[:1], attachment=attachment, message=message),
                 certs, sink)
            saved = sorted(save_dir.glob("message-*.eml"))[-1]
            got = delivered_attachment(saved)
            want = hashlib.sha256(attachment.read_bytes()).hexdigest()
            same = got is not None and hashlib.sha256(got).hexdigest() == want
            outcome[f"{tool}/{size}"] = "identical" if same else (
                "no attachment found" if got is None else f"DIFFERENT ({len(got)} bytes)")
            saved.unlink()
        except Exception as error:  # noqa: BLE001
            outcome[f"{tool}/{size}"] = f"send failed: {str(error)[:200]}"
        finally:
            sink.stop()
            message.unlink(missing_ok=True)
        log("verify", tool, size, outcome[f"{tool}/{size}"])
    results["verify"] = outcome


# ---------------------------------------------------------------- the report


def machine_facts():
    facts = {"date": time.strftime("%Y-%m-%d %H:%M %Z"), "kernel": platform.release()}
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            facts["cpu"] = line.split(":", 1)[1].strip()
            break
    facts["cores"] = os.cpu_count()
    mem_kb = int(Path("/proc/meminfo").read_text().split()[1])
    facts["memory"] = f"{mem_kb / 1024 / 1024:.0f} GiB"
    facts["debian"] = Path("/etc/debian_version").read_text().strip()

    def version(argv, pick=lambda s: s.splitlines()[0]):
        try:
            out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True, timeout=10).stdout
            return pick(out).strip()
        except Exception:  # noqa: BLE001
            return "?"
    facts["versions"] = {
        "openssl": version(["openssl", "version"]),
        "curl": version(["curl", "--version"]),
        "msmtp": version(["msmtp", "--version"]),
        "swaks": version(["swaks", "--version"]),
        "s-nail": version(["s-nail", "-V"]),
    }
    if QUILLET.exists():
        commit = subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%h %s"],
                                stdout=subprocess.PIPE, text=True).stdout.strip()
        facts["versions"]["quillet"] = commit
    facts["load"] = Path("/proc/loadavg").read_text().split()[:3]
    return facts


def main():
    # A stopped run still stops the servers it started (the finally clauses).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    WORK.mkdir(parents=True, exist_ok=True)
    certs = make_certificates(WORK / "certs")
    results = {"b1": {}, "b1_batches": {}, "left_out": {}, "settings": {
        "B1_REPS": B1_REPS, "B2_REPS": B2_REPS, "USAGE_REPS": USAGE_REPS, "B3_REPS": B3_REPS,
        "RTT_MS": RTT_MS, "SIZES_MB": SIZES_MB, "VERIFY_MB": VERIFY_MB, "B5_REPS": B5_REPS,
        "netns": os.environ.get("BENCH_NETNS", "no")}}
    results["machine"] = machine_facts()
    started = time.monotonic()
    built = {"quillet": QUILLET, "mail_probe": MAIL_PROBE}
    tools = [t for t in TOOLS if t not in built or built[t].exists()]
    for tool in set(TOOLS) - set(tools):
        results["left_out"][tool] = f"{built[tool]} was not built"
    tools = check_tools(certs, tools, results["left_out"])
    log("measuring:", ", ".join(tools))
    every = ["limit", "b2", "usage", "startup", "sendstart", "oauth", "b1", "b3", "verify",
             "rcpt_limit", "mailapi", "outbox"]
    parts = os.environ.get("BENCH_PARTS", ",".join(every)).split(",")
    steps = {"limit": lambda: bench_limit(certs, results),
             "b2": lambda: bench_b2(certs, tools, results),
             "usage": lambda: bench_usage(results),
             "startup": lambda: bench_startup(results),
             "sendstart": lambda: bench_send_startup(results),
             "oauth": lambda: bench_oauth(certs, results),
             "b1": lambda: bench_b1(certs, tools, results),
             "b3": lambda: bench_b3(certs, tools, results),
             "verify": lambda: verify(certs, tools, results),
             "rcpt_limit": lambda: bench_rcpt_limit(certs, tools, results),
             "mailapi": lambda: bench_mailapi(certs, results),
             "outbox": lambda: bench_outbox(certs, results)}
    for part in every:
        if part in parts:
            steps[part]()
    results["tools"] = tools
    results["machine"]["bench_minutes"] = round((time.monotonic() - started) / 60, 1)
    if set(parts) != set(every):
        (WORK / "results-partial.json").write_text(json.dumps(results, indent=1))
        log("wrote", WORK / "results-partial.json")
        return
    (WORK / "results.json").write_text(json.dumps(results, indent=1))
    sys.path.insert(0, str(BENCH))
    import report
    (BENCH / "RESULTS.md").write_text(report.render(results))
    log("wrote", BENCH / "RESULTS.md")


if __name__ == "__main__":
    main()
