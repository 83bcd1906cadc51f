"""`cmake --install` of the build: the tree it lays out, and a program that finds its module there
from its own directory, wherever the tree is put."""

import os
import pathlib
import shutil
import subprocess

import pytest

from conftest import BUILD_DIR, run_program

SEND = ["-from", "a@example.org", "-to", "b@example.org", "-subject", "installed"]


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    prefix = tmp_path_factory.mktemp("prefix")
    subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(prefix)], check=True,
                   capture_output=True)
    return prefix


def test_install_lays_out_program_module_man_page_and_documents(installed):
    files = sorted(str(p.relative_to(installed)) for p in installed.rglob("*") if p.is_file())
    # The module folder is the build's library folder (lib, or lib/<multiarch> under /usr).
    [module] = [f for f in files if f.endswith("/quillet/quillet-mail.so")]
    assert module.startswith("lib")
    html_module = module.replace("quillet-mail.so", "quillet-html.so")
    http_module = module.replace("quillet-mail.so", "quillet-http.so")
    assert files == sorted(["bin/quillet", module, html_module, http_module,
                            "share/man/man1/quillet.1.gz", "share/doc/quillet/README.md",
                            "share/doc/quillet/copyright", "share/doc/quillet/changelog.gz"])
    assert os.access(installed / "bin/quillet", os.X_OK)
    for each in (module, html_module, http_module):
        assert (installed / each).stat().st_mode & 0o777 == 0o644


def test_installed_program_loads_its_module_from_the_tree_moved_anywhere(installed, tmp_path):
    moved = tmp_path / "moved"
    shutil.copytree(installed, moved, symlinks=True)
    # An HTML body: the mail layer finds the HTML renderer there too.
    (tmp_path / "body.html").write_text("<p>From the <b>moved</b> tree</p>\n")
    result = run_program(moved / "bin/quillet", ["-preview", "-", *SEND, "-htmlbody", "body.html"],
                         cwd=tmp_path)
    assert result.returncode == 0, result
    assert b"\r\nSubject: installed\r\n" in result.stdout
    assert b"\r\n\r\nFrom the moved tree\r\n" in result.stdout


def test_a_missing_module_is_named_in_the_reason(installed, tmp_path):
    alone = tmp_path / "bin"
    alone.mkdir()
    shutil.copy(installed / "bin/quillet", alone)
    result = run_program(alone / "quillet", ["-preview", "out.eml", *SEND], cwd=tmp_path)
    assert result.returncode == 1
    assert result.stdout.endswith(b"Mail not sent: preview failure\n")
    assert result.stderr.startswith(b"cannot load the mail layer: ")
    assert b"quillet-mail.so" in result.stderr
    # A send without its mail layer: a fault of this installation.
    send = run_program(alone / "quillet", ["-server", "127.0.0.1", *SEND], cwd=tmp_path,
                       env={"QUILLET_EXIT_STATUS": "detailed"})
    assert send.returncode == 70, send
    assert send.stdout.endswith(b"Mail sent failure\n")
    assert send.stderr.startswith(b"cannot load the mail layer: ")


def test_a_missing_html_module_is_named_and_only_html_bodies_need_it(installed, tmp_path):
    partial = tmp_path / "partial"
    shutil.copytree(installed, partial, symlinks=True)
    [html_module] = partial.rglob("quillet-html.so")
    html_module.unlink()
    (tmp_path / "body.html").write_text("<p>x</p>\n")
    (tmp_path / "body.txt").write_text("x\n")
    plain = run_program(partial / "bin/quillet", ["-preview", "-", *SEND, "-textbody", "body.txt"],
                        cwd=tmp_path)
    assert plain.returncode == 0, plain
    html = run_program(partial / "bin/quillet", ["-preview", "out.eml", *SEND,
                                                 "-htmlbody", "body.html"], cwd=tmp_path,
                       env={"QUILLET_EXIT_STATUS": "detailed"})
    assert html.returncode == 70  # a fault of this installation, not of the message
    assert html.stdout.endswith(b"Mail not sent: preview failure\n")
    assert html.stderr.startswith(b"cannot load the HTML renderer: ")
    assert b"quillet-html.so" in html.stderr
