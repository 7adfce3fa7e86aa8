# SPDX-License-Identifier: GPL-3.0-or-later
from typing import Any, Literal, Sequence

EXIT_FAILED: int
EXIT_USAGE: int
EXIT_CLUSTER: int
EXIT_INTERRUPTED: int

class BatchError(Exception):
    status: int
    def __init__(self, message: str, status: int) -> None: ...

class Result:
    drawn: int
    written_as_decoded: int
    skipped: int
    failures: list[tuple[str, str]]
    def summary(self) -> str: ...

def run(
    src_dir: str,
    dst_dir: str,
    mode: Literal["gray", "mono"] = "gray",
    *,
    flatten: bool = False,
    client: Any = None,
    workers: int | None = None,
    scheduler: str | None = None,
    timeout: float = 10.0,
    progress: bool = False,
) -> Result: ...
def main(argv: Sequence[str] | None = None) -> int: ...
