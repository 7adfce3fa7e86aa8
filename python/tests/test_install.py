# SPDX-License-Identifier: GPL-3.0-or-later
"""The module installed as users install it: pip into a fresh virtual
environment and into the user's site, and cmake --install into ~/.local,
each imported by the interpreter it was installed for, from outside the
build tree."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

BUILD = os.environ.get("TRACEL_BUILD_TREE")
SOURCE = os.environ.get("TRACEL_SOURCE_TREE")
pytestmark = pytest.mark.skipif(not (BUILD and SOURCE), reason="run by CTest, which names the trees")

# Draws the bundled photo and says where the module came from.
CHECK = (
    "import sys, tracel, tracel.batch, tracel.dask;"
    f"d = tracel.draw(tracel.read({os.path.join(SOURCE or '', 'samples', 'chelsea.png')!r}));"
    "print(tracel.__file__, tracel.__version__, d.shape)"
)


def clean_environment(home):
    """No PYTHONPATH to the build tree; HOME (and so the user's site) of the test's own."""
    environment = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONNOUSERSITE")}
    environment["HOME"] = str(home)
    return environment


def imported_from(python, environment, cwd):
    done = subprocess.run([python, "-c", CHECK], env=environment, cwd=cwd, capture_output=True,
                          text=True, check=True)
    path, version, shape = done.stdout.split(" ", 2)
    assert shape.strip() == "(300, 451)"
    return Path(path), version


def version():
    return subprocess.run([sys.executable, "-c", "import tracel; print(tracel.__version__)"],
                          capture_output=True, text=True, check=True).stdout.strip()


def pip_install(python, environment, *options):
    # The build tree is reused: pip's work goes under it, and the checkout is left as it was.
    subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", *options, SOURCE],
                   env={**environment, "TRACEL_BUILD_DIR": BUILD}, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def test_pip_installs_into_a_fresh_virtual_environment(tmp_path):
    environment = clean_environment(tmp_path)
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", tmp_path / "env"], check=True)
    python = str(tmp_path / "env" / "bin" / "python")
    pip_install(python, environment)
    path, installed = imported_from(python, environment, tmp_path)
    assert path.is_relative_to(tmp_path / "env") and installed == version()


@pytest.mark.parametrize("how", ["pip --user", "cmake --install --prefix ~/.local"])
def test_debians_python3_imports_the_module_from_the_users_site(how, tmp_path):
    environment = clean_environment(tmp_path)
    if how == "pip --user":
        # Debian marks its interpreter as managed by apt: pip installs for one user only when told to.
        pip_install("/usr/bin/python3", environment, "--user", "--break-system-packages")
    else:
        subprocess.run(["cmake", "--install", BUILD, "--prefix", tmp_path / ".local", "--component", "python"],
                       check=True, stdout=subprocess.DEVNULL)
    path, installed = imported_from("/usr/bin/python3", environment, tmp_path)
    assert path.is_relative_to(tmp_path / ".local" / "lib") and installed == version()
