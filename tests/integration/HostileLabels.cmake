# Read by ctest after the discovered integration tests: the cases against the
# hostile broker are labelled "hostile" beside "integration".
foreach(test IN LISTS integration_tests_TESTS)
  if(test MATCHES "HostileBrokerTest\\.")
    set_tests_properties("${test}" PROPERTIES LABELS "integration;hostile")
  endif()
endforeach()
