"""Shared fixtures of the black-box tests: where the built programs are and how to run them."""

import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("QUILLET_BUILD_DIR", ROOT / "build"))


def built_program(name):
    path = BUILD_DIR / name
    if not path.exists():
        pytest.fail(f"{path} is missing: build the project first (scripts/build)")
    return path


@pytest.fixture(scope="session")
def quillet_bin():
    return built_program("quillet")


def run_program(path, args, cwd=None, env=None, timeout=60, user=None):
    """Runs a built program; returns the CompletedProcess with bytes stdout/stderr.

    `user` runs it as that unprivileged user (through setpriv), for tests that need file
    permissions to count, which they do not for root.
    """
    command = [str(path), *args]
    if user is not None:
        command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *command]
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    return subprocess.run(command, cwd=cwd, env=full_env, capture_output=True, timeout=timeout)


@pytest.fixture
def run_quillet(quillet_bin, tmp_path):
    """Runs quillet with the given arguments, by default in a fresh working directory."""

    def run(*args, cwd=None, env=None, timeout=60, user=None):
        return run_program(quillet_bin, [str(a) for a in args], cwd=cwd or tmp_path, env=env,
                           timeout=timeout, user=user)

    return run
