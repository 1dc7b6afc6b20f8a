# relvane_add_gtest(<name> SOURCES ... [LIBS ...] [ENVIRONMENT VAR=value ...] [LABELS ...] [TSAN] [GUI])
# Builds one gtest program (with the shared QCoreApplication main, or with GUI the QApplication
# main of the window tests) and registers it with CTest.
# TSAN marks tests whose code crosses threads: they are also built and run in the
# ThreadSanitizer pass of the test script (target relvane_tsan_tests, label "tsan").
function(relvane_add_gtest name)
  cmake_parse_arguments(T "TSAN;GUI" "TIMEOUT" "SOURCES;LIBS;ENVIRONMENT;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_GUI)
    target_link_libraries(${name} PRIVATE relvane_gui_test_main)
  else()
    target_link_libraries(${name} PRIVATE relvane_test_main)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set(labels ${T_LABELS})
  if(T_TSAN)
    list(APPEND labels tsan)
    add_dependencies(relvane_tsan_tests ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${labels}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENVIRONMENT}")
endfunction()
