"""The checks of the packages people download, and their release copies."""
