# The end-to-end suite of the Linux build, registered with ctest against a
# program of this build that runs under an emulator (Wine, qemu-user): the
# same test code, told how to start the program and which addr2line reads
# it (this toolchain's). It runs in groups that ctest can run side by side:
# the normal runs, the failed writes, the failed reads and thread starts,
# and the batches of many runs.
#
#   vlakna_add_emulated_end_to_end(EMULATOR [EXTRA_ARGUMENT...])

set(VLAKNA_E2E_TESTS "${PROJECT_SOURCE_DIR}/build/release/tests/e2e_tests" CACHE FILEPATH
    "The Linux build's end-to-end test program")

function(vlakna_add_emulated_end_to_end emulator)
  set(arguments "--program=$<TARGET_FILE:vlakna>" "--emulator=${emulator}"
                "--addr2line=${CMAKE_ADDR2LINE}" ${ARGN})
  set(groups
      "normal_runs=NormalRun.*"
      "failed_writes=FailedWrite.*"
      "failed_reads=FailedRead.*:ThreadStart.*")
  foreach(batch RANGE 0 4)
    list(APPEND groups
         "many_runs_${batch}=Batch/ManyRuns.HandshakeHoldsOnAllProcessors/${batch}"
         "many_runs_pinned_${batch}=Batch/ManyRuns.HandshakeHoldsPinnedToOneProcessor/${batch}")
  endforeach()
  foreach(group IN LISTS groups)
    string(REPLACE "=" ";" parts "${group}")
    list(GET parts 0 name)
    list(GET parts 1 filter)
    add_test(NAME e2e_${name} COMMAND ${VLAKNA_E2E_TESTS} --gtest_filter=${filter} ${arguments})
    set_tests_properties(e2e_${name} PROPERTIES LABELS e2e TIMEOUT 600)
  endforeach()
endfunction()
