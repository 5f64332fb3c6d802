"""`make pictures`: many runs of the program, drawn."""
