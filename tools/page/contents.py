"""The page's sections in the order a learner reads them: each one's key
(its anchor and its template's name), title, number and what it shows, for
the contents, the headings and the templates that name another section."""

SECTIONS = (
    ("program", "The program", "its code, and a run at a terminal"),
    ("proof", "What is guaranteed, and the proof", "what no scheduler can change"),
    ("runs", "Over many runs", "what the program printed, run after run"),
    ("timeline", "One run, explained", "the kernel's record of one run, and why the handover came"),
    ("policies", "What preemption changes", "the same program under each scheduling policy"),
    ("schedulers", "Two schedulers, one program", "Linux 6.1's CFS beside 7.3's EEVDF"),
    ("rerun", "Getting it, and making each section again", "the repository and the commands"),
)
TITLES = {key: title for key, title, _ in SECTIONS}
NUMBERS = {key: number for number, (key, _, _) in enumerate(SECTIONS, start=1)}
