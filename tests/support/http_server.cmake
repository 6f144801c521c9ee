# The scripted HTTP test server. Included by every directory whose tests use
# it, whichever comes first defines it (platform/http is configured before tests/).
if(NOT TARGET kv_test_http_server)
  kv_library(kv_test_http_server
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_server.cpp
    DEPS Boost::headers Threads::Threads)
endif()
