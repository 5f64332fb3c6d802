"""A program run in one setting: the settings, the run itself, and the check
of what it printed."""
