"""`make page`: one self-contained HTML page that tells the whole story of
vlakna from the files the other commands write, its charts drawn in the
browser by a charting library inlined into it."""
