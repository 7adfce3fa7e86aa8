# SPDX-License-Identifier: GPL-3.0-or-later
"""python3 -m tracel: draws picture files from the command line, with the
options of tracel-cli that a few files need (tracel-cli itself streams,
reads standard input and bounds its memory: use it for large batches, and
python3 -m tracel.batch for folders on a Dask cluster).

    python3 -m tracel [-m gray|mono] [--flatten] [-o FILE | -d DIR] [--force] [-q] INPUT...

Each INPUT is drawn to -o FILE, or to "sketch_" + its name beside it or in
DIR, as tracel-cli names it; an existing output is kept unless --force. A
picture with transparency or a palette is written as decoded with a warning,
or drawn with --flatten. Exit status: 0 when every input was handled, 1 when
any failed, 2 for a usage error.
"""

import argparse
import os
import sys

import tracel
from tracel import _tracel


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m tracel",
        description="Draws picture files as pencil drawings (tracel-cli has every option).",
    )
    parser.add_argument("inputs", nargs="+", metavar="INPUT")
    parser.add_argument("-m", "--mode", choices=["gray", "mono"], default="gray")
    parser.add_argument("--flatten", action="store_true",
                        help="draw pictures with transparency or a palette, put over white")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("-o", "--output", metavar="FILE", help="the drawing of the one INPUT")
    where.add_argument("-d", "--dir", metavar="DIR", help="folder of the drawings")
    parser.add_argument("--force", action="store_true", help="replace outputs that exist")
    parser.add_argument("-q", "--quiet", action="store_true", help="no warnings")
    parser.add_argument("-V", "--version", action="version", version=f"tracel {tracel.__version__}")
    arguments = parser.parse_args(argv)
    if arguments.output and len(arguments.inputs) > 1:
        parser.error("-o takes one INPUT")
    return arguments


def reason(error, source, target):
    """Why a drawing failed, in tracel-cli's words where it has them."""
    if isinstance(error, FileExistsError):
        return f"'{target}' exists; use --force to replace it"
    if isinstance(error, OSError) and error.filename is not None:
        text = error.strerror if error.strerror else str(error)
        if os.fsdecode(error.filename) == os.fsdecode(source):
            return text
        return f"'{os.fsdecode(error.filename)}': {text}"
    return str(error) or "out of memory"


def main(argv=None):
    """python3 -m tracel with `argv` (default: the command line's); the exit status."""
    arguments = parse_arguments(argv)
    failed = False
    for source in arguments.inputs:
        target = arguments.output or tracel.drawing_path(source, arguments.dir)
        try:
            # The native call gives why a picture was not drawn, rather than a warning.
            why_not = _tracel.draw_file(source, target, arguments.mode, arguments.force,
                                        arguments.flatten)
            if why_not and not arguments.quiet:
                print(f"tracel: {source}: warning: {why_not}", file=sys.stderr)
        except (OSError, ValueError, MemoryError) as error:
            failed = True
            print(f"tracel: {source}: {reason(error, source, target)}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
