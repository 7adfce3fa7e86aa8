# SPDX-License-Identifier: GPL-3.0-or-later
"""A program that imports tracel keeps what it does with its own SIGBUS: the
module's handler (for files cut short while mapped) passes every other bus
error on to the handler the program had."""
import os
import signal
import subprocess
import sys
import textwrap

import pytest

from conftest import SAMPLES

# Each program reads a photo first, so that the module's handler is in place.
READ = f"import tracel; tracel.read({str(SAMPLES / 'chelsea.jpg')!r})\n"


def run(program):
    # Under a preloaded AddressSanitizer the program's SIGBUS is the
    # sanitizer's unless it is told to leave it alone.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "handle_sigbus=0"]))
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(program)],
        capture_output=True,
        text=True,
        timeout=60,
        env=env,
    )


@pytest.mark.parametrize(
    "program",
    [
        pytest.param("{read}", id="default"),
        pytest.param(
            "import signal; signal.signal(signal.SIGBUS, signal.SIG_DFL)\n{read}",
            id="default set before the import",
        ),
        pytest.param(
            "import faulthandler; faulthandler.enable()\n{read}", id="faulthandler"
        ),
    ],
)
def test_a_sigbus_sent_still_ends_the_program(program):
    done = run(
        program.format(read=READ)
        + "import os, signal; os.kill(os.getpid(), signal.SIGBUS)\nprint('went on')\n"
    )
    assert done.returncode == -signal.SIGBUS, done.stdout + done.stderr
    assert "went on" not in done.stdout


@pytest.mark.parametrize("before", [True, False], ids=["before the read", "after the read"])
def test_the_programs_own_handler_gets_each_sigbus_once(before):
    install = textwrap.dedent(
        """\
        import signal
        caught = []
        signal.signal(signal.SIGBUS, lambda number, frame: caught.append(number))
        """
    )
    program = (install + READ) if before else (READ + install)
    done = run(
        program
        + textwrap.dedent(
            """\
            signal.raise_signal(signal.SIGBUS)
            signal.raise_signal(signal.SIGBUS)
            print(len(caught))
            """
        )
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "2"


def test_a_bus_error_in_the_programs_own_mapping_reaches_faulthandler(tmp_path):
    # A page of a mapped file that is cut away faults with SIGBUS in the
    # program's own code: faulthandler, enabled before the import, reports it.
    cut = tmp_path / "cut.bin"
    cut.write_bytes(b"x" * 65536)
    done = run(
        "import faulthandler; faulthandler.enable()\n"
        + READ
        + textwrap.dedent(
            f"""\
            import mmap, os
            with open({str(cut)!r}, "r+b") as f:
                m = mmap.mmap(f.fileno(), 0)
                os.truncate(f.fileno(), 0)
                m[60000]
            print('went on')
            """
        )
    )
    assert done.returncode == -signal.SIGBUS, done.stdout + done.stderr
    assert "Bus error" in done.stderr
    assert "went on" not in done.stdout
