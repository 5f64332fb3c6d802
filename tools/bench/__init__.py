"""The benchmark's figures, from what bench/run.sh measured."""
