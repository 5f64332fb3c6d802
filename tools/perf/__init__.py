"""The kernel's record of a run, made and read with perf."""
