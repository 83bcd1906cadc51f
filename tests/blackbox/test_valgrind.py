"""One real send under valgrind's memcheck: no leak, no invalid access.

Runs only where valgrind is installed and the program is not built with the sanitizers (the two
do not mix). With -s, pytest shows valgrind's heap summary.
"""

import os
import re
import shutil
import subprocess

import pytest

from hostile_fixtures import PASSWORD, SENDER, hostile, pki, quillet_env  # noqa: F401

VALGRIND = shutil.which("valgrind")


def built_with_sanitizers(path):
    return b"__asan_init" in path.read_bytes()


@pytest.mark.skipif(VALGRIND is None, reason="valgrind is not installed")
def test_send_under_valgrind_leaks_nothing(quillet_bin, pki, hostile, tmp_path):
    if built_with_sanitizers(quillet_bin):
        pytest.skip("the sanitizer build cannot run under valgrind")
    server = hostile()
    attachment = tmp_path / "report.csv"
    attachment.write_bytes(b"a,b\r\n1,2\r\n" * 20000)
    (tmp_path / "body.htm").write_text("<p>Hello <b>there</b></p>")
    report = tmp_path.parent / f"{tmp_path.name}.valgrind"
    env = dict(os.environ)
    # valgrind slows the TLS handshake down a lot: leave the timeouts room.
    env.update(quillet_env(pki, {"QUILLET_TEST_TIMEOUT_MS": "30000"}))
    completed = subprocess.run(
        [VALGRIND, "--leak-check=full", "--show-leak-kinds=definite,indirect,possible",
         "--errors-for-leak-kinds=definite,indirect,possible", "--error-exitcode=99",
         f"--log-file={report}", str(quillet_bin), "-server", "127.0.0.1", "-port",
         str(server.port), "-from", SENDER, "-to", "b@example.com,c@example.com", "-pass",
         PASSWORD, "-subject", "valgrind \u00e9t\u00e9", "-htmlbody", "body.htm",
         "-attachment", "report.csv"],
        cwd=tmp_path, env=env, capture_output=True, timeout=300)
    text = report.read_text()
    summary = "\n".join(line.split(" ", 1)[1] for line in text.splitlines()
                        if re.search(r"(in use at exit|lost:|reachable:|ERROR SUMMARY)", line))
    print(summary)
    assert completed.returncode == 1, (completed, text[-3000:])
    assert completed.stdout.endswith(b"Mail sent successfully with return code 0\n"), completed
    assert re.search(r"ERROR SUMMARY: 0 errors", text), text[-5000:]
