# CMake generated Testfile for 
# Source directory: /work/main/tests
# Build directory: /work/main/build-tsan/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/build-tsan/tests/core_tests[1]_include.cmake")
include("/work/main/build-tsan/tests/resources_tests[1]_include.cmake")
include("/work/main/build-tsan/tests/script_tests[1]_include.cmake")
include("/work/main/build-tsan/tests/vm_tests[1]_include.cmake")
include("/work/main/build-tsan/tests/tree_tests[1]_include.cmake")
include("/work/main/build-tsan/tests/blend_tests[1]_include.cmake")
include("/work/main/build-tsan/tests/workers_tests[1]_include.cmake")
include("/work/main/build-tsan/tests/persistence_tests[1]_include.cmake")
include("/work/main/build-tsan/tests/diagnostics_tests[1]_include.cmake")
include("/work/main/build-tsan/tests/plugin_tests[1]_include.cmake")
include("/work/main/build-tsan/tests/e2e_tests[1]_include.cmake")
include("/work/main/build-tsan/tests/image_tests[1]_include.cmake")
include("/work/main/build-tsan/tests/compose_tests[1]_include.cmake")
