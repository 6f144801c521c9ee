# The private D-Bus daemon and the fake BlueZ service of the tests; whichever directory
# comes first defines them.
if(NOT TARGET kv_test_fake_bluez)
  find_package(sdbus-c++ REQUIRED)
  kv_library(kv_test_fake_bluez
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/private_bus.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_bluez.cpp
    DEPS kv_test_support SDBusCpp::sdbus-c++ Threads::Threads)
endif()
