"""Attachments whose size says nothing of what they deliver.

The message size is announced before the upload. A named pipe without a writer would block an
open() for ever, a device claims a size of 0 whatever it delivers, /dev/zero never ends: a name
that is not a regular file counts as not found, and the run sends without it. A /proc file is a
regular file of size 0 that delivers more: the send fails in order, never with a message that
differs from what was announced.
"""

import os

import pytest

from hostile_fixtures import (  # noqa: F401  (pytest fixtures)
    assert_failed_cleanly, assert_sent, hostile, pki, run_send, send_args)

NOT_REGULAR = ["/dev/zero", "/dev/null", "pipe"]


@pytest.mark.parametrize("path", NOT_REGULAR + ["/proc/self/status"])
def test_attachment_that_is_not_what_its_size_says(run_quillet, pki, tmp_path, hostile, path):
    server = hostile(advertise_starttls=False, auth_mechanisms=())
    os.mkfifo(tmp_path / "pipe")
    run = run_send(run_quillet, pki,
                   send_args(server.port, ssl="0", auth="0", extra=["-attachment", path]),
                   tmp_path)
    if path in NOT_REGULAR:
        assert_sent(run, warnings=[b"Warning: attachment [%s] not found: it is not a regular file; "
                                   b"the message has no attachment" % path.encode()])
        assert f"Attachment: [{path} !!Not Foud!!]\n".encode() in run.stdout
        (message,) = server.all_messages()
        assert b"Content-Disposition: attachment" not in message
    else:
        assert_failed_cleanly(run)
        assert server.all_messages() == []
