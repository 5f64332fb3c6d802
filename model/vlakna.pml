/*
 * vlakna.pml: the two threads of vlakna, as the code runs them.
 *
 * One process per thread: `main` is the main thread (demo/main.cpp, then
 * VlaknoB inline, demo/vlakno_b.cpp), `VlaknoA` the started thread
 * (demo/vlakno_a.cpp). They share A and B, the statement lock over Output
 * (console/statement_lock.cpp), the pending code InOutRes and the stop path
 * (console/check.h, console/process_end.cpp).
 *
 * Configurations, chosen with -D on the spin command line:
 *   (none)       no console operation fails
 *   FAILURES     every push of a channel and the read may fail
 *   TWO_ENDS     the stop path on its own: two ends at the same moment
 *   MUTANT_...   one deliberate fault each, see model/check.sh
 *
 * What a step is: every load, store and read-modify-write of A, B, InOutRes
 * and the lock's two counters is one indivisible step (they are std::atomic;
 * see model/README.md for the weaker orders the code uses). A whole
 * channel operation (WriteText, EndLine, EndWrite, Flush) is one step: it
 * touches Output only under the statement lock. Bytes, the buffer and the
 * number of lines are abstracted; every append of a statement's text or line
 * end is an event the properties see.
 */

/* Threads, for the lock's holder and the owner of a line. */
#define NOBODY   0
#define MAIN     1      /* the main thread: main, then VlaknoB */
#define STARTED  2      /* the started thread: VlaknoA */
#define MIXED    3      /* openStatement: a line end closed the other thread's text */

/* The program's texts, as the events see them. */
#define NONE     0
#define BANNER   1      /* "Hlavni program: Spoustime druhe vlakno ..." */
#define V1       2      /* "Vlakno 1" */
#define V2       3      /* "Vlakno 2" */
#define CLOSING  4      /* "Hlavni program: Vypocet VlaknoB skoncil." */
#define PROMPT   5      /* "Hlavni program: Stiskni ENTER pro ukonceni ..." */

#define kWriteFailed  101
#define kReadFailed   5   /* any mapped OS error; only "not 0" matters */

/* Line counters saturate here: enough to tell 0, 1, 2 and "more". */
#define MANY_V1  2
#define MANY_V2  3

/* The ticket counters are std::uint32_t and wrap at 2^32; the model wraps
   them at TICKETS. That is exact while at most TICKETS tickets are drawn and
   not yet served (a waiting ticket is then less than TICKETS ahead of
   nowServing), which the property tickets_fit checks: each of the two
   threads holds one ticket at most. */
#ifndef TICKETS
#define TICKETS  2
#endif

#ifdef TWO_ENDS
#define FAILURES
#endif

/* ---- demo/shared_state.cpp ---- */
bit A;                  /* std::atomic<int32_t> A, 0 or 1 */
bit B;                  /* std::atomic<int32_t> B, 0 or 1 */

/* ---- console: InOutRes, the statement lock, the process end ---- */
byte InOutRes;          /* std::atomic<uint16_t> InOutRes; 0: none */
byte nextTicket;      /* statement_lock.cpp: the next ticket handed out, modulo TICKETS */
byte nowServing;      /* statement_lock.cpp: the ticket that holds the lock, modulo TICKETS */
bit heldHere[3];          /* statement_lock.cpp: thread_local heldHere, per thread */
byte ticketsOut;        /* nextTicket - nowServing, not wrapped (for tickets_fit only) */
#ifdef MUTANT_TEST_AND_SET_LOCK
bit g_locked;           /* the test-and-set lock this one replaced */
#endif
bit g_endClaimed;       /* process_end.cpp */
bit g_laterEndParked;   /* process_end.cpp */
bit ended;              /* platform::ExitProcess has run: every thread is gone */
byte exitStatus;

/* ---- what the properties see ---- */
byte last;              /* the text of the latest statement appended to Output */
bit bannerDone, closingDone, promptDone;
byte nV1, nV2;          /* "Vlakno 1" and "Vlakno 2" lines, saturating */
byte v2BeforeFirstV1;   /* "Vlakno 2" lines appended before the first "Vlakno 1" */
byte openStatement;     /* whose statement has text in Output without its end */
bit tick;               /* flips at every append to Output */
byte reports;           /* run-time error reports written */
bit outputHeld;         /* the ending thread has passed HoldOutput */
bit anyFailure;         /* some write or read has failed */

