# The fake network receipt printer of the tests; whichever directory comes first defines it.
if(NOT TARGET kv_test_fake_printer)
  kv_library(kv_test_fake_printer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fake_printer.cpp
    DEPS Threads::Threads)
endif()
