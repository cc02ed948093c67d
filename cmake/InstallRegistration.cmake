# Runs at install time: writes the desktop entry with the installed
# program's absolute path, and registers the program with the user's desktop
# as the handler of "morvane" links. Expects MV_DESKTOP_TEMPLATE,
# MV_DESKTOP_STAGING (a folder of the build) and MV_INSTALL_APP_DIR. A
# staged install (DESTDIR set) only writes the entry: registering belongs to
# the machine the files end up on.

set(mv_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
# The desktop starts the launcher, which hands links to a running Morvane
# without loading the shell. The entry must name it by its full path: a
# prefix given relative to the folder the install ran in is made absolute.
get_filename_component(mv_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(mv_program "${mv_prefix}/${MV_INSTALL_APP_DIR}/morvane-launch")

include("${CMAKE_CURRENT_LIST_DIR}/DesktopEntry.cmake")
mv_desktop_exec_argument(MV_DESKTOP_EXEC "${mv_program}")
mv_desktop_string(MV_DESKTOP_TRYEXEC "${mv_program}")
if(mv_program MATCHES "%")
  message(NOTICE "Desktops built on GIO cannot start a program whose path holds '%' (${mv_program}): "
                 "links and the menu entry will not start Morvane. Install it under another prefix.")
endif()

# Written beside the build first and then installed like every other file,
# so that the install manifest lists the entry too. Each install writes its
# own copy: two installs from one build folder may run at once.
string(RANDOM LENGTH 16 mv_stage_name)
set(mv_stage "${MV_DESKTOP_STAGING}/${mv_stage_name}")
configure_file("${MV_DESKTOP_TEMPLATE}" "${mv_stage}/com.morvane.desktop.desktop" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${mv_stage}/com.morvane.desktop.desktop")
file(REMOVE_RECURSE "${mv_stage}")

if("$ENV{DESTDIR}" STREQUAL "")
  # The desktop finds a new entry's link scheme only once its cache of
  # entries is rebuilt; then the entry becomes the scheme's default handler.
  find_program(mv_update_desktop_database update-desktop-database)
  if(mv_update_desktop_database)
    execute_process(COMMAND "${mv_update_desktop_database}" -q "${mv_root}/share/applications"
                    RESULT_VARIABLE mv_status OUTPUT_QUIET ERROR_VARIABLE mv_out)
  endif()
  find_program(mv_gio gio)
  # The default handlers are kept in the user's configuration folder, which
  # a fresh account may not have yet.
  if(NOT "$ENV{XDG_CONFIG_HOME}" STREQUAL "")
    file(MAKE_DIRECTORY "$ENV{XDG_CONFIG_HOME}")
  elseif(NOT "$ENV{HOME}" STREQUAL "")
    file(MAKE_DIRECTORY "$ENV{HOME}/.config")
  endif()
  # One plain line says what became of the registration; scripts/run turns
  # it into its summary. It is a notice, not a warning: a warning would come
  # with CMake's call stack, which tells the user nothing.
  if(mv_gio)
    execute_process(COMMAND "${mv_gio}" mime x-scheme-handler/morvane com.morvane.desktop.desktop
                    RESULT_VARIABLE mv_status OUTPUT_QUIET ERROR_VARIABLE mv_out)
    if(mv_status EQUAL 0)
      message(NOTICE "Morvane's desktop entry: opens morvane: links")
    else()
      string(STRIP "${mv_out}" mv_out)
      string(REPLACE "\n" " " mv_out "${mv_out}")
      message(NOTICE "Morvane's desktop entry: does not open morvane: links; the desktop refused it "
                     "(${mv_out}): it takes entries only from its application folders, and "
                     "${mv_root}/share/applications is not among them")
    endif()
  else()
    message(NOTICE "Morvane's desktop entry: does not open morvane: links; without the desktop's gio "
                   "tool nothing could register it")
  endif()
  find_program(mv_icon_cache gtk-update-icon-cache)
  if(mv_icon_cache AND EXISTS "${mv_root}/share/icons/hicolor/index.theme")
    execute_process(COMMAND "${mv_icon_cache}" -q -t -f "${mv_root}/share/icons/hicolor"
                    OUTPUT_QUIET ERROR_QUIET)
  endif()
endif()