/* platform::WriteBytes inside PushOut: may fail, leaving 101. */
inline Push() {
#ifdef FAILURES
  if
  :: skip
  :: InOutRes = kWriteFailed; anyFailure = 1
  fi
#else
  skip
#endif
}

/* The append itself, seen by the properties. */
inline Appended(me, text) {
  tick = 1 - tick;
  openStatement = me;
  last = text;
  if
  :: text == BANNER -> bannerDone = 1
  :: text == V1 ->
     if
     :: nV1 == 0 -> v2BeforeFirstV1 = nV2
     :: else -> skip
     fi;
     if
     :: nV1 < MANY_V1 -> nV1++
     :: else -> skip
     fi
  :: text == V2 ->
     if
     :: nV2 < MANY_V2 -> nV2++
     :: else -> skip
     fi
  :: text == CLOSING -> closingDone = 1
  :: text == PROMPT -> promptDone = 1
  fi
}

/* ---- console/text_output.cpp ---- */

/* WriteText(Output, text): nothing while a code is pending (ReadyForOutput);
   otherwise Append, whose push (a full buffer) may fail. */
inline WriteText(me, text) {
  atomic {
    if
    :: InOutRes == 0 -> Appended(me, text); Push()
    :: else -> skip
    fi
  }
}

/* The end of a statement, seen by the properties: it closes the thread's
   own text, or marks the line as mixed. */
inline Ended(me) {
  tick = 1 - tick;
  if
  :: openStatement == me || openStatement == NOBODY -> openStatement = NOBODY
  :: else -> openStatement = MIXED
  fi
}

/* EndLine(Output): the line end, then the push on a character device. */
inline EndLine(me) {
  atomic {
    if
    :: InOutRes == 0 -> Ended(me); Push()
    :: else -> skip
    fi
  }
}

/* EndWrite(Output): the push of a prompt; does not test InOutRes. */
inline EndWrite(me) {
  atomic { Ended(me); Push() }
}

/* Flush(Output), at the process end. */
inline Flush() {
  atomic {
    if
    :: InOutRes == 0 -> Push()
    :: else -> skip
    fi
  }
}

/* ---- console/statement_lock.cpp ---- */

#ifndef MUTANT_TEST_AND_SET_LOCK

/* LockStatementUnless(giveUp): take a ticket with fetch_add on nextTicket,
   then wait (spin, then yield) until nowServing reaches it; give up, without
   the lock, once giveUp is set. The wait is one step that waits until either
   holds: the code's loop loads nowServing and then giveUp, so it may give up
   even when its turn comes between the two loads; the model lets it give up
   whenever giveUp is set. `ticket` is the function's local, so it is cleared
   when the call returns. The code loads giveUp with memory_order_relaxed,
   which this step, like every step, treats as ordered: see model/README.md. */
inline LockStatementUnless(me, giveUp) {
#ifdef MUTANT_TICKET_NOT_ATOMIC
  ticket = nextTicket;                        /* a load, then a store: not one fetch_add */
  atomic { nextTicket = (nextTicket + 1) % TICKETS; ticketsOut++ };
#else
  atomic { ticket = nextTicket; nextTicket = (ticket + 1) % TICKETS; ticketsOut++ };
#endif
  if
  :: atomic { nowServing == ticket -> heldHere[me] = 1; ticket = 0 }   /* returns true */
  :: atomic { giveUp -> ticket = 0 }                                   /* returns false */
  fi
}

/* LockStatement: LockStatementUnless(kNever). */
inline LockStatement(me) {
  LockStatementUnless(me, false)
}

/* UnlockStatement: only the holder writes nowServing, so its load and store
   are one step. */
inline UnlockStatement(me) {
  atomic { heldHere[me] = 0; nowServing = (nowServing + 1) % TICKETS; ticketsOut-- }
}

#else  /* MUTANT_TEST_AND_SET_LOCK: the lock before the ticket lock */

/* An exchange that waits while g_locked is set, or gives up once giveUp is. */
inline LockStatementUnless(me, giveUp) {
  if
  :: atomic { !g_locked -> g_locked = 1; heldHere[me] = 1 }
  :: atomic { giveUp -> skip }
  fi
}

inline LockStatement(me) {
  LockStatementUnless(me, false)
}

inline UnlockStatement(me) {
  atomic { heldHere[me] = 0; g_locked = 0 }
}

