"""Shared fixtures of the black-box tests: where the built programs are and how to run them."""

import os
import pathlib
import shlex
import shutil
import subprocess
import tempfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("QUILLET_BUILD_DIR", ROOT / "build"))

# The Windows build's run (scripts/test-windows): QUILLET_TARGET=windows names the .exe programs of
# QUILLET_BUILD_DIR, and QUILLET_RUNNER the command that runs them here ("wine").
WINDOWS = os.environ.get("QUILLET_TARGET") == "windows"
RUNNER = shlex.split(os.environ.get("QUILLET_RUNNER", ""))
EXE_SUFFIX = ".exe" if WINDOWS else ""
TEST_TOOLS = {source.stem for source in (ROOT / "tests" / "tools").glob("*.cpp")}


def linux_only(reason):
    """Marks a test of what only the Linux build has or does, skipped for the Windows build."""
    return pytest.mark.skipif(WINDOWS, reason=f"Linux build only: {reason}")


def as_on_linux(data, what="output"):
    """The bytes as the Linux build writes them. The Windows build ends every line with CR LF
    (console and log); this checks that no line ends in LF alone and gives the text with LF."""
    if not WINDOWS:
        return data
    bare = data.replace(b"\r\n", b"").count(b"\n")
    assert bare == 0, f"{what}: {bare} line(s) end in LF alone, not CR LF: {data!r}"
    return data.replace(b"\r\n", b"\n")


def shown_in(directory, name):
    """How the program shows the file `name` (as given) of its working directory `directory`. The
    Windows program sees the Linux root as wine's drive Z: and joins with a backslash."""
    if not WINDOWS:
        return f"{directory}/{name}"
    return "Z:" + str(directory).replace("/", "\\") + "\\" + name


# The unprivileged user for the tests that need file permissions to count (they do not for root),
# by number: its group has another name on Debian.
NOBODY = "65534"


def built_program(name):
    path = BUILD_DIR / (name + EXE_SUFFIX)
    if not path.exists():
        pytest.fail(f"{path} is missing: build the project first (scripts/build)")
    return path


