"""The project's Python tools: commands that run the vlakna program, check
what it did and show it (`python3 -m tools.pictures`, `tools.timeline`,
...), the checks of its packages and the analysis of its benchmark.

Every command is a folder of this package with a `__main__.py`; what more
than one command needs sits in a folder of its own (`runs`, `perf`) or, for
the command line and the drawing style, at the top."""