#endif

/* ---- console/process_end.cpp ---- */

/* ClaimProcessEnd: the first thread goes on; a later one parks until the
   process has ended (the sleep loop never returns). */
inline ClaimProcessEnd() {
#ifdef MUTANT_UNGUARDED_STOP
  skip
#else
  if
  :: atomic { !g_endClaimed -> g_endClaimed = 1 }     /* exchange(true) found false */
  :: atomic { g_endClaimed -> skip };                 /* exchange(true) found true */
     g_laterEndParked = 1;
     false                                            /* for (;;) sleep_for(1h) */
  fi
#endif
}

/* HoldOutput: keep the other thread's statements out of the report and the
   final push: take the statement lock unless this thread holds it already,
   giving up once the other thread has parked (it may hold the lock for ever). */
inline HoldOutput(me) {
#ifndef MUTANT_NO_HOLD_OUTPUT
  if
  :: heldHere[me] -> skip                               /* StatementLockHeldHere() */
  :: else ->
#ifdef MUTANT_HOLD_NO_GIVE_UP
     LockStatement(me)
#else
     LockStatementUnless(me, g_laterEndParked)
#endif
  fi;
#endif
  outputHeld = 1
}

/* FlushAndExit: push Output; a normal end that lost that push ends with its
   code; then platform::ExitProcess, which ends every thread. */
inline FlushAndExit(status) {
  Flush();
#ifndef MUTANT_IGNORE_LOST_OUTPUT
  if
  :: status == 0 && InOutRes != 0 -> status = InOutRes
  :: else -> skip
  fi;
#endif
  atomic { exitStatus = status; ended = 1 }
}

/* console/report.cpp, WriteReport: the report's lines on StdOut, whose
   pushes may fail (the later lines then do nothing). */
inline WriteReport() {
  atomic { reports++; Push() }
}

/* EndProcess(exitStatus) */
inline EndProcess(me, exitCode) {
  status = exitCode;
  ClaimProcessEnd();
  HoldOutput(me);
  FlushAndExit(status)
}

/* RunErrorStop(code, ...), reached through RunErrorStopAtCheck. */
inline RunErrorStop(me) {
  status = code;
  ClaimProcessEnd();
  HoldOutput(me);
  WriteReport();
  FlushAndExit(status)
}

/* ---- console/check.h ---- */

/* CheckConsoleResult: a relaxed load, then the code is taken with one
   exchange, so only one check ever takes it. */
inline CheckConsoleResult(me) {
  if
  :: InOutRes == 0 -> skip
  :: else ->
     atomic { code = InOutRes; InOutRes = 0 };        /* InOutRes.exchange(0) */
     if
     :: code != 0 -> RunErrorStop(me)
     :: else -> skip
     fi
  fi
}

/* ---- console/statements.h ---- */

inline WriteLine(me, text) {
  LockStatement(me);
  WriteText(me, text);
  CheckConsoleResult(me);
#ifdef MUTANT_SPLIT_LOCK
  UnlockStatement(me);        /* the lock covers the text and the line end apart */
  LockStatement(me);
#endif
  EndLine(me);
  CheckConsoleResult(me);
  UnlockStatement(me)
}

inline Write(me, text) {
  LockStatement(me);
  WriteText(me, text);
  CheckConsoleResult(me);
  EndWrite(me);
  CheckConsoleResult(me);
  UnlockStatement(me)
}

/* ReadStatement: ReadLine(Input), which may fail, then the check. */
inline ReadStatement(me) {
#ifdef FAILURES
  if
  :: skip
  :: InOutRes = kReadFailed; anyFailure = 1
  fi;
#endif
  CheckConsoleResult(me)
}

#ifndef TWO_ENDS

/* ---- demo/vlakno_b.cpp, run by main on the main thread ---- */
inline VlaknoB() {
#ifdef MUTANT_B_STORES_A_FIRST
  A = 1;
#endif
  WriteLine(MAIN, V2);
  do
  :: B == 0 -> WriteLine(MAIN, V2); A = 1
  :: else -> break
  od
}

