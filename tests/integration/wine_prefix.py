"""Readies the wine prefix of the win32 test run (WINEPREFIX) and starts a
wine server that outlives single test processes, so that each emulator start
under wine costs a second or two instead of a fresh server's start-up."""

import os
import subprocess
import sys

prefix = os.environ["WINEPREFIX"]
os.makedirs(prefix, exist_ok=True)
quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}

# The server stays 60 s after its last client, then ends by itself.
subprocess.run(["wineserver", "-p60"], timeout=60, **quiet)
status = subprocess.run(["wineboot", "-i"], timeout=600, **quiet).returncode
sys.exit(status)
