"""What both pictures share: matplotlib without a display, the colours of
the two threads and of broken runs, and saving as PNG and SVG."""

import matplotlib

matplotlib.use("Agg")  # files only; no display is needed or used

import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

# Colours that stay apart for colour-blind readers too.
THREAD_COLOURS = {1: "#009E73", 2: "#0072B2"}  # "Vlakno 1" green, "Vlakno 2" blue
BROKEN_COLOUR = "#D55E00"  # vermillion: a run that broke an expectation

plt.rcParams.update(
    {
        "svg.fonttype": "none",  # text stays text in the SVG
        "svg.hashsalt": "vlakna",  # the same ids in every SVG made from the same runs
        "font.size": 9,
    }
)


def save_both(figure, stem) -> list:
    """Writes `stem`.png and `stem`.svg and returns their paths."""
    paths = [stem.with_suffix(".png"), stem.with_suffix(".svg")]
    figure.savefig(paths[0], dpi=100, metadata={"Software": None})
    figure.savefig(paths[1], metadata={"Date": None, "Creator": None})
    plt.close(figure)
    return paths
