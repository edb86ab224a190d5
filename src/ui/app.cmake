# The program quarnel: start-up, the main window, its help, and the files a
# desktop needs to list it.

# Everything of the program but its entry, shared by the two executables and
# the tests.
add_library(quarnel_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ErrorBoxText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ErrorBoxText.h
  ${CMAKE_CURRENT_LIST_DIR}/HelpWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HelpWindow.h
  ${CMAKE_CURRENT_LIST_DIR}/IcmpUnit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IcmpUnit.h
  ${CMAKE_CURRENT_LIST_DIR}/IcmpUnit.ui
  ${CMAKE_CURRENT_LIST_DIR}/PathPicture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PathPicture.h
  ${CMAKE_CURRENT_LIST_DIR}/PathRun.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PathRun.h
  ${CMAKE_CURRENT_LIST_DIR}/PathSketch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PathSketch.h
  ${CMAKE_CURRENT_LIST_DIR}/PathWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PathWindow.h
  ${CMAKE_CURRENT_LIST_DIR}/PathWindow.ui
  ${CMAKE_CURRENT_LIST_DIR}/PathWindowMenu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PathWindowMenu.h
  ${CMAKE_CURRENT_LIST_DIR}/PathWords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PathWords.h
  ${CMAKE_CURRENT_LIST_DIR}/QuarnelApplication.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QuarnelApplication.h
  ${CMAKE_CURRENT_LIST_DIR}/ReportListView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReportListView.h
  ${CMAKE_CURRENT_LIST_DIR}/StatusOfCell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatusOfCell.h
  ${CMAKE_CURRENT_LIST_DIR}/UpDownButton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpDownButton.h
)
set_target_properties(quarnel_app PROPERTIES AUTOMOC ON AUTOUIC ON)
# IcmpUnit.h includes the layout's generated header, so users need its directory.
target_include_directories(quarnel_app PUBLIC
  ${PROJECT_SOURCE_DIR}/src
  ${CMAKE_CURRENT_BINARY_DIR}/quarnel_app_autogen/include)
target_link_libraries(quarnel_app PUBLIC quarnel_widgets quarnel_measure quarnel_pathtext
  Qt6::Widgets PRIVATE Qt6::Concurrent)
quarnel_warnings(quarnel_app)

set(QUARNEL_HELP_SOURCE ${PROJECT_SOURCE_DIR}/doc/Quarnel.html)
set(QUARNEL_HELP_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/quarnel)

# The help file's path is fixed when the program is built. The binary in the
# build tree reads the document from the source tree; the one that is
# installed, built from the same sources under the same name in a directory of
# its own, reads it from where the install puts it.
function(quarnel_program target output_dir help_file)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/Quarnel.cpp)
  target_compile_definitions(${target} PRIVATE QUARNEL_HELP_FILE="${help_file}")
  target_link_libraries(${target} PRIVATE quarnel_app)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME quarnel
    RUNTIME_OUTPUT_DIRECTORY ${output_dir})
  quarnel_warnings(${target})
endfunction()

quarnel_program(quarnel ${CMAKE_CURRENT_BINARY_DIR} ${QUARNEL_HELP_SOURCE})
quarnel_program(quarnel_installed ${CMAKE_CURRENT_BINARY_DIR}/installed
  ${CMAKE_INSTALL_FULL_DATADIR}/quarnel/Quarnel.html)

install(TARGETS quarnel_installed RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QUARNEL_HELP_SOURCE} DESTINATION ${QUARNEL_HELP_INSTALL_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/org.quarnel.Quarnel.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/org.quarnel.Quarnel.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/quarnel.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps)
# The installed program looks for its help under the prefix it was built for.
install(CODE "
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
    message(WARNING \"quarnel was built for the prefix ${CMAKE_INSTALL_PREFIX} and will look \"
      \"for its help in ${CMAKE_INSTALL_FULL_DATADIR}/quarnel; configure with \"
      \"-DCMAKE_INSTALL_PREFIX=\${CMAKE_INSTALL_PREFIX} instead of installing with --prefix \"
      \"(DESTDIR staging is fine).\")
  endif()")
