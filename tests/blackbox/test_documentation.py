"""The man page as built: it renders without a warning, and it documents every option, run mode
and environment variable the program knows."""

import os
import re
import shutil
import subprocess

import pytest

from conftest import BUILD_DIR, ROOT

MAN_PAGE = BUILD_DIR / "quillet.1"


@pytest.fixture(scope="module")
def rendered():
    if shutil.which("man") is None:
        pytest.fail("man is missing: scripts/setup installs man-db")
    result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", str(MAN_PAGE)],
                            capture_output=True, env={**os.environ, "MANWIDTH": "80"}, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stderr == b"", result.stderr.decode()
    return result.stdout.decode()


def test_man_page_has_the_conventional_sections(rendered):
    headings = re.findall(r"^([A-Z][A-Z ]+)$", rendered, re.MULTILINE)
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT",
                    "FILES", "EXAMPLES", "SEE ALSO"):
        assert section in headings
    conventional = [h for h in headings if h in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS")]
    assert conventional == ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS"]


def source_strings(pattern):
    found = set()
    for path in (ROOT / "src").rglob("*.*"):
        if path.suffix in (".h", ".cpp") and not path.stem.endswith("_test"):
            found.update(re.findall(pattern, path.read_text(errors="replace")))
    return found


def test_every_environment_variable_is_in_the_man_page_and_the_readme(rendered):
    variables = source_strings(r'"(QUILLET_[A-Z_]+)"') - {"QUILLET_MODULE_DIR_FROM_PROGRAM"}
    assert variables, "no QUILLET_ variable found in the sources"
    readme = (ROOT / "README.md").read_text()
    for variable in sorted(variables):
        assert variable in rendered, variable
        assert variable in readme, variable


def test_every_option_and_run_mode_is_in_the_man_page(rendered):
    options = set(re.findall(r'"(-[a-z]+)"', (ROOT / "src/options/option_table.cpp").read_text()))
    assert {"-server", "-htmlbody", "-ssl"} <= options
    # The sign-in's own options too.
    login = set(re.findall(r'\{"(-[a-z]+)"', (ROOT / "src/oauth/login_arguments.cpp").read_text()))
    assert {"-clientid", "-tenant", "-deviceurl"} <= login
    options |= login
    words = options | {"-inputfile", "-encrypt"} | source_strings(r'ModeWord = "(-[a-z-]+)"')
    assert "-preview" in words
    for word in sorted(words):
        assert re.search(r"(^|\W)" + re.escape(word) + r"\b", rendered), word


def test_every_module_is_in_the_man_page(rendered):
    modules = sorted(path.name for path in BUILD_DIR.glob("quillet-*.so"))
    assert "quillet-mail.so" in modules
    for module in modules:
        assert module in rendered, module
