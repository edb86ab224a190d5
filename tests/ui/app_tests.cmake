# Tests of the program: the main window with a modelled path, the small rules
# behind it, the real window in a test network, and what gets installed.

function(quarnel_app_test name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE quarnel_app Qt6::Test)
  target_compile_definitions(${name} PRIVATE
    QUARNEL_TEST_HELP_FILE="${PROJECT_SOURCE_DIR}/doc/Quarnel.html")
  quarnel_warnings(${name})
endfunction()

quarnel_app_test(tst_app_rules ${CMAKE_CURRENT_LIST_DIR}/tst_app_rules.cpp)
add_test(NAME tst_app_rules COMMAND tst_app_rules)
set_tests_properties(tst_app_rules PROPERTIES ENVIRONMENT "${QUARNEL_QT_TEST_ENV}")

if(TARGET quarnel_measure_fakes)
  quarnel_app_test(tst_main_window ${CMAKE_CURRENT_LIST_DIR}/tst_main_window.cpp)
  target_link_libraries(tst_main_window PRIVATE quarnel_measure_fakes)
  add_test(NAME tst_main_window COMMAND tst_main_window)
  set_tests_properties(tst_main_window PROPERTIES ENVIRONMENT "${QUARNEL_QT_TEST_ENV}")
endif()

# The real window and the real ICMP layer, on the client of a test network.
quarnel_app_test(tst_main_window_netns ${CMAKE_CURRENT_LIST_DIR}/tst_main_window_netns.cpp)
add_test(NAME tst_main_window_netns
  COMMAND ${QUARNEL_NETNS_SCRIPT} $<TARGET_FILE:tst_main_window_netns>)
set_tests_properties(tst_main_window_netns PROPERTIES
  ENVIRONMENT "${QUARNEL_QT_TEST_ENV}"
  SKIP_RETURN_CODE ${QUARNEL_SKIP_CODE}
  RUN_SERIAL TRUE)

# Installs the build into a scratch directory and checks what a desktop reads.
add_test(NAME app_install
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_install.sh ${CMAKE_BINARY_DIR}
    ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_DATADIR}/quarnel/Quarnel.html)

# The windows' placement under a real window manager on a virtual display.
quarnel_app_test(tst_centring_under_window_manager
  ${CMAKE_CURRENT_LIST_DIR}/tst_centring_under_window_manager.cpp)
add_test(NAME tst_centring_under_window_manager
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-window-manager.sh
    $<TARGET_FILE:tst_centring_under_window_manager>)
set_tests_properties(tst_centring_under_window_manager PROPERTIES
  SKIP_RETURN_CODE ${QUARNEL_SKIP_CODE})

# The path window and its picture over a modelled path.
if(TARGET quarnel_model_engine)
  quarnel_app_test(tst_path_picture ${CMAKE_CURRENT_LIST_DIR}/tst_path_picture.cpp)
  target_link_libraries(tst_path_picture PRIVATE quarnel_model_engine)
  add_test(NAME tst_path_picture COMMAND tst_path_picture)
  set_tests_properties(tst_path_picture PROPERTIES ENVIRONMENT "${QUARNEL_QT_TEST_ENV}")

  quarnel_app_test(tst_path_window ${CMAKE_CURRENT_LIST_DIR}/tst_path_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RealTimeModelEngine.cpp ${CMAKE_CURRENT_LIST_DIR}/RealTimeModelEngine.h)
  target_link_libraries(tst_path_window PRIVATE quarnel_model_engine)
  add_test(NAME tst_path_window COMMAND tst_path_window)
  set_tests_properties(tst_path_window PROPERTIES ENVIRONMENT "${QUARNEL_QT_TEST_ENV}")
endif()

# The path window with the real echo engine, on the client of a test network.
quarnel_app_test(tst_path_window_netns ${CMAKE_CURRENT_LIST_DIR}/tst_path_window_netns.cpp)
add_test(NAME tst_path_window_netns
  COMMAND ${QUARNEL_NETNS_SCRIPT} $<TARGET_FILE:tst_path_window_netns>)
set_tests_properties(tst_path_window_netns PROPERTIES
  ENVIRONMENT "${QUARNEL_QT_TEST_ENV}"
  SKIP_RETURN_CODE ${QUARNEL_SKIP_CODE}
  RUN_SERIAL TRUE)
