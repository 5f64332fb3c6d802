"""`make timeline`: one run under the kernel's record, drawn."""
