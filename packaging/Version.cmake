# The version every program shows and the package carries, taken from `git describe` when the
# sources are a git checkout, else the project's own version. Sets KORVEL_VERSION (shown by
# --version), KORVEL_DEB_VERSION (the same, as a Debian version), KORVEL_RELEASE_DATE (RFC 2822)
# and KORVEL_RELEASE_DAY (YYYY-MM-DD), and writes the header korvel/Version.h into the build tree.
set(KORVEL_VERSION ${PROJECT_VERSION})
set(KORVEL_RELEASE_DATE "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} describe --tags --always --dirty
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE describe OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE describe_failed ERROR_QUIET)
  # Whether a tag is reachable: without one, describe gives only the commit's short hash, which
  # may well start with a digit too.
  execute_process(
    COMMAND ${GIT_EXECUTABLE} describe --tags --abbrev=0
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE no_tag)
  if(NOT describe_failed AND describe)
    if(NOT no_tag AND describe MATCHES "^v?([0-9].*)$")
      # A tag such as v0.2, maybe followed by -N-gHASH and -dirty.
      set(KORVEL_VERSION ${CMAKE_MATCH_1})
    else()
      # No tag (or one that is no version): the project version and the describe text.
      set(KORVEL_VERSION "${PROJECT_VERSION}-g${describe}")
    endif()
  endif()
  # A new commit or another branch configures again, so the version follows them.
  execute_process(
    COMMAND ${GIT_EXECUTABLE} rev-parse --symbolic-full-name HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE head_ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  foreach(name HEAD ${head_ref})
    execute_process(
      COMMAND ${GIT_EXECUTABLE} rev-parse --git-path ${name}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE git_file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    get_filename_component(git_file "${git_file}" ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    if(git_file AND EXISTS ${git_file})
      set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                   ${git_file})
    endif()
  endforeach()
  # The date of the commit, for the package's change log (the same for every build of it).
  execute_process(
    COMMAND ${GIT_EXECUTABLE} log -1 --format=%cD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE KORVEL_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} log -1 --format=%cs
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE KORVEL_RELEASE_DAY OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT KORVEL_RELEASE_DATE OR NOT KORVEL_RELEASE_DAY)
  string(TIMESTAMP KORVEL_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  string(TIMESTAMP KORVEL_RELEASE_DAY "%Y-%m-%d" UTC)
endif()
# A hyphen would start the Debian revision: 0.1-gabc123-dirty becomes 0.1+gabc123+dirty.
string(REPLACE "-" "+" KORVEL_DEB_VERSION "${KORVEL_VERSION}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in
               ${CMAKE_BINARY_DIR}/generated/korvel/Version.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
message(STATUS "korvel version ${KORVEL_VERSION}")