/* ---- demo/vlakno_a.cpp, the started thread ---- */
proctype VlaknoA() {
  byte code, status, ticket;
#ifdef MUTANT_A_LOCAL_COPY
  bit a;                      /* A read once and kept in a local copy */
#define A_IS_0 (a == 0)
#else
#define A_IS_0 (A == 0)
#endif
  {
    WriteLine(STARTED, V1);
#ifdef MUTANT_A_LOCAL_COPY
    a = A;
#endif
    do
    :: A_IS_0 -> WriteLine(STARTED, V1)
    :: else -> break
    od;
    B = 1;
#ifdef MUTANT_A_STORES_B_EARLY
    WriteLine(STARTED, V1)    /* a last line after the store into B */
#endif
  } unless { ended }
}

/* ---- demo/main.cpp, the main thread ---- */
active proctype main() {
  byte code, status, ticket;
  {
#ifdef MUTANT_START_BEFORE_BANNER
    run VlaknoA();
#endif
    WriteLine(MAIN, BANNER);
    A = 0;
    B = 0;
#ifndef MUTANT_START_BEFORE_BANNER
    run VlaknoA();            /* platform::StartThread(VlaknoA, nullptr); it succeeds */
#endif
    VlaknoB();
    WriteLine(MAIN, CLOSING);
    Write(MAIN, PROMPT);
    ReadStatement(MAIN);
    EndProcess(MAIN, 0)
  } unless { ended }
}

#else  /* TWO_ENDS */

/* The stop path on its own: each thread makes one statement, which may fail
   and stop the process holding the lock, and then ends the process outside
   a statement, normally or through a stop as after a failed read. So two
   ends can meet in every combination: inside and outside the lock, stop and
   normal end. In the program itself two ends never meet (stops_never_overlap);
   this checks that the stop path keeps them apart when they do. */
proctype Ender(byte me; byte text) {
  byte code, status, ticket;
  {
    WriteLine(me, text);
    if
    :: EndProcess(me, 0)
    :: code = kReadFailed; anyFailure = 1; RunErrorStop(me)
    fi
  } unless { ended }
}

init {
  atomic { run Ender(MAIN, V2); run Ender(STARTED, V1) }
}

#endif

/* ---- properties ---- */

#ifdef FAILURES
#define RUN_DONE     (ended)
#else
#define RUN_DONE     (ended && promptDone && exitStatus == 0)
#endif

#define STATUS_TELLS ((exitStatus == 0) == (anyFailure == 0))

/* The banner comes first. */
ltl banner_first { [] (last == NONE || bannerDone) }

/* By the closing line: at least one "Vlakno 1" and two "Vlakno 2" lines. */
ltl enough_lines { [] (closingDone -> (nV1 >= 1 && nV2 >= 2)) }

/* No "Vlakno 1" line after the closing line. */
ltl v1_before_closing { [] !(closingDone && last == V1) }

/* After the closing line only the prompt; after the prompt nothing. */
ltl closing_then_prompt_last {
  [] ((closingDone -> (last == CLOSING || last == PROMPT)) &&
      (promptDone -> (closingDone && last == PROMPT)))
}

/* Once a thread has appended a statement's text, neither the other
   thread's text nor its line end comes before that statement's own end. */
ltl lines_never_mix {
  [] ((openStatement == MAIN -> (openStatement == MAIN W openStatement == NOBODY)) &&
      (openStatement == STARTED -> (openStatement == STARTED W openStatement == NOBODY)))
}

/* Nothing is appended to Output once the ending thread holds it. */
ltl report_kept_apart {
  [] ((outputHeld && tick) -> [] tick) && [] ((outputHeld && !tick) -> [] !tick)
}

/* At most one report. */
ltl one_report { [] (reports <= 1) }

/* In the program, no second end ever has to park. */
ltl stops_never_overlap { [] !g_laterEndParked }

/* Exit status 0 exactly when no console operation failed. */
ltl exit_status { [] (ended -> STATUS_TELLS) }

/* Every run ends (under weak fairness, -f), in the failure-free run after
   the prompt with status 0. */
ltl ends { <> RUN_DONE }

/* The ticket counters, wrapped at TICKETS, compare as the code's do. */
ltl tickets_fit { [] (ticketsOut <= TICKETS) }

/* The shortest run in each of its three orders: each claim is refuted by a
   run that reaches the closing line with exactly that order. */
#define SHORTEST(before) (closingDone && nV1 == 1 && nV2 == 2 && v2BeforeFirstV1 == before)
ltl never_V1_V2_V2 { [] !SHORTEST(0) }
ltl never_V2_V1_V2 { [] !SHORTEST(1) }
ltl never_V2_V2_V1 { [] !SHORTEST(2) }
