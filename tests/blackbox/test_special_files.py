"""Files whose size says nothing of what they deliver, named as the attachment.

A device or a /proc file claims a size of 0 whatever it delivers, and /dev/zero never ends: the
message size is announced before the upload, so such an attachment must end the run in order,
never hang it or send a message that is not what was announced.
"""

import pytest

from hostile_fixtures import (  # noqa: F401  (pytest fixtures)
    assert_failed_cleanly, hostile, pki, run_send, send_args)


@pytest.fixture
def server(hostile):
    return hostile(advertise_starttls=False, auth_mechanisms=())


@pytest.mark.parametrize("path", ["/dev/zero", "/proc/self/status"])
def test_attachment_that_delivers_more_than_its_size(run_quillet, pki, tmp_path, server, path):
    run = run_send(run_quillet, pki,
                   send_args(server.port, ssl="0", auth="0", extra=["-attachment", path]),
                   tmp_path)
    assert_failed_cleanly(run)
    assert server.all_messages() == []
