# The unit tests that need nothing of POSIX (no socket, descriptor, /proc or
# signal of the test's own), cross-built for Windows (tests/windows) and run
# under Wine by the Linux build (tests/CMakeLists.txt, label windows).
set(POSESTREAM_WINDOWS_UNIT_TESTS acquisition_base_test command_line_test cond_var_test
  console_line_test message_reader_test mutex_test thread_test)