class Unprivileged:
    """Runs built programs as the unprivileged user NOBODY.

    Root drops to it with setpriv; a user who may use sudo gets the same through `sudo -n
    setpriv`. The checkout may lie in a folder that NOBODY cannot enter (root's home, any
    `mktemp -d` folder), so the program and its modules are first copied into a folder of its own
    under /tmp that everyone may enter, and that folder is removed when the session ends. The
    user's own folders are never opened up.
    """

    def __init__(self):
        self._folder = None
        self._copies = {}
        self._prefix = None
        self._why_not = None
        self._probed = False

    def _probe(self):
        if self._probed:
            return
        self._probed = True
        if WINDOWS:
            self._why_not = "file permissions of another user are not tested under wine"
            return
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            self._why_not = "setpriv (util-linux) is not installed"
            return
        drop = [setpriv, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
        if os.geteuid() == 0:
            self._prefix = drop
            return
        sudo = shutil.which("sudo")
        if sudo is not None and subprocess.run(
                [sudo, "-n", setpriv, "--version"], capture_output=True).returncode == 0:
            self._prefix = [sudo, "-n", "--", *drop]
            return
        self._why_not = ("cannot run as an unprivileged user: not root, and sudo does not let "
                         "this user run setpriv without a password")

    def require(self):
        """Skips the calling test, saying why, when no unprivileged user can be had."""
        self._probe()
        if self._prefix is None:
            pytest.skip(self._why_not)

    def _reachable_folder(self):
        if self._folder is None:
            self._folder = pathlib.Path(tempfile.mkdtemp(prefix="quillet-unprivileged-",
                                                         dir="/tmp"))
            self._folder.chmod(0o755)
        return self._folder

    def copy(self, path):
        """A copy of `path` that NOBODY can read (and run, for a program). A built program comes
        with the modules it loads from beside it."""
        path = pathlib.Path(path)
        if path not in self._copies:
            folder = self._reachable_folder() / f"{len(self._copies)}"
            folder.mkdir(mode=0o755)
            os.chmod(folder, 0o755)
            companions = sorted(path.parent.glob("quillet-*.so")) if os.access(path, os.X_OK) \
                else []
            for source in [path, *companions]:
                target = folder / source.name
                shutil.copy2(source, target)
                mode = 0o755 if os.access(source, os.X_OK) else 0o644
                target.chmod(mode)
            self._copies[path] = folder / path.name
        return self._copies[path]

    def give(self, path):
        """Makes NOBODY the owner of `path`."""
        self.require()
        if os.geteuid() == 0:
            shutil.chown(path, int(NOBODY), int(NOBODY))
        else:
            subprocess.run(["sudo", "-n", "chown", f"{NOBODY}:{NOBODY}", str(path)], check=True)

    def read_bytes(self, path):
        """The content of a file that only NOBODY may read."""
        self.require()
        if os.geteuid() == 0:
            return pathlib.Path(path).read_bytes()
        return subprocess.run(["sudo", "-n", "cat", "--", str(path)], check=True,
                              capture_output=True).stdout

    def command(self, program, args, env, umask=None):
        """The command line that runs a copy of `program` with `args` as NOBODY, with exactly the
        environment `env` (sudo would otherwise reset it) and, when given, that umask."""
        self.require()
        command = [*self._prefix, "/usr/bin/env", "-i",
                   *(f"{key}={value}" for key, value in env.items())]
        if umask is not None:
            command += ["/bin/sh", "-c", f'umask {umask:03o} && exec "$0" "$@"']
        return [*command, str(self.copy(program)), *map(str, args)]

    def cleanup(self):
        if self._folder is not None:
            # Anything NOBODY wrote lies in the test's own folders, not here.
            shutil.rmtree(self._folder, ignore_errors=True)
            self._folder = None
            self._copies = {}


UNPRIVILEGED = Unprivileged()


@pytest.fixture(scope="session", autouse=True)
def _remove_unprivileged_copies():
    yield
    UNPRIVILEGED.cleanup()


@pytest.fixture(scope="session", autouse=True)
def _empty_token_store():
    """Every run gets an empty token store unless a test names one: a token that the person
    running the tests stored for a test server must not change how the tests' sends sign in. The
    folder lies where anyone may enter it, so that runs as NOBODY find no token rather than a
    folder they may not read."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="quillet-token-store-", dir="/tmp"))
    folder.chmod(0o755)
    saved = os.environ.get("QUILLET_TOKEN_DIR")
    os.environ["QUILLET_TOKEN_DIR"] = str(folder)
    yield
    if saved is None:
        del os.environ["QUILLET_TOKEN_DIR"]
    else:
        os.environ["QUILLET_TOKEN_DIR"] = saved
    stored = sorted(path.name for path in folder.iterdir())
    shutil.rmtree(folder, ignore_errors=True)
    assert not stored, f"a test stored a token in the shared empty store: {stored}"


@pytest.fixture(scope="session")
def quillet_bin():
    return built_program("quillet")


def run_program(path, args, cwd=None, env=None, timeout=60, user=None):
    """Runs a built program; returns the CompletedProcess with bytes stdout/stderr (stderr with
    LF line ends; raw_stderr as the program wrote it).

    `user` (only NOBODY) runs it as the unprivileged user, for tests that need file permissions
    to count, which they do not for root; the test is skipped when no such user can be had.
    """
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    if user is None:
        command = [*RUNNER, str(path), *args]
    else:
        assert str(user) == NOBODY, "the tests know one unprivileged user"
        command = UNPRIVILEGED.command(path, args, full_env)
    result = subprocess.run(command, cwd=cwd, env=full_env, capture_output=True, timeout=timeout)
    result.raw_stderr = result.stderr  # as written: CR LF line ends from the Windows build
    if WINDOWS:
        # The program's report is checked for CR LF line ends; the test tools' output is only
        # made comparable.
        name = pathlib.Path(path).name
        if pathlib.Path(path).stem not in TEST_TOOLS:
            result.stdout = as_on_linux(result.stdout, f"{name}'s standard output")
        else:
            result.stdout = result.stdout.replace(b"\r\n", b"\n")
        result.stderr = result.stderr.replace(b"\r\n", b"\n")
    return result


@pytest.fixture
def run_quillet(quillet_bin, tmp_path):
    """Runs quillet with the given arguments, by default in a fresh working directory."""

    def run(*args, cwd=None, env=None, timeout=60, user=None):
        return run_program(quillet_bin, [str(a) for a in args], cwd=cwd or tmp_path, env=env,
                           timeout=timeout, user=user)

    return run
