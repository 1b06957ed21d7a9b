# Writes the facts of this build that About shows: run at every build, it asks
# git for the commit and rewrites OUTPUT only when a fact changed, so a build
# without changes recompiles nothing. The build time is not recorded, so that
# two builds of one commit are the same.
# In: SOURCE_DIR, TEMPLATE, OUTPUT, SUITE_VERSION, RELEASE, BUILD_NUMBER, TARGET, PROFILE.

function(git_fact out)
  execute_process(COMMAND git --no-optional-locks -C "${SOURCE_DIR}" ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    if(error STREQUAL "")
      set(error "${result}")
    endif()
    string(REGEX REPLACE "\n.*" "" error "${error}")
    set(GIT_ERROR "${error}" PARENT_SCOPE)
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

set(GIT_ERROR "")
git_fact(COMMIT rev-parse --short=10 HEAD)
if(GIT_ERROR STREQUAL "")
  git_fact(COMMIT_DATE log -1 --format=%cI HEAD)
  git_fact(CHANGES status --porcelain --untracked-files=no)
endif()
if(GIT_ERROR STREQUAL "")
  if(CHANGES STREQUAL "")
    set(MODIFIED false)
    set(GIT_STATE "clean, from git")
  else()
    set(MODIFIED true)
    set(GIT_STATE "modified, from git")
  endif()
else()
  set(COMMIT "")
  set(COMMIT_DATE "")
  set(MODIFIED false)
  # A C++ string literal holds it.
  string(REPLACE "\\" "\\\\" GIT_ERROR "${GIT_ERROR}")
  string(REPLACE "\"" "\\\"" GIT_ERROR "${GIT_ERROR}")
  set(GIT_STATE "git failed: ${GIT_ERROR}")
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
