# Helpers for tests that run in a network namespace of their own.
if(NOT TARGET kv_test_netns)
  kv_library(kv_test_netns SOURCES ${CMAKE_CURRENT_LIST_DIR}/netns.cpp)
endif()
