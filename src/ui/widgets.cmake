# The reusable widgets: the numeric edit, the about box, the title rule, the
# windows' font, the icon.
add_library(quarnel_widgets STATIC
  ${CMAKE_CURRENT_LIST_DIR}/About.cpp
  ${CMAKE_CURRENT_LIST_DIR}/About.h
  ${CMAKE_CURRENT_LIST_DIR}/About.ui
  ${CMAKE_CURRENT_LIST_DIR}/AppTitle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppTitle.h
  ${CMAKE_CURRENT_LIST_DIR}/Centring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Centring.h
  ${CMAKE_CURRENT_LIST_DIR}/DdhNumEd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DdhNumEd.h
  ${CMAKE_CURRENT_LIST_DIR}/WindowCentring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowCentring.h
  ${CMAKE_CURRENT_LIST_DIR}/WindowFont.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowFont.h
)
set_target_properties(quarnel_widgets PROPERTIES AUTOMOC ON AUTOUIC ON)
target_include_directories(quarnel_widgets PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quarnel_widgets PUBLIC Qt6::Widgets quarnel_measure)
quarnel_warnings(quarnel_widgets)

# The icon as ":/icons/quarnel.png" (transparent ground, the program icon) and
# ":/icons/quarnel-about.png" (grey ground, the about box). Resources added
# this way link into every executable that uses the library, with no
# Q_INIT_RESOURCE needed.
qt_add_resources(quarnel_widgets quarnel_icons
  PREFIX "/icons"
  BASE ${CMAKE_CURRENT_LIST_DIR}/icons
  FILES
    ${CMAKE_CURRENT_LIST_DIR}/icons/quarnel.png
    ${CMAKE_CURRENT_LIST_DIR}/icons/quarnel-about.png
)
