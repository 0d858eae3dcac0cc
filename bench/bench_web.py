"""The page in headless Chromium (bench_web.mjs): time to ready, LA of one 64 KiB entry in
the page against the whole process, the 62 MiB tape of 999 entries viewed and listed, the
page's size gzipped. Skipped, with a message, without node, the page (make web) or
Chromium."""
import os
import shutil
import subprocess


def run(binary, work):
    here = os.path.dirname(os.path.abspath(__file__))
    page = os.environ.get("BENCH_WEB_BUILD") or os.path.join(here, "..", "build-web")
    if not shutil.which("node"):
        print("bench_web: skipped, no node")
        return
    import benchlib
    subprocess.run(["node", os.path.join(here, "bench_web.mjs"), page, binary, benchlib.STOPWATCH],
                   check=True)
