"""Turns the figures of one bench run (bench/work/results.json) into RESULTS.md.

    /usr/bin/python3 bench/report.py    re-renders RESULTS.md from the last run's figures
"""

import json
import sys
from pathlib import Path

ENCODING_PEERS = ["curl", "swaks", "s-nail"]  # they base64-encode the attachment themselves
B1_MODES = [("starttls-1", "STARTTLS + AUTH, 1 recipient", 7.5),
            ("starttls-5", "STARTTLS + AUTH, 5 recipients", 7.5),
            ("implicit-1", "implicit TLS + AUTH, 1 recipient", 6.0),
            ("implicit-1-early", "implicit TLS + AUTH, greeting sent with the handshake", 5.0)]


def ms(seconds):
    return "–" if seconds is None else f"{seconds * 1000:.1f}"


def sec(seconds):
    return "–" if seconds is None else f"{seconds:.3f}"


def mib(kb):
    return "–" if kb is None else f"{kb / 1024:.1f}"


def ratio(a, b):
    return "–" if a is None or b is None or b == 0 else f"{a / b:.2f}"


def label(tool):
    return {"msmtp": "msmtp (ready message)", "curl": "curl (MIME -F)",
            "mail_probe": "mail_probe (quillet's SMTP layer, ready message)"}.get(tool, tool)


