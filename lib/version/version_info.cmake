# Writes the version record source from the state of the source tree. Runs at every build;
# the output is rewritten only when a value changed, so an unchanged tree rebuilds nothing.
#
# Inputs: SOURCE_DIR, TEMPLATE, OUTPUT, FIRMWARE_ORIGIN, TARGET_NUMBER, GIT_EXECUTABLE (may be
# empty). Without git, or outside a checkout of SOURCE_DIR itself, the git values are "unknown".

set(in_checkout FALSE)
if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                    WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE result
                    OUTPUT_VARIABLE toplevel ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    # A tree exported into some other checkout must not report that checkout's state.
    file(REAL_PATH "${SOURCE_DIR}" source_real)
    if(result EQUAL 0 AND EXISTS "${toplevel}")
        file(REAL_PATH "${toplevel}" toplevel_real)
        if(toplevel_real STREQUAL source_real)
            set(in_checkout TRUE)
        endif()
    endif()
endif()

# git_value(<variable> <git arguments>...): the command's output, or "unknown" when it fails.
function(git_value variable)
    set(value "unknown")
    if(in_checkout)
        execute_process(COMMAND ${GIT_EXECUTABLE} ${ARGN} WORKING_DIRECTORY ${SOURCE_DIR}
                        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_QUIET
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(result EQUAL 0 AND NOT output STREQUAL "")
            set(value "${output}")
        endif()
    endif()
    # The value ends up inside a C string literal.
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    set(${variable} "${value}" PARENT_SCOPE)
endfunction()

git_value(VERSION_GIT_HASH rev-parse --short=8 HEAD)
git_value(VERSION_GIT_BRANCH rev-parse --abbrev-ref HEAD)
git_value(VERSION_TEXT describe --tags)
git_value(VERSION_GIT_ORIGIN config --get remote.origin.url)
# Credentials sometimes sit in the remote's URL; they have no place in a firmware image.
string(REGEX REPLACE "://[^/@]*@" "://" VERSION_GIT_ORIGIN "${VERSION_GIT_ORIGIN}")

set(VERSION_DIRTY false)
if(in_checkout)
    # No optional locks: other builds and commits may be using the index at the same time.
    execute_process(COMMAND ${GIT_EXECUTABLE} --no-optional-locks status --porcelain
                            --untracked-files=no
                    WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE result
                    OUTPUT_VARIABLE changes ERROR_QUIET)
    if(result EQUAL 0 AND NOT changes STREQUAL "")
        set(VERSION_DIRTY true)
    endif()
endif()

# Honours SOURCE_DATE_EPOCH for reproducible builds.
string(TIMESTAMP VERSION_BUILD_DATE "%Y-%m-%d" UTC)
set(VERSION_FIRMWARE_ORIGIN "${FIRMWARE_ORIGIN}")
string(REPLACE "\\" "\\\\" VERSION_FIRMWARE_ORIGIN "${VERSION_FIRMWARE_ORIGIN}")
string(REPLACE "\"" "\\\"" VERSION_FIRMWARE_ORIGIN "${VERSION_FIRMWARE_ORIGIN}")
set(VERSION_TARGET "${TARGET_NUMBER}")

configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
