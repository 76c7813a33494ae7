# The tests' time-outs in seconds: about ten times what each takes here (a
# 15-core machine, ctest -j6), at least 10 against noise and slower machines,
# so that a test that hangs fails in minutes. KVSPOOL_TEST_TIME_FACTOR scales
# every bound for a slower leg: the sanitizer presets set it (the Windows legs
# need none: their programs' bounds are measured under Wine).
#
# Natively each case is a test: it takes kv_case_timeout, or the bound of its
# line in kv_slow_cases: a test program's folder, a gtest filter of its cases
# (the filters of one program share no case; "*" stands for the cases no
# other line of the program names) and the seconds. A new case that takes
# more than a second gets a line there.
#
# A program that is one test (each test program under Wine, the tests that
# are no gtest program) takes kv_program_timeout, or the bound of its line in
# kv_slow_programs: about ten times what it takes under 32-bit Wine here.
set(KVSPOOL_TEST_TIME_FACTOR 1 CACHE STRING
    "Whole number that scales every test's time-out (a slower leg: the sanitizers)")

set(kv_case_timeout 10)
set(kv_slow_cases
  # the command's cases start it as a process, often dozens of times, which a
  # sanitizer slows far more than the work itself
  tool "*" 30
  # batches for a budget of 60 s, then the last one
  properties "ManyJobsAtOnce.*" 120
  # seeds for a budget of 30 s, then the last one
  properties "WholeJobProperties.*" 60
  sweep "Jobs/FaultSweep.EveryCallFailedOnce/*" 150
  sweep "Load.AThousandJobsInARowLeaveNothingBehind" 40
  tool "Interrupt.ASecondSignalAtAnyDelayLeavesNothing" 180
  tool "Interrupt.AnInterruptedJsonRunWritesItsDocument" 50
  tool "Sheets.CellsHoldSixDigitPagesAndOnePageIsOnePage" 160
  tool "Replay.JobsBeyondTheTempNameSpaceEndInTime" 110
  tool "Sheets.EveryJobOfTheGridShowsWhatReplayPrints" 150
  tool "Capture.EachPageEndedByARecordPlaysBackAsTheJob" 60
  order "Booklet.LongBookletsImposeInLinearTime" 40
  jobs "OneReportPerCause.ABrokenModuleOverAThousandPagesStartsTheProgramOnce" 30
  jobs "OtherUsers.SpoolNamesSquattedInTheSharedTempDirectoryStopNoJob" 30)

set(kv_program_timeout 30)
set(kv_slow_programs
  order 40
  jobs 60
  properties 100
  sweep 360)

# out = seconds times the leg's factor
function(kv_timeout out seconds)
  math(EXPR scaled "${seconds} * ${KVSPOOL_TEST_TIME_FACTOR}")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()

# The lines of list (groups of size items) whose first item is key, without
# it, into out.
function(kv_lines_of out list size key)
  set(found)
  list(LENGTH ${list} length)
  math(EXPR last "${length} - 1")
  foreach(at RANGE 0 ${last} ${size})
    list(GET ${list} ${at} first)
    if(first STREQUAL key)
      math(EXPR from "${at} + 1")
      math(EXPR count "${size} - 1")
      list(SUBLIST ${list} ${from} ${count} line)
      list(APPEND found ${line})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