def b5_floor(count, limit, per_flight=1000):
    """Round trips of a STARTTLS + AUTH send to `count` recipients through a server that takes
    `limit` per transaction, at best: 5.5 to log in; then, while the limit is unknown, the
    recipients in flights of `per_flight` until a flight meets the limit or holds the last one.
    Without a limit met: up to 100 recipients DATA travels in that flight and the data follows (2
    in all), otherwise DATA and the data take one each. With a limit: one flight verifying the
    remaining batches, with the last batch's DATA, and one per batch's message text, each with
    the next batch's envelope."""
    batches = -(-count // limit)
    if batches == 1:
        return 5.5 + (2 if count <= 100 else -(-count // per_flight) + 2)
    probes = -(-min(count, limit + 1) // per_flight)
    return 5.5 + probes + 1 + batches


def render(r):
    tools = r.get("tools", [])
    peers = [t for t in tools if t not in ("quillet", "mail_probe")]
    has_quillet = "quillet" in tools
    m = r["machine"]
    out = ["# Benchmark results", "",
           "Written by `bench/run` (see bench/bench.py for the method and the settings). "
           "Lower is better everywhere.", "",
           "## Machine and run", "",
           f"- date: {m['date']}; the whole run took {m.get('bench_minutes', '?')} minutes",
           f"- CPU: {m.get('cpu', '?')}, {m['cores']} cores, {m['memory']} memory; "
           f"load average at start {' '.join(m['load'])}",
           f"- Debian {m['debian']}, kernel {m['kernel']}; own network namespace: "
           f"{r['settings']['netns']}"]
    for name, version in m["versions"].items():
        out.append(f"- {name}: {version}")
    s = r["settings"]
    out += [f"- repeats: B1 {s['B1_REPS']} per tool, mode and delay; B2 {s['B2_REPS']}; usage "
            f"screen {s['USAGE_REPS']}; B3 and the floor {s['B3_REPS']}; B5 "
            f"{s.get('B5_REPS', '–')} per count and delay; every figure is a median",
            ""]
    if r.get("left_out"):
        out += ["Left out of this run:", ""]
        for tool, why in r["left_out"].items():
            out.append(f"- {tool}: {why[:300]}")
        out.append("")

    # ---- targets
    if has_quillet:
        out += ["## quillet against its targets", "", "| target | wanted | measured | met |",
                "| --- | --- | --- | --- |"]
        out += target_rows(r, peers)
        out.append("")

    # ---- B1
    rtts = r.get("b1_rtts_ms", [0, 0])
    out += ["## B1: round trips of one send", "",
            f"Through bench_delay_proxy, which holds every chunk for half the added round-trip "
            f"time in each direction. Round trips = (wall at {rtts[1]:g} ms − wall at "
            f"{rtts[0]:g} ms) / {rtts[1] - rtts[0]:g} ms: the median of the differences within each "
            "repeat / the difference of the fastest runs. These carry the noise of a shared "
            "machine; the sink's count beside them does not. \"server\" is the cross-check: the "
            "waits the sink saw (0.5 for the greeting of a plain connection, 1 per TLS handshake, "
            "1 per reply batch after which the client's next bytes or its close came at least "
            "0.75 round trips later).", "",
            "| sender | " + " | ".join(title for _, title, _ in B1_MODES) + " |",
            "| --- | " + " | ".join("---" for _ in B1_MODES) + " |"]
    for tool in tools:
        cells = []
        for mode, _, _ in B1_MODES:
            entry = r["b1"].get(mode, {}).get(tool)
            if entry is None:
                cells.append("–")
            elif "error" in entry:
                cells.append("failed")
            else:
                cells.append(f"{entry['round_trips']:.2f} / {entry['round_trips_min']:.2f} "
                             f"(server {entry['server_waits']:g})")
        out.append(f"| {tool} | " + " | ".join(cells) + " |")
    out += ["", "Wall times behind those figures (ms, at the smaller / larger added round trip):",
            "", "| sender | " + " | ".join(title for _, title, _ in B1_MODES) + " |",
            "| --- | " + " | ".join("---" for _ in B1_MODES) + " |"]
    for tool in tools:
        cells = []
        for mode, _, _ in B1_MODES:
            entry = r["b1"].get(mode, {}).get(tool)
            cells.append("–" if not entry or "error" in entry else
                         f"{ms(entry['wall_low_s'])} / {ms(entry['wall_high_s'])}")
        out.append(f"| {tool} | " + " | ".join(cells) + " |")
    if has_quillet:
        out += ["", "quillet's round trips as a ratio of each peer's (below 1: fewer):", "",
                "| peer | " + " | ".join(title for _, title, _ in B1_MODES) + " |",
                "| --- | " + " | ".join("---" for _ in B1_MODES) + " |"]
        for peer in peers:
            cells = []
            for mode, _, _ in B1_MODES:
                q = r["b1"].get(mode, {}).get("quillet", {})
                p = r["b1"].get(mode, {}).get(peer, {})
                cells.append(ratio(q.get("round_trips"), p.get("round_trips")))
            out.append(f"| {peer} | " + " | ".join(cells) + " |")
    out += ["", "Floors with this relay (connecting to it costs nothing; the greeting comes half a "
            "round trip later): STARTTLS + AUTH is 7.5 (greeting 0.5, EHLO, STARTTLS, TLS 1.3 "
            "handshake, EHLO, AUTH with its initial response, MAIL+RCPT…+DATA in one flight, the "
            "data with its final dot; QUIT not awaited), whatever the number of recipients. With "
            "implicit TLS a server that writes its greeting once its handshake is complete, as this "
            "sink does, answers the client's Finished with it, so the floor is 6.0 (handshake 1, "
            "greeting 1, EHLO, AUTH, envelope, data). A server that sends the greeting in TLS 1.3's "
            "half-round-trip slot, with its handshake flight, saves that round trip: 5.0 (the last "
            "column; bench_smtp_sink --early-greeting). No client can reach 5.5 against the "
            "first kind of server, and against the second 5.0 is the floor."]
    out += ["", "The sink's reply batches at the larger delay (label@microseconds until the "
            "client's next bytes):", ""]
    for key, batches in sorted(r.get("b1_batches", {}).items()):
        text = " ".join(f"{lbl}@{'hs' if gap is None else round(gap / 1000)}" for lbl, gap
                        in batches)
        out.append(f"- {key}: `{text}` (ms)")
    out.append("")

    # ---- B2
    out += b2_section(r, tools)
    usage = r.get("usage")
    if usage:
        diff = usage["quillet"]["median_s"] - usage["bare C"]["median_s"]
        out += ["", f"Usage screen ({usage['bytes']} bytes): quillet "
                f"{ms(usage['quillet']['median_s'])} ms, a bare C program printing the same "
                f"bytes {ms(usage['bare C']['median_s'])} ms: {diff * 1000:+.2f} ms "
                f"(minimums {ms(usage['quillet']['min_s'])} and {ms(usage['bare C']['min_s'])} ms)."
                ]
    startup = r.get("startup")
    if startup:
        base = startup["bare C"]["median_s"]
        out += ["", "Where start-up time goes (bench/startup: one small C++ program that links "
                "OpenSSL, and libxml2 where named, without calling them unless asked, linked "
                "several ways; run in turn with the others):", "",
                "| program | median ms | min ms | median − bare C, ms |", "| --- | --- | --- | --- |"]
        for name, e in startup.items():
            out.append(f"| {name} | {ms(e['median_s'])} | {ms(e['min_s'])} | "
                       f"{(e['median_s'] - base) * 1000:+.2f} |")
    out += send_startup_rows(r.get("sendstart"))
    out.append("")

    # ---- B4
    out += oauth_rows(r.get("oauth"))

    # ---- B3
    b3 = r.get("b3", {})
    sizes = r["settings"]["SIZES_MB"]
    big = max(sizes)
    limit = r.get("limit", {})
    out += ["## B3: one attachment over STARTTLS to a sink that discards at memory speed", "",
            "Wall time in seconds (median), peak RSS in MiB, and user + system CPU seconds "
            "(/usr/bin/time -v); CPU time suffers less than wall time from other work on the "
            "machine. msmtp does not encode: "
            "it is handed the finished message (built beforehand, not timed), so it shows the "
            "cost of moving the bytes only.", "",
            "| sender | " + " | ".join(f"{s} MB s" for s in sizes) + " | "
            + " | ".join(f"{s} MB RSS" for s in sizes)
            + f" | CPU s at {big} MB | fastest s at {big} MB | ÷ floor at {big} MB |",
            "| --- | " + " | ".join("---" for _ in sizes * 2) + " | --- | --- | --- |"]
    for tool in tools:
        times = [b3.get(f"{tool}/{s}", {}).get("median_s") for s in sizes]
        rss = [b3.get(f"{tool}/{s}", {}).get("peak_rss_kb") for s in sizes]
        top = b3.get(f"{tool}/{big}", {})
        out.append(f"| {label(tool)} | " + " | ".join(sec(t) for t in times) + " | "
                   + " | ".join(mib(k) for k in rss) + f" | {sec(top.get('cpu_s'))} | "
                   f"{sec(top.get('min_s'))} | {ratio(times[-1], limit.get('median_s'))} |")
    if limit:
        out += ["", f"The floor (bench_limit: read, base64 in 76-column lines, TLS over loopback "
                f"to a reader that decrypts and discards, no SMTP): {sec(limit['median_s'])} s for "
                f"{limit['size_mb']} MB, {limit['cipher']}."]
    if has_quillet:
        out += ["", "Each peer's time as a multiple of quillet's (above 1: quillet is faster):",
                "", "| peer | " + " | ".join(f"{s} MB" for s in sizes) + " |",
                "| --- | " + " | ".join("---" for _ in sizes) + " |"]
        for peer in peers:
            cells = [ratio(b3.get(f"{peer}/{s}", {}).get("median_s"),
                           b3.get(f"quillet/{s}", {}).get("median_s")) for s in sizes]
            out.append(f"| {label(peer)} | " + " | ".join(cells) + " |")
    if r.get("b3_errors"):
        out += ["", "Failures:", ""] + [f"- {t}: {e[:300]}" for t, e in r["b3_errors"].items()]
    if r.get("verify"):
        out += ["", "Delivered attachment decoded from the stored message with Python's email "
                "parser and compared with the file:", ""]
        out += [f"- {key} MB: {value}" for key, value in r["verify"].items()]
    out.append("")
    out += b5_section(r.get("rcpt_limit"))
    out += mailapi_section(r.get("mailapi"), r.get("b1", {}))
    out += outbox_section(r.get("outbox"))
    return "\n".join(out)


def mailapi_section(mailapi, b1):
    """B6's section: sends through Microsoft Graph and the Gmail API; no lines without it."""
    if not mailapi:
        return []
    lo, hi = mailapi["rtts_ms"]
    smtp = b1.get("starttls-1", {}).get("quillet", {})
    out = ["", "## B6: sends through Microsoft Graph and the Gmail API", "",
           "quillet with a cached token stored by `-oauth-login ... -via graph|gmail` (Graph "
           "with `-largemail yes`), sending to the black-box tests' fake APIs "
           "(tests/blackbox/mail_api_server.py, Python, HTTPS on 127.0.0.1) through "
           f"bench_delay_proxy. Round trips as in B1: (wall at {hi:g} ms − wall at {lo:g} ms) / "
           f"{hi - lo:g} ms, paired medians / minimums. The relay accepts the connection itself, so "
           "TCP's handshake is not delayed, in B1 as here: the floor is one TLS 1.3 handshake and "
           "one request, 2 (3 with TCP's handshake on a real network, against SMTP's 7.5 and "
           "8.5). SMTP's row is B1's quillet STARTTLS send. Peak "
           "RSS (/usr/bin/time -v, median) of a send with a 1 MB attachment and with a large "
           "one: 30 MB through Graph (a draft, then an upload session of 8 ranges), 25 MB "
           "through Gmail (a resumable upload; 30 MB of attachment is more than the 35 MB of "
           "message Gmail takes). Shared objects: what a small API send opens (strace).", "",
           "| way | round trips (paired median / min) | floor | peak RSS 1 MB, MiB | "
           "peak RSS large, MiB | requests of the large send | shared objects | libcurl |",
           "| --- | --- | --- | --- | --- | --- | --- | --- |"]
    if smtp.get("round_trips") is not None:
        out.append(f"| SMTP (B1, STARTTLS) | {smtp['round_trips']:.2f} / "
                   f"{smtp['round_trips_min']:.2f} | 7.5 | | | | | |")
    for way, e in mailapi["ways"].items():
        peaks = list(e["peak_rss_kb"].items())
        objects = e.get("shared_objects")
        out.append(f"| {way} | {e['round_trips']:.2f} / {e['round_trips_min']:.2f} | 2 | "
                   f"{peaks[0][1] / 1024:.1f} | {peaks[-1][1] / 1024:.1f} ({peaks[-1][0]} MB) | "
                   f"{e['large_requests']} | {'–' if objects is None else len(objects)} | "
                   f"{'–' if objects is None else ('yes' if any(o.startswith('libcurl') for o in objects) else 'no')} |")
    out.append("")
    return out


def millions(count):
    return "–" if count is None else f"{count / 1e6:.1f}"


B2_TRUSTS = [("b2", "one-file", "the bench CA alone in one file (`SSL_CERT_FILE`, `--cacert`, "
              "`tls_trust_file`), as earlier runs measured"),
             ("b2_system_like", "system-like", "a store built like the system's: every CA of "
              "Debian's bundle and the bench CA, as a bundle file and as a hashed directory, each "
              "sender pointed at it as it finds the system's (OpenSSL's defaults: `SSL_CERT_FILE` "
              "and `SSL_CERT_DIR`; curl's built-in `--cacert` and `--capath`; msmtp's system "
              "trust, GnuTLS's bundle file: `tls_trust_file`)")]


def b2_section(r, tools):
    out = ["## B2: one small send on loopback (STARTTLS + AUTH, 1 recipient)", "",
           "In each trust configuration, run in turn: wall time (median, minimum, maximum), CPU "
           "time (user + system, median) and instructions (one run under callgrind, which other "
           "work on the machine does not change). \"trust step\" is what finding and reading "
           "trusted certificates cost quillet, inclusive: setting up the store, any store built "
           "for a later pass, and every look-up by subject the verifier makes; \"of which "
           "reading\" is the part spent reading certificate files (OpenSSL 3.0 decodes each "
           "certificate's key through its decoder framework, some 1.5 M instructions a "
           "certificate), the rest is what the trust step costs beyond the certificates it "
           "reads."]
    for key, name, what in B2_TRUSTS:
        b2 = r.get(key)
        if not b2:
            continue
        extra = ""
        store = r.get("b2_system_store")
        if name == "system-like" and store:
            extra = (f" ({store['certificates']} certificates, bundle "
                     f"{store['bundle_bytes'] / 1024:.0f} KiB)")
        out += ["", f"**{name}**: {what}{extra}.", "",
                "| sender | median ms | min ms | max ms | CPU ms | instructions (M) | trust step "
                "(M) | of which reading (M) | quillet ÷ sender: wall (medians) | CPU | "
                "instructions |",
                "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |"]
        q = b2.get("quillet", {})
        for tool in [t for t in tools if t in b2]:
            e = b2[tool]
            if "error" in e:
                out.append(f"| {tool} | failed: {e['error'][:120]} | | | | | | | | | |")
                continue
            mine = tool == "quillet"
            out.append(
                f"| {tool} | {ms(e['median_s'])} | {ms(e['min_s'])} | {ms(e['max_s'])} | "
                f"{ms(e.get('cpu_median_s'))} | {millions(e.get('instructions'))} | "
                f"{millions(e.get('trust_instructions'))} | "
                f"{millions(e.get('trust_read_instructions'))} | "
                f"{'' if mine else ratio(q.get('median_s'), e['median_s'])} | "
                f"{'' if mine else ratio(q.get('cpu_median_s'), e.get('cpu_median_s'))} | "
                f"{'' if mine else ratio(q.get('instructions'), e.get('instructions'))} |")
    return out


def outbox_section(outbox):
    """The outbox's part: its cost to a send when nothing waits, and the round trips of the
    waiting messages sent with one `quillet -outbox send`; no lines without it."""
    if not outbox:
        return []
    out = ["## The outbox: its cost to a send, and many waiting messages sent at once", ""]
    if "error" in outbox:
        return out + [f"Failed: {outbox['error']}", ""]
    without, with_outbox = outbox["send"]["without"], outbox["send"]["with"]
    b2 = outbox.get("b2_median_s")
    out += ["B2's small send (STARTTLS + AUTH, 1 recipient, to bench_smtp_sink), which succeeds, "
            f"run {with_outbox['runs']} times with QUILLET_OUTBOX naming an empty folder and as "
            "often without it, in turn: wall time, and the system calls on files and folders of "
            "one run of each (strace -f -e trace=%file,getdents64: exact, where the reads and "
            "polls of a connection vary with its timing). With an outbox a send checks the "
            "folder and lists it once, when its message text is queued and before that leaves, "
            "to take along what waits for its server and account; nothing of it comes before "
            "the connection, so start-up is the same."
            + (f" B2's own median in this run: {ms(b2)} ms." if b2 else ""), "",
            "| small send | median ms | min ms | calls on files |", "| --- | --- | --- | --- |",
            f"| without QUILLET_OUTBOX | {ms(without['median_s'])} | {ms(without['min_s'])} | "
            f"{without['file_calls']} |",
            f"| with QUILLET_OUTBOX, nothing waiting | {ms(with_outbox['median_s'])} | "
            f"{ms(with_outbox['min_s'])} | {with_outbox['file_calls']} |", ""]
    waiting = outbox["waiting"]
    many = max(waiting, key=int)
    out += [f"Messages kept while their server was down (STARTTLS + AUTH), then sent with one "
            f"`quillet -outbox send` through bench_delay_proxy ({outbox['rtt_ms']:g} ms round "
            "trip) to bench_smtp_sink, on one connection: the round trips the sink saw (its "
            "exact count, as in B1). The first message costs what a send costs (7.5: 5.5 to "
            "log in, the envelope, the text); each further one's envelope travels with the "
            "final dot of the one before, so it costs one.", "",
            "| waiting messages | messages accepted | round trips | wall s |",
            "| --- | --- | --- | --- |"]
    for count, e in sorted(waiting.items(), key=lambda item: int(item[0])):
        out.append(f"| {count} | {e['messages']} | {e['server_waits']:g} | {sec(e['wall_s'])} |")
    out += ["", f"Round trips per message after the first: {outbox['per_further_message']:.2f} "
            f"(({waiting[many]['server_waits']:g} − {waiting['1']['server_waits']:g}) / "
            f"{int(many) - 1}).", ""]
    return out


def b5_section(b5):
    """B5's section: round trips as the recipients pass a server's limit; no lines without it."""
    out = []
    if not b5:
        return out
    limit = b5["limit"]
    lo, hi = b5["rtts_ms"]
    out += ["## B5: round trips as the recipients pass a server's limit", "",
            f"quillet (STARTTLS + AUTH) through bench_delay_proxy to bench_smtp_sink "
            f"--rcpt-limit {limit}, which answers each RCPT past {limit} in a transaction with "
            f"\"452 4.5.3 Error: too many recipients\" as Postfix does. Round trips as in B1: "
            f"(wall at {hi:g} ms − wall at {lo:g} ms) / {hi - lo:g} ms, paired medians / "
            "minimums, and the sink's exact count. Up to 100 recipients DATA travels with the "
            "envelope; past that it waits for the recipients' replies. While the limit is "
            "unknown the recipients go at most 1000 to a flight, so that no flight runs more "
            "than 1000 past a limit (Postfix counts every RCPT beyond that as an error and "
            "hangs up after 20); a limit costs the flights that learn it, one that verifies the "
            "remaining batches (the last one with its DATA), and one per batch's message text, "
            "which carries the next batch's envelope.", "",
            "| recipients | floor | server | from wall times | messages | RCPT commands | "
            "wall ms (smaller / larger delay) |", "| --- | --- | --- | --- | --- | --- | --- |"]
    for count, e in b5["counts"].items():
        if "error" in e:
            out.append(f"| {count} | {b5_floor(int(count), limit):g} | failed: "
                       f"{e['error'][:120]} | | | | |")
            continue
        out.append(f"| {count} | {b5_floor(int(count), limit):g} | {e['server_waits']:g} | "
                   f"{e['round_trips']:.2f} / {e['round_trips_min']:.2f} | {e['messages']} | "
                   f"{e['rcpt_commands']} | {ms(e['wall_low_s'])} / {ms(e['wall_high_s'])} |")
    out += ["", "The sink's reply batches at the larger delay:", ""]
    for count, e in b5["counts"].items():
        if "batches" in e:
            text = " ".join(f"{lbl}@{'hs' if gap is None else round(gap / 1000)}"
                            for lbl, gap in e["batches"])
            out.append(f"- {count}: `{text}` (ms)")
    out.append("")
    return out


def oauth_rows(oauth):
    """B4: sends that sign in with a stored token, beside the password send."""
    if not oauth:
        return []
    out = []
    password = oauth["password"]["median_s"]
    out += ["## B4: sends that sign in with a stored token", "",
            "The small send of B2 (STARTTLS + AUTH, 1 recipient, to bench_smtp_sink, which "
            "offers XOAUTH2 too), run in turn in each mode: with no token stored (the password "
            "send), with a cached access token that has an hour left, and with one that has "
            "expired, so that quillet renews it at the test identity provider "
            "(tests/blackbox/identity_provider.py, HTTPS on 127.0.0.1) before it sends. "
            "\"HTTP requests\" is what the provider saw per send; \"shared objects\" what the "
            "run opened (strace), which shows that only a renewal loads libcurl.", "",
            "| send | median ms | min ms | − password send, ms | HTTP requests per send | "
            "shared objects opened | libcurl loaded |",
            "| --- | --- | --- | --- | --- | --- | --- |"]
    for mode, e in oauth.items():
        objects = e.get("shared_objects")
        count = "–" if objects is None else str(len(objects))
        curl = "–" if objects is None else (
            "yes" if any(o.startswith("libcurl") for o in objects) else "no")
        out.append(f"| {mode} | {ms(e['median_s'])} | {ms(e['min_s'])} | "
                   f"{(e['median_s'] - password) * 1000:+.1f} | "
                   f"{', '.join(str(n) for n in e['http_requests'])} | {count} | {curl} |")
    out.append("")
    return out


def send_startup_rows(sendstart):
    """The send start-up part: time to connect and shared objects mapped, by build and body."""
    if not sendstart:
        return []
    out = ["", "## Start-up of a small send", "",
           "From the start of quillet until it connects to the server (plain SMTP to a listener "
           "on loopback that hangs up at once): options read, the mail layer loaded, the message "
           "composed. Run in turn; the shared objects are those mapped at that moment. CPU ms "
           "is user + system time of the whole run (start-up, then the report of the failed "
           "send), which other work on the machine disturbs less than wall time. "
           + ("Builds: " + ", ".join(f"`{b}`" for b in sendstart["builds"]) + "."
              if len(sendstart["builds"]) > 1 else ""), "",
           "| build | body | median ms | min ms | CPU ms | shared objects | mapped MiB | largest |",
           "| --- | --- | --- | --- | --- | --- | --- | --- |"]
    for row in sendstart["rows"]:
        largest = ", ".join(f"{name} {size / 1048576:.1f}" for name, size in row["largest"])
        cpu = ms(row["cpu_median_s"]) if "cpu_median_s" in row else "–"
        out.append(f"| {row['build']} | {row['body']} | {ms(row['median_s'])} | "
                   f"{ms(row['min_s'])} | {cpu} | {row['objects']} | "
                   f"{row['mapped_bytes'] / 1048576:.1f} | {largest} |")
    return out


def target_rows(r, peers):
    rows = []
    for mode, title, wanted in B1_MODES:
        e = r["b1"].get(mode, {}).get("quillet")
        if not e or "error" in e:
            rows.append(f"| B1 {title} | {wanted} round trips | not measured | – |")
            continue
        # The sink's count is exact; the wall-time estimates carry the machine's noise.
        met = e["server_waits"] <= wanted
        rows.append(f"| B1 {title} | {wanted} round trips (floor) | server {e['server_waits']:g}; "
                    f"from wall times {e['round_trips']:.2f} (paired medians) / "
                    f"{e.get('round_trips_min', float('nan')):.2f} (minimums) | "
                    f"{'yes' if met else 'no'} |")
    b5 = r.get("rcpt_limit")
    for count, e in (b5 or {}).get("counts", {}).items():
        floor = b5_floor(int(count), b5["limit"])
        if "error" in e:
            rows.append(f"| B5 {count} recipients, limit {b5['limit']} | {floor:g} round trips | "
                        "failed | no |")
            continue
        rows.append(f"| B5 {count} recipients, limit {b5['limit']} | {floor:g} round trips, every "
                    f"recipient served | server {e['server_waits']:g}; from wall times "
                    f"{e['round_trips']:.2f} / {e['round_trips_min']:.2f}; {e['messages']} "
                    f"messages | {'yes' if e['server_waits'] <= floor else 'no'} |")
    b2 = r.get("b2", {})
    q = b2.get("quillet", {}).get("median_s")
    peer_times = {p: b2[p]["median_s"] for p in peers if "median_s" in b2.get(p, {})}
    if q and peer_times:
        fastest = min(peer_times, key=peer_times.get)
        value = q / peer_times[fastest]
        rows.append(f"| B2 small send, one-file trust | below 1.0 × fastest peer | {value:.2f} × "
                    f"{fastest} ({ms(q)} vs {ms(peer_times[fastest])} ms) | "
                    f"{'yes' if value < 1 else 'no'} |")
    system = r.get("b2_system_like", {})
    quillet, curl = system.get("quillet", {}), system.get("curl", {})
    if quillet.get("instructions") and curl.get("instructions"):
        value = quillet["instructions"] / curl["instructions"]
        rows.append(f"| B2 small send, system-like trust: instructions | at most 0.2 × curl | "
                    f"{value:.2f} × ({millions(quillet['instructions'])} vs "
                    f"{millions(curl['instructions'])} M) | {'yes' if value <= 0.2 else 'no'} |")
    if quillet.get("median_s") and curl.get("median_s"):
        value = quillet["median_s"] / curl["median_s"]
        rows.append(f"| B2 small send, system-like trust: wall time | at most 0.5 × curl | "
                    f"{value:.2f} × ({ms(quillet['median_s'])} vs {ms(curl['median_s'])} ms, "
                    f"medians) | {'yes' if value <= 0.5 else 'no'} |")
    for key, name, _ in B2_TRUSTS:
        e = r.get(key, {}).get("quillet", {})
        step, reads = e.get("trust_instructions"), e.get("trust_read_instructions")
        if step is not None:
            beyond = step - (reads or 0)
            rows.append(f"| B2 trust step, {name} trust: no certificate paid for that the chain "
                        f"does not use | at most 1 M instructions | {step / 1e6:.2f} M, of which "
                        f"{(reads or 0) / 1e6:.2f} M reading the one certificate the chain uses "
                        f"(the bench CA): {beyond / 1e6:.2f} M beyond it | "
                        f"{'yes' if beyond <= 1e6 else 'no'} |")
    usage = r.get("usage")
    if usage:
        diff = (usage["quillet"]["median_s"] - usage["bare C"]["median_s"]) * 1000
        rows.append(f"| B2 usage screen | within 2 ms of bare C | {diff:+.2f} ms | "
                    f"{'yes' if diff <= 2 else 'no'} |")
    oauth = r.get("oauth", {})
    for mode, wanted in (("cached token", 0), ("expired token", 1)):
        e = oauth.get(mode)
        if e:
            rows.append(f"| B4 send with {'a valid cached' if wanted == 0 else 'an expired'} "
                        f"token | {wanted} HTTP request{'s' if wanted != 1 else ''} | "
                        f"{', '.join(str(n) for n in e['http_requests'])} | "
                        f"{'yes' if e['http_requests'] == [wanted] else 'no'} |")
    now, before = oauth.get("password"), oauth.get("password, build before token sign-in")
    if now and before:
        grow = (now["median_s"] - before["median_s"]) * 1000
        same = now.get("shared_objects") == before.get("shared_objects")
        rows.append(f"| B4 small password send, start-up | no growth against the build before "
                    f"token sign-in | {grow:+.1f} ms (medians, {ms(now['median_s'])} vs "
                    f"{ms(before['median_s'])} ms); shared objects opened "
                    f"{'the same' if same else 'DIFFERENT'} | "
                    f"{'yes' if same and grow <= 1.0 else 'no'} |")
    b3 = r.get("b3", {})
    sizes = r["settings"]["SIZES_MB"]
    big, small = max(sizes), min(sizes)
    qb = b3.get(f"quillet/{big}", {})
    if qb:
        for peer in [p for p in ENCODING_PEERS if p in peers]:
            pt = b3.get(f"{peer}/{big}", {}).get("median_s")
            if pt:
                value = pt / qb["median_s"]
                rows.append(f"| B3 {big} MB vs {label(peer)} | ≥ 5× faster | {value:.1f}× | "
                            f"{'yes' if value >= 5 else 'no'} |")
        lim = r.get("limit", {}).get("median_s")
        if lim:
            value = qb["median_s"] / lim
            rows.append(f"| B3 {big} MB vs the floor | within 2× | {value:.2f}× "
                        f"({sec(qb['median_s'])} vs {sec(lim)} s) | {'yes' if value <= 2 else 'no'} |")
        qs = b3.get(f"quillet/{small}", {})
        if qs:
            grow = (qb["peak_rss_kb"] - qs["peak_rss_kb"]) / 1024
            rows.append(f"| B3 peak RSS {small} → {big} MB | within 2 MB | {grow:+.1f} MiB | "
                        f"{'yes' if abs(grow) <= 2 else 'no'} |")
            rows.append(f"| B3 peak RSS | ≤ 16 MB | {mib(qb['peak_rss_kb'])} MiB | "
                        f"{'yes' if qb['peak_rss_kb'] <= 16 * 1024 else 'no'} |")
    verified = r.get("verify", {}).get(f"quillet/{big}")
    if verified:
        rows.append(f"| B3 delivered bytes at {big} MB | identical | {verified} | "
                    f"{'yes' if verified == 'identical' else 'no'} |")
    return rows


if __name__ == "__main__":
    bench = Path(__file__).resolve().parent
    results = json.loads((bench / "work" / "results.json").read_text())
    (bench / "RESULTS.md").write_text(render(results))
    sys.exit(0)
