# Pseudo-terminals standing in for serial ports. Included by every directory whose tests use
# them; whichever comes first defines the library.
if(NOT TARGET kv_test_pty)
  kv_library(kv_test_pty SOURCES ${CMAKE_CURRENT_LIST_DIR}/pty.cpp)
endif()
