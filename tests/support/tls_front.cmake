# HTTPS in front of the scripted test server.
find_package(OpenSSL REQUIRED)
if(NOT TARGET kv_test_tls_front)
  kv_library(kv_test_tls_front
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tls_front.cpp
    DEPS Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
endif()
