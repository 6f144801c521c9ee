# A scripted WebSocket test server on 127.0.0.1. Whichever directory includes it
# first defines it.
if(NOT TARGET kv_test_ws_server)
  kv_library(kv_test_ws_server
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ws_server.cpp
    DEPS Boost::headers Threads::Threads)
endif()
