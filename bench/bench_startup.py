"""Start-up cost: a usage error answered by end of input, against `true`."""
from benchlib import measure, report


def run(binary, work):
    ours = measure([binary], runs=200, stdin_bytes=b"")
    peer = measure(["true"], runs=200)
    report("start-up (usage error, end of input)", ours, peer, "true", goal=1.3)
